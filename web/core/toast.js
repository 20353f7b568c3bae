// The page's one toast: a short message at the bottom centre that fades after 2.6 s; a new
// message replaces the text and restarts the timer. A toast with an action (a button after the
// text) stays longer, so that there is time to reach it.

import { h } from './dom.js';

export const TOAST_MS = 2600;
export const ACTION_TOAST_MS = 8000;

/** @type {HTMLElement|null} */
let el = null;
/** @type {ReturnType<typeof setTimeout>|null} */
let timer = null;

/**
 * @param {string} text
 * @param {{label: string, run: () => void}} [action] a button after the text; choosing it hides the toast
 */
export function showToast(text, action) {
  if (!el || !el.isConnected) {
    el = h('div', { class: 'dept-toast', role: 'status', 'aria-live': 'polite' });
    document.body.append(el);
  }
  const current = el;
  const hide = () => {
    current.classList.remove('show');
    if (timer) clearTimeout(timer);
    timer = null;
  };
  if (action) {
    const button = h('button', { type: 'button', class: 'toast-action', text: action.label });
    button.addEventListener('click', () => {
      hide();
      action.run();
    });
    el.replaceChildren(h('span', { class: 'toast-text', text }), button);
  } else {
    el.textContent = text;
  }
  el.classList.toggle('has-action', !!action);
  el.classList.add('show');
  if (timer) clearTimeout(timer);
  timer = setTimeout(hide, action ? ACTION_TOAST_MS : TOAST_MS);
}

// The page's one toast: a short message at the bottom centre that fades after 2.6 s; a new
// message replaces the text and restarts the timer. A toast with an action (a button after the
// text) stays longer, so that there is time to reach it; a failure's toast carries its detail on
// a second, smaller line and stays twice as long.

import { h } from './dom.js';

export const TOAST_MS = 2600;
export const ACTION_TOAST_MS = 8000;

/** @type {HTMLElement|null} */
let el = null;
/** @type {ReturnType<typeof setTimeout>|null} */
let timer = null;

/**
 * @param {string} text
 * @param {{label: string, run: () => void} | string} [extra] a button after the text (choosing it
 *   hides the toast), or a detail line, as text
 */
export function showToast(text, extra) {
  if (!el || !el.isConnected) {
    el = h('div', { class: 'dept-toast', role: 'status', 'aria-live': 'polite' });
    document.body.append(el);
  }
  const action = typeof extra === 'object' && extra ? extra : null;
  const detail = typeof extra === 'string' ? extra : '';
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
  } else if (detail) {
    el.replaceChildren(h('span', { class: 'toast-text', text }), h('span', { class: 'toast-detail', text: detail }));
  } else {
    el.textContent = text;
  }
  el.classList.toggle('has-action', !!action);
  el.classList.toggle('has-detail', !!detail);
  el.classList.add('show');
  if (timer) clearTimeout(timer);
  timer = setTimeout(hide, action ? ACTION_TOAST_MS : detail ? 2 * TOAST_MS : TOAST_MS);
}

/** A failure in the toast: its sentence, and its detail beneath. @param {{ sentence: string, detail: string }} described */
export function showFailureToast(described) {
  showToast(described.sentence, described.detail);
}

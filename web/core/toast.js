// The page's one toast: a short message at the bottom centre that fades after 2.6 s; a new
// message replaces the text and restarts the timer.

import { h } from './dom.js';

export const TOAST_MS = 2600;

/** @type {HTMLElement|null} */
let el = null;
/** @type {ReturnType<typeof setTimeout>|null} */
let timer = null;

/** @param {string} text */
export function showToast(text) {
  if (!el || !el.isConnected) {
    el = h('div', { class: 'dept-toast', role: 'status', 'aria-live': 'polite' });
    document.body.append(el);
  }
  el.textContent = text;
  el.classList.add('show');
  if (timer) clearTimeout(timer);
  const current = el;
  timer = setTimeout(() => {
    current.classList.remove('show');
    timer = null;
  }, TOAST_MS);
}

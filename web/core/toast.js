// The page's one toast: a short message at the bottom centre that fades after 2.6 s; a new
// message replaces the text and restarts the timer. A failure's toast carries its detail on a
// second, smaller line and stays twice as long.

import { h } from './dom.js';

export const TOAST_MS = 2600;

/** @type {HTMLElement|null} */
let el = null;
/** @type {ReturnType<typeof setTimeout>|null} */
let timer = null;

/** @param {string} text @param {string} [detail] a second line, as text */
export function showToast(text, detail = '') {
  if (!el || !el.isConnected) {
    el = h('div', { class: 'dept-toast', role: 'status', 'aria-live': 'polite' });
    document.body.append(el);
  }
  if (detail) el.replaceChildren(h('span', { class: 'toast-text', text }), h('span', { class: 'toast-detail', text: detail }));
  else el.textContent = text;
  el.classList.add('show');
  if (timer) clearTimeout(timer);
  const current = el;
  timer = setTimeout(() => {
    current.classList.remove('show');
    timer = null;
  }, detail ? 2 * TOAST_MS : TOAST_MS);
}

/** A failure in the toast: its sentence, and its detail beneath. @param {{ sentence: string, detail: string }} described */
export function showFailureToast(described) {
  showToast(described.sentence, described.detail);
}

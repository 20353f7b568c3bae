// An agent's reply in the chat: a head naming who answered (the department or agent the service
// names, else the workspace's general agent, "TESSEL"), the rendered body, and the reply's
// actions: "copy" puts the reply's Markdown source on the clipboard, and every code block gets
// a "copy code" button once the reply is complete. A copy confirms itself on the button for a
// moment and through a polite status line.

import { h } from '../core/dom.js';
import { icon } from '../core/icons.js';
import { t } from '../core/i18n.js';

/** The name shown for a reply the service attributes to no department. */
export const GENERAL_AGENT = 'TESSEL';
const CONFIRM_MS = 1600;

/** Reply element → its Markdown source. @type {WeakMap<Element, string>} */
const sources = new WeakMap();

/**
 * A reply element with its head, body and actions; answers it and the body the text renders into.
 * @param {string} label the sender label ('' for the general agent)
 */
export function replyElement(label) {
  const el = h('div', { class: 'msg bot reply' });
  const body = h('div', { class: 'msg-body' });
  const copy = actionButton('copy', 'replyCopy', () => sources.get(el) ?? '');
  el.append(
    h('div', { class: `msg-from${label ? '' : ' general'}`, text: label || GENERAL_AGENT }),
    body,
    h('div', { class: 'msg-actions' }, [copy]),
  );
  return { el, target: body };
}

/** Keeps a reply's Markdown source for its copy button. @param {Element} el @param {string} text */
export function setReplySource(el, text) {
  sources.set(el, text);
}

/** The Markdown source kept for a reply (tests). @param {Element} el */
export function replySource(el) {
  return sources.get(el);
}

/**
 * Gives every code block of a finished reply its "copy code" button (a body rendered again
 * loses them; call this after the last render).
 * @param {Element} body
 */
export function addCodeCopy(body) {
  for (const pre of body.querySelectorAll('pre')) {
    if (pre.querySelector(':scope > .code-copy')) continue;
    const btn = actionButton(null, 'replyCopyCode', () => pre.querySelector('code')?.textContent ?? '');
    btn.classList.add('code-copy');
    pre.prepend(btn);
  }
}

/**
 * A button that copies what `get` answers and confirms it.
 * @param {'copy'|null} ic @param {string} key @param {() => string} get
 */
function actionButton(ic, key, get) {
  const label = h('span', { class: 'msg-act-label', text: t(key) });
  const btn = h('button', { type: 'button', class: 'msg-act', 'data-key': key }, [ic ? icon(ic, 15) : null, label]);
  /** @type {ReturnType<typeof setTimeout>|null} */
  let timer = null;
  btn.addEventListener('click', async () => {
    const ok = await copyText(get());
    if (!btn.isConnected) return;
    if (timer) clearTimeout(timer);
    const said = t(ok ? 'replyCopied' : 'replyCopyFailed');
    label.textContent = said;
    btn.classList.toggle('done', ok);
    btn.classList.toggle('failed', !ok);
    announce(said);
    timer = setTimeout(() => {
      label.textContent = t(key);
      btn.classList.remove('done', 'failed');
    }, CONFIRM_MS);
  });
  return btn;
}

/** Says a short text to screen readers through one polite status line. @param {string} text */
function announce(text) {
  let live = document.getElementById('copystatus');
  if (!live) {
    live = h('div', { id: 'copystatus', class: 'visually-hidden', role: 'status', 'aria-live': 'polite' });
    document.body.append(live);
  }
  live.textContent = '';
  const el = live;
  setTimeout(() => {
    el.textContent = text;
  }, 30);
}

/**
 * Puts a text on the clipboard: the asynchronous clipboard where the page may use it, else a
 * selected hidden field and the copy command. Answers whether it worked.
 * @param {string} text
 */
export async function copyText(text) {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    /* refused: the copy command below */
  }
  const focused = /** @type {HTMLElement|null} */ (document.activeElement);
  const field = /** @type {HTMLTextAreaElement} */ (h('textarea', { class: 'visually-hidden', readonly: true, 'aria-hidden': 'true', tabindex: '-1' }));
  field.value = text;
  document.body.append(field);
  field.select();
  let ok = false;
  try {
    ok = typeof document.execCommand === 'function' && document.execCommand('copy');
  } catch {
    ok = false;
  }
  field.remove();
  focused?.focus?.();
  return ok;
}

// Conventions every panel, dialog and picker of the page follows: created on demand, at most one
// of each kind; a backdrop that fills the window and closes the overlay when it (and only it) is
// clicked; the class `show` added on the next animation frame so the style sheet can fade it in;
// Escape closes it through a document key handler that lives exactly as long as the overlay (only
// the overlay opened last takes keys, so a dialog over a panel keeps Escape and Tab); closing
// takes `show` away and removes the element after the closing transition.

import { h, nextFrame } from './dom.js';

/**
 * @typedef {object} OverlayOptions
 * @property {string} kind               one overlay of each kind at a time
 * @property {string} label              the accessible label of the dialog
 * @property {string} [backdropClass]
 * @property {string} [cardClass]
 * @property {string} [role]             'dialog' unless given
 * @property {HTMLElement} [parent]      document.body unless given
 * @property {number} [closeDelay]       ms between taking `show` away and removing; 0 removes at once
 * @property {'replace'|'keep'} [ifOpen] what a second request does; 'replace' unless given
 * @property {(close: () => void) => void} [onEscape]
 *           what Escape does (a panel may step back first); closes unless given
 * @property {(card: HTMLElement, close: () => void) => (HTMLElement|void)} build
 *           fills the card; may return the element to focus first
 * @property {() => void} [onClose]
 */

/**
 * @typedef {{kind: string, backdrop: HTMLElement, card: HTMLElement, close: () => void,
 *            closed: boolean}} Overlay
 */

/** @type {Map<string, Overlay>} */
const open = new Map();
/** Open overlays in the order they were opened: only the last one takes keys. @type {Overlay[]} */
const stack = [];

/** @param {string} kind */
export function isOverlayOpen(kind) {
  return open.has(kind);
}

/** @param {string} kind @returns {Overlay|undefined} */
export function getOverlay(kind) {
  return open.get(kind);
}

/** The kind of the overlay opened last (the one that takes keys), or null when none is open. */
export function topOverlayKind() {
  return stack.length ? stack[stack.length - 1].kind : null;
}

/** @param {string} kind */
export function closeOverlay(kind) {
  const o = open.get(kind);
  if (o) o.close();
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * @param {OverlayOptions} opts
 * @returns {Overlay|undefined} the new overlay, or undefined when one is open and kept
 */
export function openOverlay(opts) {
  const existing = open.get(opts.kind);
  if (existing) {
    if (opts.ifOpen === 'keep') return undefined;
    existing.close();
  }
  const closeDelay = opts.closeDelay ?? 180;
  const previousFocus = /** @type {HTMLElement|null} */ (document.activeElement);
  const card = h('div', {
    class: opts.cardClass || 'overlay-card',
    role: opts.role || 'dialog',
    'aria-modal': 'true',
    'aria-label': opts.label,
    tabindex: '-1',
  });
  const backdrop = h('div', { class: `overlay-backdrop ${opts.backdropClass || ''}`.trim() }, [card]);

  /** @type {Overlay} */
  const overlay = { kind: opts.kind, backdrop, card, close, closed: false };

  /** @param {KeyboardEvent} e */
  function onKey(e) {
    // An overlay opened over this one (a request dialog over a panel) owns the keyboard.
    if (stack[stack.length - 1] !== overlay) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (opts.onEscape) opts.onEscape(close);
      else close();
    } else if (e.key === 'Tab') {
      // Keep keyboard focus inside the open overlay.
      const items = /** @type {HTMLElement[]} */ ([...card.querySelectorAll(FOCUSABLE)]).filter(
        (el) => !el.hidden && el.offsetParent !== null,
      );
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      } else if (!card.contains(document.activeElement)) {
        e.preventDefault();
        first.focus();
      }
    }
  }

  function close() {
    if (overlay.closed) return;
    overlay.closed = true;
    if (open.get(opts.kind) === overlay) open.delete(opts.kind);
    const at = stack.indexOf(overlay);
    if (at >= 0) stack.splice(at, 1);
    document.removeEventListener('keydown', onKey, true);
    backdrop.classList.remove('show');
    if (closeDelay > 0) setTimeout(() => backdrop.remove(), closeDelay);
    else backdrop.remove();
    if (previousFocus && previousFocus.isConnected && typeof previousFocus.focus === 'function') {
      previousFocus.focus();
    }
    if (opts.onClose) opts.onClose();
  }

  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) close();
  });
  card.addEventListener('click', (e) => e.stopPropagation());

  const focusFirst = opts.build(card, close);
  (opts.parent || document.body).append(backdrop);
  open.set(opts.kind, overlay);
  stack.push(overlay);
  document.addEventListener('keydown', onKey, true);
  nextFrame(() => {
    if (!overlay.closed) backdrop.classList.add('show');
  });
  const target = focusFirst || /** @type {HTMLElement|null} */ (card.querySelector(FOCUSABLE)) || card;
  target.focus();
  return overlay;
}

// Tooltips drawn by the page, in its own fonts. The web view's own tooltips come from `title`
// attributes and are drawn by the toolkit outside the page: in system fonts that may lack the
// page's scripts, and on some displays left behind after the pointer has gone. So while the
// pointer rests on an element with a `title` (or the keyboard focus is on it), the page takes
// the text over: the attribute is set aside (so the web view has nothing to show), one `.page-tip`
// element shows the text near the element and describes it for assistive technology, and the
// attribute comes back when the pointer or the focus leaves. A press, a key or a scroll hides the
// tip (the title stays aside until the pointer leaves, or the web view would show its own on the
// next move); a tip never outlives its element or the window's focus.

const SHOW_DELAY_MS = 450;
/** A tip shown again within this time after the last one appears at once. */
const WARM_MS = 600;
const FOCUS_DELAY_MS = 250;
/** While a tip shows, its element is checked this often (removed, or no longer hovered or focused). */
const WATCH_MS = 300;
const GAP = 8;
const MARGIN = 8;
const TIP_ID = 'pagetip';

/**
 * @typedef {{ el: Element, text: string, title: string|null, describedBy: string|null,
 *   via: 'pointer'|'focus', timer: ReturnType<typeof setTimeout>|null, shown: boolean,
 *   observer: MutationObserver|null }} Taken
 */

/** @type {Taken|null} */
let taken = null;
/** @type {HTMLElement|null} */
let tipEl = null;
/** Checks the taken element while there is one. @type {ReturnType<typeof setInterval>|null} */
let watch = null;
let lastHidden = 0;
let installed = false;

/**
 * The element whose tip a node shows: the nearest with a `title` or a `data-tip`. A frame's title
 * is its name for assistive technology, not a tip, and stays where it is.
 * @param {EventTarget|null} node
 */
function tipOwner(node) {
  const el = node && /** @type {Node} */ (node).nodeType === 1 ? /** @type {Element} */ (node) : null;
  const owner = el?.closest('[title], [data-tip]');
  if (!owner || owner.id === TIP_ID || owner.localName === 'iframe') return null;
  return owner;
}

/** The text a tip shows for an element (its `data-tip`, else its title). @param {Element} el @param {string|null} title */
function tipText(el, title) {
  return (el.getAttribute('data-tip') || title || '').trim();
}

function tipElement() {
  if (tipEl && tipEl.isConnected) return tipEl;
  tipEl = document.createElement('div');
  tipEl.id = TIP_ID;
  tipEl.className = 'page-tip';
  tipEl.setAttribute('role', 'tooltip');
  tipEl.hidden = true;
  document.body.append(tipEl);
  return tipEl;
}

/** Sets an element's title aside (it comes back on release). @param {Taken} tk */
function stripTitle(tk) {
  const now = tk.el.getAttribute('title');
  if (now === null) return;
  tk.title = now;
  tk.text = tipText(tk.el, now);
  tk.el.removeAttribute('title');
}

/** @param {Element} el @param {'pointer'|'focus'} via */
function take(el, via) {
  release();
  /** @type {Taken} */
  const tk = { el, text: '', title: null, describedBy: el.getAttribute('aria-describedby'), via, timer: null, shown: false, observer: null };
  stripTitle(tk);
  if (!tk.text) tk.text = tipText(el, null);
  // A title set while the tip is taken (a button that changes its meaning) is taken over too.
  if (typeof MutationObserver === 'function') {
    tk.observer = new MutationObserver(() => {
      if (taken !== tk) return;
      if (tk.el.getAttribute('title') !== null) stripTitle(tk);
      if (!tk.shown) return;
      tk.text = tipText(tk.el, tk.title);
      if (tk.text) place(tk);
      else unshow(tk);
    });
    tk.observer.observe(el, { attributes: true, attributeFilter: ['title', 'data-tip'] });
  }
  taken = tk;
  if (!watch) watch = setInterval(check, WATCH_MS);
  if (!tk.text) return;
  const warm = Date.now() - lastHidden < WARM_MS;
  const delay = via === 'focus' ? FOCUS_DELAY_MS : warm ? 0 : SHOW_DELAY_MS;
  tk.timer = setTimeout(() => show(tk), delay);
}

/** @param {Taken} tk */
function show(tk) {
  if (taken !== tk || !tk.el.isConnected || !tk.text) return;
  tk.timer = null;
  tk.shown = true;
  // Shown before it is placed: a hidden tip has no size to keep inside the window.
  tipElement().hidden = false;
  place(tk);
  // Described by the tip only when it says more than the element's name.
  if (tk.text !== (tk.el.getAttribute('aria-label') || '').trim()) {
    tk.el.setAttribute('aria-describedby', [tk.describedBy, TIP_ID].filter(Boolean).join(' '));
  }
}

/** Hides the tip but keeps the element taken (a press, a key, a scroll). */
function hideTip() {
  const tk = taken;
  if (!tk) return;
  if (tk.timer) clearTimeout(tk.timer);
  tk.timer = null;
  tk.text = '';
  if (tk.shown) unshow(tk);
}

/** @param {Taken} tk */
function unshow(tk) {
  tk.shown = false;
  lastHidden = Date.now();
  if (tk.describedBy === null) tk.el.removeAttribute('aria-describedby');
  else tk.el.setAttribute('aria-describedby', tk.describedBy);
  if (tipEl) {
    tipEl.hidden = true;
    tipEl.textContent = '';
  }
}

/** Puts the tip's text below the element (above when there is no room), inside the window. @param {Taken} tk */
function place(tk) {
  const tip = tipElement();
  tip.textContent = tk.text;
  tip.classList.toggle('on-dark', !!tk.el.closest('.deptsplit, .tip-dark'));
  const r = tk.el.getBoundingClientRect();
  const vw = window.innerWidth || document.documentElement.clientWidth;
  const vh = window.innerHeight || document.documentElement.clientHeight;
  tip.style.left = '0px';
  tip.style.top = '0px';
  tip.style.maxWidth = `${Math.max(120, Math.min(320, vw - 2 * MARGIN))}px`;
  const w = tip.offsetWidth;
  const ht = tip.offsetHeight;
  let top = r.bottom + GAP;
  if (top + ht > vh - MARGIN && r.top - GAP - ht >= MARGIN) top = r.top - GAP - ht;
  const left = Math.max(MARGIN, Math.min(r.left + r.width / 2 - w / 2, vw - w - MARGIN));
  tip.style.left = `${Math.round(left)}px`;
  tip.style.top = `${Math.round(Math.max(MARGIN, Math.min(top, vh - ht - MARGIN)))}px`;
}

/** Lets go of the taken element: the tip hides and the title comes back. */
function release() {
  const tk = taken;
  if (!tk) return;
  taken = null;
  if (tk.timer) clearTimeout(tk.timer);
  tk.observer?.disconnect();
  if (tk.title !== null && tk.el.getAttribute('title') === null) tk.el.setAttribute('title', tk.title);
  if (tk.shown) unshow(tk);
  if (watch) clearInterval(watch);
  watch = null;
}

/** A taken element that went away, or is neither hovered nor focused any more, is let go. */
function check() {
  const tk = taken;
  if (!tk) return;
  const el = tk.el;
  if (!el.isConnected) {
    release();
    return;
  }
  const hovered = typeof el.matches === 'function' && safeMatches(el, ':hover');
  const focused = el === document.activeElement || el.contains(document.activeElement);
  if (tk.via === 'pointer' ? !hovered && !focused : !focused) release();
}

/** @param {Element} el @param {string} sel */
function safeMatches(el, sel) {
  try {
    return el.matches(sel);
  } catch {
    return true;
  }
}

/** @param {PointerEvent|MouseEvent} e */
function onOver(e) {
  const owner = tipOwner(e.target);
  if (owner === taken?.el) return;
  if (!owner) {
    if (taken?.via === 'pointer') release();
    return;
  }
  take(owner, 'pointer');
}

/** @param {PointerEvent|MouseEvent} e */
function onOut(e) {
  if (!taken || taken.via !== 'pointer') return;
  const to = /** @type {Node|null} */ (e.relatedTarget);
  if (to && taken.el.contains(to)) return;
  release();
}

/** @param {FocusEvent} e */
function onFocusIn(e) {
  const el = /** @type {Element} */ (e.target);
  const owner = tipOwner(el);
  if (!owner || owner === taken?.el) return;
  // Only keyboard focus shows a tip; a click's focus does not.
  if (!safeMatches(el, ':focus-visible')) return;
  take(owner, 'focus');
}

function onFocusOut() {
  if (taken?.via === 'focus') release();
}

/** Installs the page's tooltips once. */
export function installTooltips() {
  if (installed) return;
  installed = true;
  const opts = { capture: true, passive: true };
  document.addEventListener('mouseover', onOver, opts);
  document.addEventListener('mouseout', onOut, opts);
  document.addEventListener('focusin', onFocusIn, true);
  document.addEventListener('focusout', onFocusOut, true);
  for (const type of ['pointerdown', 'wheel', 'scroll']) document.addEventListener(type, hideTip, opts);
  document.addEventListener('keydown', hideTip, true);
  window.addEventListener('blur', release);
}

/** Whether a tip is on show, and its text (tests). */
export function tooltipState() {
  return { shown: !!taken?.shown, text: taken?.shown ? taken.text : '', target: taken?.el ?? null };
}

/** Hides any tip at once (a screen change). */
export function hideTooltip() {
  release();
}

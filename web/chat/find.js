// Find in a conversation: a bar above the open message list (the agent chat, the organisation-design
// chat, a direct-message thread) with the count, next and previous, every match highlighted and
// the current one marked apart and scrolled into view. It searches the messages that are built;
// where the list's window holds older ones it offers to build them, and the search then runs
// again from the same match. Highlights are CSS custom highlights over ranges, so the messages'
// own elements and text are never changed. The matches follow the list as it changes (a reply
// streaming in, older messages built on the way up), found again at most once per frame.

import { h } from '../core/dom.js';
import { addShortcut } from '../core/shortcuts.js';
import { icon } from '../core/icons.js';
import { t, onRerender } from '../core/i18n.js';
import { frameEl, getViewMode, onFrameRender, onViewMode, onFrameLeave } from '../core/frame.js';
import { onWorkspaceReset } from '../core/lifecycle.js';
import { windowOf } from './message-window.js';
import { findMatches, keptIndex, stepIndex } from './find-logic.js';

/** The keys of find, for the list of shortcuts: key names and the text key saying what they do. */
export const FIND_SHORTCUTS = Object.freeze([
  Object.freeze({ keys: [['Ctrl', 'F']], text: 'findOpen' }),
  Object.freeze({ keys: [['Enter'], ['F3']], text: 'findNext' }),
  Object.freeze({ keys: [['Shift', 'Enter'], ['Shift', 'F3']], text: 'findPrev' }),
  Object.freeze({ keys: [['Esc']], text: 'findClose' }),
]);

/** Older messages built per press of the bar's "search older" button. */
export const OLDER_PER_PRESS = 200;

/** The names of the two highlights the style sheet draws. */
const ALL = 'tessel-find';
const CURRENT = 'tessel-find-current';

/**
 * Where a search runs: the element holding the messages, the element that scrolls them, and the
 * element the bar goes before.
 * @typedef {{ box: HTMLElement, scroller: HTMLElement, before: HTMLElement }} Source
 */

const S = {
  /** @type {HTMLElement | null} */ bar: null,
  /** @type {HTMLInputElement | null} */ input: null,
  /** @type {HTMLElement | null} */ count: null,
  /** @type {HTMLButtonElement | null} */ older: null,
  /** @type {Source | null} */ source: null,
  /** @type {{ startNode: Text, startOffset: number, endNode: Text, endOffset: number }[]} */ found: [],
  /** @type {Range[]} */ ranges: [],
  current: -1,
  /** The query of the last search, offered again when the bar opens. */
  query: '',
  /** @type {HTMLElement | null} */ returnTo: null,
  /** @type {MutationObserver | null} */ observer: null,
  raf: 0,
};

/** The open message list, or null where there is none to search (the chart, no open thread). */
function currentSource() {
  const dm = /** @type {HTMLElement | null} */ (document.getElementById('dmmsgs'));
  if (dm?.isConnected && dm.parentElement) return { box: dm, scroller: dm, before: dm };
  if (!frameEl() || getViewMode() === 'dept') return null;
  const box = /** @type {HTMLElement | null} */ (document.getElementById(getViewMode() === 'agent' ? 'agentmsgs' : 'msgs'));
  const conversation = /** @type {HTMLElement | null} */ (box?.closest('.conversation') ?? null);
  if (!box || !conversation?.parentElement) return null;
  return { box, scroller: conversation, before: conversation };
}

/** Whether the bar is on screen. */
export function isFindOpen() {
  if (S.bar && !S.bar.isConnected) closeFind(false);
  return !!S.bar;
}

/** A magnifier drawn with the page's icon strokes. @param {number} size */
function magnifier(size) {
  const svg = icon('zoomOut', size);
  svg.querySelector('path')?.setAttribute('d', 'M20 20l-4.2-4.2');
  return svg;
}

/**
 * A button that opens the bar, for a conversation's header.
 * @param {string} [id]
 */
export function findButton(id) {
  const btn = h('button', {
    type: 'button', id, class: 'icon-btn find-btn', title: t('findOpen'), 'aria-label': t('findOpen'),
    'data-i18n-title': 'findOpen', 'data-i18n-label': 'findOpen', 'aria-keyshortcuts': 'Control+F',
  }, [magnifier(18)]);
  btn.addEventListener('click', () => openFind());
  return btn;
}

/** @param {string} key @param {string} cls @param {Node} child @param {() => void} fn */
function barButton(key, cls, child, fn) {
  const b = /** @type {HTMLButtonElement} */ (h('button', {
    type: 'button', class: `icon-btn ${cls}`, title: t(key), 'aria-label': t(key), 'data-i18n-title': key, 'data-i18n-label': key,
  }, [child]));
  b.addEventListener('click', fn);
  return b;
}

function buildBar() {
  const input = /** @type {HTMLInputElement} */ (h('input', {
    type: 'text', class: 'find-input', placeholder: t('findPlaceholder'), 'aria-label': t('findOpen'),
    'data-i18n-ph': 'findPlaceholder', 'data-i18n-label': 'findOpen', autocomplete: 'off', spellcheck: 'false', enterkeyhint: 'search',
  }));
  input.addEventListener('input', () => search(true));
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    step(e.shiftKey ? -1 : 1);
  });
  const count = h('span', { class: 'find-count', role: 'status', 'aria-live': 'polite', 'aria-atomic': 'true' });
  const up = icon('chevronDown', 18);
  up.classList.add('flip');
  const older = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'find-older', hidden: true }));
  older.addEventListener('click', loadOlder);
  const bar = h('div', { class: 'find-bar', role: 'search', 'aria-label': t('findOpen'), 'data-i18n-label': 'findOpen' }, [
    magnifier(16),
    input,
    count,
    barButton('findPrev', 'find-prev', up, () => step(-1)),
    barButton('findNext', 'find-next', icon('chevronDown', 18), () => step(1)),
    older,
    barButton('findClose', 'find-close', icon('close', 16), () => closeFind(true)),
  ]);
  bar.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.isComposing) return;
    e.preventDefault();
    e.stopPropagation();
    closeFind(true);
  });
  S.bar = bar;
  S.input = input;
  S.count = count;
  S.older = older;
  return bar;
}

/**
 * Opens the bar over the open message list (or focuses it when it is open there) and answers
 * whether there is one.
 */
export function openFind() {
  const source = currentSource();
  if (!source) return false;
  if (isFindOpen() && S.source?.box === source.box && S.input) {
    S.input.focus();
    S.input.select();
    return true;
  }
  closeFind(false);
  const active = document.activeElement;
  S.returnTo = active instanceof HTMLElement && active !== document.body ? active : null;
  const bar = buildBar();
  source.before.before(bar);
  S.source = source;
  S.observer = new MutationObserver((records) => {
    if (!S.bar?.isConnected) {
      closeFind(false);
      return;
    }
    if (records.some((r) => !S.bar?.contains(r.target))) refreshSoon();
  });
  S.observer.observe(source.box, { childList: true, subtree: true, characterData: true });
  // The bar's own place: a list drawn anew around it takes it away.
  if (bar.parentElement) S.observer.observe(bar.parentElement, { childList: true });
  const input = /** @type {HTMLInputElement} */ (S.input);
  input.value = S.query;
  input.focus();
  input.select();
  search(true);
  return true;
}

/**
 * Closes the bar and takes the highlights away; `restore` gives the focus back to where it was
 * when the bar opened (the composer, a message).
 * @param {boolean} [restore]
 */
export function closeFind(restore = true) {
  if (S.raf) cancelAnimationFrame(S.raf);
  S.raf = 0;
  S.observer?.disconnect();
  S.observer = null;
  if (S.source) windowOf(S.source.box)?.release();
  const bar = S.bar;
  const hadFocus = !!bar && bar.contains(document.activeElement);
  S.bar = S.input = S.count = S.older = null;
  S.source = null;
  S.found = [];
  S.ranges = [];
  S.current = -1;
  paint();
  bar?.remove();
  const to = S.returnTo;
  S.returnTo = null;
  if (restore || hadFocus) {
    if (to?.isConnected) to.focus();
    else /** @type {HTMLElement | null} */ (document.getElementById('inp') ?? document.getElementById('dminp'))?.focus();
  }
}

/** Finds the matches again on the next frame (a list that changes many times in a frame costs one search). */
function refreshSoon() {
  if (S.raf) return;
  S.raf = requestAnimationFrame(() => {
    S.raf = 0;
    if (isFindOpen()) search(false);
  });
}

/**
 * Runs the search. `fresh` (a new query): the current match becomes the newest and is scrolled
 * to; otherwise (the list changed) the current match stays the one it was, and the view stays.
 * @param {boolean} fresh
 */
function search(fresh) {
  if (!S.bar || !S.input || !S.source) return;
  const was = !fresh && S.current >= 0 ? { node: S.found[S.current].startNode, offset: S.found[S.current].startOffset, index: S.current } : null;
  S.query = S.input.value;
  S.found = findMatches(S.source.box, S.query);
  S.ranges = S.found.map((m) => {
    const r = document.createRange();
    r.setStart(m.startNode, m.startOffset);
    r.setEnd(m.endNode, m.endOffset);
    return r;
  });
  S.current = keptIndex(S.found, was);
  paint();
  showCount();
  if (fresh) reveal();
}

/**
 * Moves to the next (1) or previous (-1) match. With the bar closed it opens it instead, on the
 * last query with its newest match current.
 * @param {1 | -1} dir
 */
export function step(dir) {
  if (!isFindOpen()) {
    openFind();
    return;
  }
  if (!S.found.length) return;
  S.current = stepIndex(S.current, S.found.length, dir);
  paint();
  showCount();
  reveal();
}

/** Builds older messages of the list and finds again, keeping the current match. */
function loadOlder() {
  const win = S.source ? windowOf(S.source.box) : undefined;
  if (!win || win.pending === 0) return;
  const had = S.current >= 0;
  win.older(OLDER_PER_PRESS);
  search(false);
  // The first match found further back is shown; a match already shown stays where it is.
  if (!had) reveal();
  // With none left the button goes; the focus stays in the bar.
  if (S.older?.hidden) S.input?.focus();
}

/**
 * The two highlights, made once and changed in place: WebKit repaints the text of ranges taken
 * out of a highlight, but not of a highlight replaced in the registry (its old marks would stay).
 * @type {{ all: Highlight, current: Highlight } | null}
 */
let marks = null;

/** The highlights: every match, and the current one drawn over them. */
function paint() {
  const reg = typeof CSS !== 'undefined' ? CSS.highlights : undefined;
  if (!reg || typeof Highlight === 'undefined') return;
  if (!marks) {
    marks = { all: new Highlight(), current: new Highlight() };
    marks.current.priority = 1;
  }
  marks.all.clear();
  marks.current.clear();
  for (const r of S.ranges) marks.all.add(r);
  const cur = S.ranges[S.current];
  if (cur) marks.current.add(cur);
  if (S.ranges.length) {
    if (reg.get(ALL) !== marks.all) reg.set(ALL, marks.all);
    if (reg.get(CURRENT) !== marks.current) reg.set(CURRENT, marks.current);
  } else {
    reg.delete(ALL);
    reg.delete(CURRENT);
  }
}

/** The count ("3 of 17", "no results") and the offer of older messages. */
function showCount() {
  if (!S.count || !S.input) return;
  const total = S.found.length;
  const text = !S.input.value || !S.query.trim() ? '' : total ? t('findCount', { n: S.current + 1, total }) : t('findNone');
  if (S.count.textContent !== text) S.count.textContent = text;
  S.bar?.classList.toggle('none', !!text && !total);
  const win = S.source ? windowOf(S.source.box) : undefined;
  const pending = win?.box === S.source?.box ? win?.pending ?? 0 : 0;
  if (S.older) {
    S.older.hidden = !S.query.trim() || pending === 0;
    const label = t('findOlder', { n: pending });
    if (S.older.textContent !== label) S.older.textContent = label;
  }
}

/** Scrolls the current match into the middle of the list's view when it is not well inside it. */
function reveal() {
  const r = S.ranges[S.current];
  const sc = S.source?.scroller;
  if (!r || !sc) return;
  const at = r.getBoundingClientRect();
  const view = sc.getBoundingClientRect();
  const margin = 24;
  if (at.height === 0 && at.width === 0) {
    r.startContainer.parentElement?.scrollIntoView({ block: 'center' });
    return;
  }
  if (at.top >= view.top + margin && at.bottom <= view.bottom - margin) return;
  sc.scrollTop += at.top - view.top - (sc.clientHeight - at.height) / 2;
}

/** @param {KeyboardEvent} e */
function onKey(e) {
  if (e.defaultPrevented) return;
  // Not behind a dialog: an open overlay keeps the keys.
  if (document.querySelector('[aria-modal="true"]')) return;
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && !e.altKey && !e.shiftKey && (e.code === 'KeyF' || e.key === 'f' || e.key === 'F')) {
    if (openFind()) e.preventDefault();
    return;
  }
  if (e.key === 'F3' && !ctrl && !e.altKey) {
    if (!isFindOpen() && !currentSource()) return;
    e.preventDefault();
    step(e.shiftKey ? -1 : 1);
  }
}

let installed = false;

/** Installs the keys, the header button and the bar's life with the frame. */
export function installFind() {
  if (installed) return;
  installed = true;
  // Listed in the sheet; the keys themselves are this module's own handler's.
  for (const sc of FIND_SHORTCUTS) addShortcut({ id: sc.text, group: 'find', text: sc.text, keys: sc.keys });
  document.addEventListener('keydown', onKey);
  onFrameRender((frame) => {
    if (S.bar && !S.bar.isConnected) closeFind(false);
    const top = frame.querySelector('.main-top');
    if (top && !top.querySelector('.find-btn')) top.append(findButton('findbtn'));
  });
  // Another list is shown: the bar does not follow it.
  onViewMode(() => isFindOpen() && closeFind(false));
  onFrameLeave(() => closeFind(false));
  onWorkspaceReset(() => {
    closeFind(false);
    S.query = '';
  });
  onRerender(() => showCount());
}

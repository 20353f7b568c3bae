// Keyboard shortcuts: one table of every shortcut the page answers or names, one document key
// handler that runs them, and the sheet that lists them (Ctrl+/) in the page's language.
//
// A shortcut fires only when nothing handled its key before (`defaultPrevented`), never while an
// input method composes (a Korean syllable's keys are the input method's), and never over an
// open overlay unless it says which ones it may fire over. Inside a text field a shortcut fires
// only when it eats no typing: those with `typing: 'any'` (Ctrl combinations the field has no
// use for), those with `typing: 'collapsed'` only while the field has no selection (Alt+arrows
// leave a selection the user is making alone); the others not at all. Taken keys are kept from
// the web view (Ctrl+/ would select all in a field). Entries without a `combo` are listed only:
// keys other parts handle themselves (Escape in overlays, Enter in the composers, the window's
// own accelerators).

import { h } from './dom.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { openOverlay, closeOverlay, isOverlayOpen, topOverlayKind } from './overlay.js';
import { QUICK_OPEN, toggleQuickOpen } from './quick-open.js';

export const SHEET = 'shortcuts';

/** Groups of the sheet, in order, with their titles. */
export const GROUPS = /** @type {const} */ ([
  ['general', 'shortcutsGroupGeneral'],
  ['conversations', 'shortcutsGroupConversations'],
  ['find', 'shortcutsGroupFind'],
  ['window', 'shortcutsGroupWindow'],
]);

/**
 * @typedef {{key: string, code?: string, ctrl?: boolean, shift?: boolean|'any', alt?: boolean}} Combo
 *   `key` is KeyboardEvent.key (a letter in lower case); `code` is the physical key, used when the
 *   layout types no Latin letter there (a Korean or Thai layout)
 * @typedef {object} Shortcut
 * @property {string} id            one row of the sheet per id
 * @property {typeof GROUPS[number][0]} group
 * @property {string} text          the text key of what it does
 * @property {string[][]} keys      the key caps as shown, one list per alternative
 * @property {Combo} [combo]        what the handler answers; none for rows that are only listed
 * @property {'any'|'collapsed'|'none'} [typing]  inside a text field (default 'none')
 * @property {string[]} [over]      overlay kinds it may fire over ('*' any)
 * @property {boolean} [repeat]     whether a held key repeats it
 * @property {number} [priority]    a shortcut of higher priority is tried first
 * @property {() => boolean} [when]
 * @property {(e: KeyboardEvent) => void} [run]
 */

/** @type {Shortcut[]} */
const table = [];

/** Adds a shortcut (or a row that is only listed). @param {Shortcut} sc */
export function addShortcut(sc) {
  table.push(sc);
  table.sort((a, b) => (b.priority ?? 0) - (a.priority ?? 0));
}

/** The rows of the sheet: one per id, by group, in the order they were added. */
export function sheetRows() {
  const seen = new Set();
  /** @type {Shortcut[]} */
  const rows = [];
  for (const [group] of GROUPS) {
    for (const sc of table) {
      if (sc.group !== group || seen.has(sc.id)) continue;
      seen.add(sc.id);
      rows.push(sc);
    }
  }
  return rows;
}

/** @param {Combo} c @param {KeyboardEvent} e */
export function comboMatches(c, e) {
  if (e.ctrlKey !== !!c.ctrl || e.altKey !== !!c.alt || e.metaKey) return false;
  if (c.shift !== 'any' && e.shiftKey !== !!c.shift) return false;
  const key = e.key || '';
  // A Latin (or other ASCII) key says what it types; a key of another script is known by its place.
  if (key.length === 1 && key.charCodeAt(0) < 0x7f) return key.toLowerCase() === c.key;
  if (key === c.key) return true;
  return !!c.code && e.code === c.code;
}

/** The text field a key goes to, or null. @param {EventTarget|null} target */
function textField(target) {
  const el = /** @type {HTMLElement|null} */ (target && /** @type {any} */ (target).nodeType === 1 ? target : null);
  if (!el) return null;
  if (el.isContentEditable || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return el;
  if (el.tagName === 'INPUT') {
    const type = (/** @type {HTMLInputElement} */ (el).type || 'text').toLowerCase();
    return ['button', 'checkbox', 'radio', 'submit', 'reset', 'image', 'file', 'range', 'color'].includes(type) ? null : el;
  }
  return null;
}

/** Whether the field holds a selection of at least one character. @param {HTMLElement} el */
function hasSelection(el) {
  if (el.tagName === 'SELECT') return true;
  if (el.isContentEditable) {
    const sel = typeof window.getSelection === 'function' ? window.getSelection() : null;
    return !!sel && !sel.isCollapsed;
  }
  const f = /** @type {HTMLInputElement} */ (el);
  try {
    return f.selectionStart !== f.selectionEnd;
  } catch {
    // Fields without a text selection (e-mail, number) have none to keep.
    return false;
  }
}

/** @param {Shortcut} sc @param {KeyboardEvent} e */
function allowedHere(sc, e) {
  const field = textField(e.target);
  if (field) {
    const typing = sc.typing ?? 'none';
    if (typing === 'none') return false;
    if (typing === 'collapsed' && hasSelection(field)) return false;
  }
  const top = topOverlayKind();
  if (top !== null && !(sc.over ?? []).some((k) => k === '*' || k === top)) return false;
  return !sc.when || sc.when();
}

/** The document key handler. @param {KeyboardEvent} e */
export function onShortcutKey(e) {
  if (e.defaultPrevented || e.isComposing || e.keyCode === 229) return;
  for (const sc of table) {
    if (!sc.combo || !sc.run || !comboMatches(sc.combo, e) || !allowedHere(sc, e)) continue;
    e.preventDefault();
    if (e.repeat && !sc.repeat) return;
    sc.run(e);
    return;
  }
}

/** @param {string[][]} keys */
function keyCaps(keys) {
  /** @type {Array<Node|string>} */
  const out = [];
  keys.forEach((alt, i) => {
    if (i > 0) out.push(h('span', { class: 'keys-or', text: ' / ' }));
    alt.forEach((cap, j) => {
      if (j > 0) out.push(h('span', { class: 'keys-plus', text: '+' }));
      out.push(h('kbd', { text: cap }));
    });
  });
  return out;
}

/** Opens the sheet of shortcuts; a second Ctrl+/ closes it. */
export function toggleShortcutSheet() {
  if (isOverlayOpen(SHEET)) {
    closeOverlay(SHEET);
    return;
  }
  openOverlay({
    kind: SHEET,
    label: t('shortcutsTitle'),
    cardClass: 'overlay-card keys-sheet',
    build(card, close) {
      const closeBtn = h('button', { type: 'button', class: 'icon-btn keys-close', title: t('promptCloseTitle'), 'aria-label': t('promptCloseTitle') }, [icon('close')]);
      closeBtn.addEventListener('click', close);
      const rows = sheetRows();
      const body = h('div', { class: 'keys-body', tabindex: '0', role: 'group', 'aria-label': t('shortcutsTitle') });
      for (const [group, titleKey] of GROUPS) {
        const mine = rows.filter((r) => r.group === group);
        if (!mine.length) continue;
        body.append(
          h('h3', { class: 'keys-group', text: t(titleKey) }),
          h('dl', { class: 'keys-list' }, mine.map((sc) => h('div', { class: 'keys-row', dataset: { id: sc.id } }, [
            h('dt', { text: t(sc.text) }),
            h('dd', {}, keyCaps(sc.keys)),
          ]))),
        );
      }
      card.append(h('div', { class: 'keys-head' }, [h('h2', { class: 'dialog-title', text: t('shortcutsTitle') }), closeBtn]), body);
      return closeBtn;
    },
  });
}

let installed = false;

/** The page's shortcuts that no feature owns, the rows that are only listed, and the handler. */
export function installShortcuts() {
  if (installed) return;
  installed = true;
  addShortcut({
    id: 'quickOpen', group: 'general', text: 'shortcutQuickOpen', keys: [['Ctrl', 'K']],
    combo: { key: 'k', code: 'KeyK', ctrl: true }, typing: 'any', over: [QUICK_OPEN, SHEET],
    run: () => {
      // Over the sheet: the sheet goes, and the switcher opens unless it is under the sheet.
      if (topOverlayKind() === SHEET) {
        closeOverlay(SHEET);
        if (topOverlayKind() === QUICK_OPEN) return;
      }
      if (topOverlayKind() === null || topOverlayKind() === QUICK_OPEN) toggleQuickOpen();
    },
  });
  addShortcut({
    id: 'sheet', group: 'general', text: 'shortcutSheet', keys: [['Ctrl', '/']],
    combo: { key: '/', code: 'Slash', ctrl: true, shift: 'any' }, typing: 'any', over: ['*'],
    run: toggleShortcutSheet,
  });
  const listed = /** @type {Array<[typeof GROUPS[number][0], string, string[][]]>} */ ([
    ['general', 'shortcutEscape', [['Esc']]],
    ['general', 'shortcutMenu', [['Shift', 'F10'], ['Menu']]],
    ['conversations', 'shortcutSend', [['Enter']]],
    ['conversations', 'shortcutNewline', [['Shift', 'Enter']]],
    ['conversations', 'shortcutCycleView', [['Shift', 'Tab']]],
    ['conversations', 'shortcutMessageList', [['↑'], ['↓']]],
    ['window', 'shortcutZoomIn', [['Ctrl', '+']]],
    ['window', 'shortcutZoomOut', [['Ctrl', '-']]],
    ['window', 'shortcutZoomReset', [['Ctrl', '0']]],
    ['window', 'shortcutCloseWindow', [['Ctrl', 'W']]],
    ['window', 'shortcutQuit', [['Ctrl', 'Q']]],
  ]);
  for (const [group, text, keys] of listed) addShortcut({ id: text, group, text, keys });
  document.addEventListener('keydown', onShortcutKey);
}

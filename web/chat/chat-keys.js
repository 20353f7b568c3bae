// The agent chat's keys and its part of the quick switcher: Ctrl+N starts a new chat, Alt+Up and
// Alt+Down open the previous and next conversation of the sidebar (as shown: a collapsed
// section's rows are skipped), and the switcher finds conversations by title.

import { t } from '../core/i18n.js';
import { addShortcut } from '../core/shortcuts.js';
import { registerQuickSource, sessionOnScreen } from '../core/quick-open.js';
import { isFrameShown, returnToFrame } from '../core/frame.js';
import { chatState, conversationList, convoTitle, newChat, openConversation } from './chat-view.js';
import { isReport } from './chat-logic.js';

/** Opens a conversation from anywhere, the frame brought back first, and puts the focus in the composer. @param {string} id */
export function showConversation(id) {
  returnToFrame();
  openConversation(id);
  document.getElementById('inp')?.focus();
}

/**
 * Opens the conversation before (-1) or after (+1) the open one in the sidebar's order; from a
 * new chat, the first (down) or the last (up). At either end nothing changes.
 * @param {1|-1} dir
 */
export function stepConversation(dir) {
  const rows = /** @type {HTMLElement[]} */ ([...document.querySelectorAll('#convos .convo-row')]).filter((el) => !el.closest('[hidden]'));
  if (!rows.length) return;
  const at = rows.findIndex((el) => el.dataset.id === chatState().currentConversation);
  const next = at < 0 ? (dir > 0 ? 0 : rows.length - 1) : at + dir;
  if (next < 0 || next >= rows.length || next === at) return;
  const inList = !!document.activeElement?.closest('#convos');
  const id = /** @type {string} */ (rows[next].dataset.id);
  openConversation(id);
  // A row that had the focus is drawn again: the focus follows to the opened one.
  if (inList) /** @type {HTMLElement[]} */ ([...document.querySelectorAll('#convos .convo-row')]).find((el) => el.dataset.id === id)?.focus();
}

let installed = false;

export function installChatKeys() {
  if (installed) return;
  installed = true;
  addShortcut({
    id: 'newChat', group: 'conversations', text: 'shortcutNewChat', keys: [['Ctrl', 'N']],
    combo: { key: 'n', code: 'KeyN', ctrl: true }, typing: 'any', when: sessionOnScreen,
    run: () => {
      returnToFrame();
      newChat();
    },
  });
  for (const [dir, key, text, cap] of /** @type {const} */ ([[-1, 'ArrowUp', 'shortcutPrevConvo', '↑'], [1, 'ArrowDown', 'shortcutNextConvo', '↓']])) {
    addShortcut({
      id: text, group: 'conversations', text, keys: [['Alt', cap]],
      combo: { key, alt: true }, typing: 'collapsed', repeat: true, when: isFrameShown,
      run: () => stepConversation(dir),
    });
  }
  registerQuickSource('conversations', () => conversationList().map((c) => {
    const title = convoTitle(c);
    return {
      kind: /** @type {const} */ ('chat'), id: c.id, title, detail: isReport(c.id) ? t('sectionReports') : '', keys: [title],
      open: () => showConversation(c.id),
    };
  }));
}

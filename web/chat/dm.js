// Installs the direct messages and the file viewer into the page: the sidebar's message button,
// the `dm_event` frame, the unread poll of every channel opening (now and every 30 s) with the
// badge, the reset on workspace switch and sign-out, and the viewer's document-wide handler.

import { invoke } from '../core/bridge.js';
import { registerLinkTarget } from '../core/app-links.js';
import { onChannelOpen, onFrame } from '../core/channel.js';
import { workerHttpOrigin } from '../core/config.js';
import { isFrameShown, leaveToScreen, onReturnToFrame, renderMainFrame, returnToFrame, setDmBadge, setFrameAction } from '../core/frame.js';
import { t } from '../core/i18n.js';
import { addShortcut } from '../core/shortcuts.js';
import { registerQuickSource, sessionOnScreen } from '../core/quick-open.js';
import { getJwt, getOrgId, setDmUnread } from '../core/session.js';
import { onWorkspaceReset } from '../core/lifecycle.js';
import * as dialogs from './dm-dialogs.js';
import {
  configureDmScreen, enterDmScreen, focusDmScreen, handleDmEvent, isDmShown, knownThreads, leaveDmScreen, loadDirectory,
  openThreadFromLink, refreshUnread, resetDm, setDialogs, showPersonThread, showThread, stepThread,
} from './dm-view.js';
import { isGroup, threadName } from './dm-logic.js';
import { configureViewer, installViewerClicks } from './file-viewer.js';

export const UNREAD_POLL_MS = 30000;

/** @type {ReturnType<typeof setInterval>|null} */
let pollTimer = null;

function stopUnreadPoll() {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
}

/** The unread poll: the count now and every 30 s. */
export function startUnreadPoll() {
  stopUnreadPoll();
  refreshUnread();
  pollTimer = setInterval(refreshUnread, UNREAD_POLL_MS);
}

/** A worker token for the current session, or null. */
async function workerToken() {
  try {
    const tok = await invoke('get_worker_token', { jwt: getJwt(), orgId: getOrgId() });
    return typeof tok === 'string' && tok ? tok : null;
  } catch {
    return null;
  }
}

let installed = false;

export function installDm() {
  if (installed) return;
  installed = true;
  setDialogs(dialogs);
  configureDmScreen({
    onBack: () => renderMainFrame(),
    onUnread: (n) => {
      setDmUnread(n);
      setDmBadge(n);
    },
  });
  configureViewer({ workerHttp: workerHttpOrigin, getWorkspaceId: getOrgId, getToken: workerToken });
  installViewerClicks();
  setFrameAction('dm', enterDmScreen);
  registerLinkTarget('dm', (id) => {
    openThreadFromLink(id);
    if (!isDmShown()) enterDmScreen();
  });
  onFrame('dm_event', handleDmEvent);
  onReturnToFrame(() => {
    if (isDmShown()) leaveDmScreen();
  });
  installDmKeys();
  onChannelOpen(() => startUnreadPoll());
  onWorkspaceReset(() => {
    stopUnreadPoll();
    resetDm();
  });
}

/** Opens the screen from wherever the page is, as the sidebar's message button does. */
function openDmScreen() {
  if (isDmShown()) return;
  if (!isFrameShown()) returnToFrame();
  leaveToScreen('dm');
}

/** Thread entries of the quick switcher: found by title, by the person's name or e-mail. */
function threadEntries() {
  return knownThreads().map((th) => {
    const title = threadName(th, t);
    return {
      kind: /** @type {const} */ ('dm'),
      id: th.id,
      title,
      detail: isGroup(th) ? t('dmMembersN', { n: th.memberCount }) : th.peerEmail,
      keys: [title, th.peerName, th.peerEmail].filter(Boolean),
      alias: isGroup(th) || !th.peerUid ? undefined : { kind: 'person', id: th.peerUid },
      open: () => showThread(th.id, openDmScreen),
    };
  });
}

/** People of the directory with no direct thread on the rail (those are found as threads). */
async function personEntries() {
  const people = (await loadDirectory()) ?? [];
  const withThread = new Set(knownThreads().filter((th) => !isGroup(th)).map((th) => th.peerUid));
  return people.filter((p) => !withThread.has(p.userId)).map((p) => {
    const title = p.name || p.email || p.userId;
    return {
      kind: /** @type {const} */ ('person'),
      id: p.userId,
      title,
      detail: p.email,
      keys: [p.name, p.email].filter(Boolean),
      open: () => void showPersonThread(p.userId, openDmScreen),
    };
  });
}

function installDmKeys() {
  addShortcut({
    id: 'dm', group: 'conversations', text: 'shortcutDm', keys: [['Ctrl', 'Shift', 'M']],
    combo: { key: 'm', code: 'KeyM', ctrl: true, shift: true }, typing: 'any', when: sessionOnScreen,
    run: () => {
      openDmScreen();
      focusDmScreen();
    },
  });
  // On the direct-message screen the same keys act on its threads.
  addShortcut({
    id: 'newChat', group: 'conversations', text: 'shortcutNewChat', keys: [['Ctrl', 'N']], priority: 1,
    combo: { key: 'n', code: 'KeyN', ctrl: true }, typing: 'any', when: isDmShown,
    run: () => dialogs.openNewChat(),
  });
  for (const [dir, key] of /** @type {const} */ ([[-1, 'ArrowUp'], [1, 'ArrowDown']])) {
    addShortcut({
      id: dir < 0 ? 'shortcutPrevConvo' : 'shortcutNextConvo', group: 'conversations', text: dir < 0 ? 'shortcutPrevConvo' : 'shortcutNextConvo',
      keys: [['Alt', dir < 0 ? '↑' : '↓']], priority: 1,
      combo: { key, alt: true }, typing: 'collapsed', repeat: true, when: isDmShown,
      run: () => stepThread(dir),
    });
  }
  registerQuickSource('threads', threadEntries);
  registerQuickSource('people', personEntries);
}

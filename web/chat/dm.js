// Installs the direct messages and the file viewer into the page: the sidebar's message button,
// the `dm_event` frame, the unread poll of every channel opening (now and every 30 s) with the
// badge, the reset on workspace switch and sign-out, and the viewer's document-wide handler.

import { invoke } from '../core/bridge.js';
import { registerLinkTarget } from '../core/app-links.js';
import { onChannelOpen, onFrame } from '../core/channel.js';
import { workerHttpOrigin } from '../core/config.js';
import { renderMainFrame, setDmBadge, setFrameAction } from '../core/frame.js';
import { getJwt, getOrgId, setDmUnread } from '../core/session.js';
import { onWorkspaceReset } from '../core/lifecycle.js';
import * as dialogs from './dm-dialogs.js';
import { configureDmScreen, enterDmScreen, handleDmEvent, isDmShown, openThreadFromLink, refreshUnread, resetDm, setDialogs } from './dm-view.js';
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
  onChannelOpen(() => startUnreadPoll());
  onWorkspaceReset(() => {
    stopUnreadPoll();
    resetDm();
  });
}

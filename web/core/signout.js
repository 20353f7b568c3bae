// Signing out, and the end of a session the service rejected: close everything of the session,
// forget it everywhere it is kept, and show the login screen. Language, font scale, the agent
// switches and the sidebar state survive.

import { KEYS, removeKey } from './storage.js';
import { cacheClear } from './cache.js';
import { sessionStore } from './session-store.js';
import { resetSession, resetWorkspaceState } from './session.js';
import { detachChannel } from './channel.js';
import { closeAccountPanel } from './account-panel.js';
import { removeViewCycling, resetViewMode } from './frame.js';
import { forgetNodePositions } from './workspace.js';
import { showLoginScreen } from './login.js';
import { t } from './i18n.js';

/**
 * Leaves the session: everything of it closed and forgotten, then the login screen.
 * @param {boolean} forgetProfile whether the stored workspace and profile go too
 * @param {string} message for the login screen's message line
 */
async function leaveSession(forgetProfile, message) {
  closeAccountPanel();
  removeViewCycling();
  forgetNodePositions();
  detachChannel();
  if (forgetProfile) for (const k of [KEYS.org, KEYS.ws, KEYS.name, KEYS.email]) removeKey(k);
  await sessionStore.clear();
  cacheClear();
  resetSession();
  resetWorkspaceState();
  resetViewMode();
  showLoginScreen(message);
}

export function signOut() {
  return leaveSession(true, '');
}

/**
 * The service rejected the session (its worker token was answered 401 or 403): the stored
 * session goes, the workspace and profile stay for the next sign-in, and the login screen says
 * why the user is there.
 */
export function endSession() {
  return leaveSession(false, t('sessionEnded'));
}

// Signing out, and the end of a session the service rejected: close everything of the session,
// forget it everywhere it is kept, and show the login screen. Language, font scale, the agent
// switches and the sidebar state survive.

import { KEYS, removeKey, forgetNodePositions } from './storage.js';
import { cacheClear } from './cache.js';
import { clearDrafts } from './drafts.js';
import { sessionStore } from './session-store.js';
import { resetSession } from './session.js';
import { signedOut } from './lifecycle.js';
import { detachChannel } from './channel.js';
import { showLoginScreen } from './login.js';
import { t } from './i18n.js';

/**
 * Leaves the session: the channel stops, the session is forgotten everywhere it is kept, the
 * subscribers are told (the account panel, the frame and every feature drop what they hold),
 * then the login screen.
 * @param {boolean} forgetProfile whether the stored workspace and profile go too
 * @param {string} message for the login screen's message line
 */
async function leaveSession(forgetProfile, message) {
  detachChannel();
  forgetNodePositions();
  if (forgetProfile) for (const k of [KEYS.org, KEYS.ws, KEYS.name, KEYS.email]) removeKey(k);
  resetSession();
  signedOut();
  // Text the user left unsent (drafts, and the messages the features gave back to them as they
  // reset) goes with a sign-out; a session the service ended keeps it.
  if (forgetProfile) clearDrafts();
  await sessionStore.clear();
  cacheClear();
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

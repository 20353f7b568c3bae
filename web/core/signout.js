// Signing out: stop the channel, forget the session everywhere it is kept, tell the subscribers
// (the account panel, the frame and every feature drop what they hold) and show the login
// screen. Language, font scale, the agent switches and the sidebar state survive.

import { KEYS, removeKey } from './storage.js';
import { cacheClear } from './cache.js';
import { sessionStore } from './session-store.js';
import { resetSession } from './session.js';
import { signedOut } from './lifecycle.js';
import { detachChannel } from './channel.js';
import { forgetNodePositions } from './workspace.js';
import { showLoginScreen } from './login.js';

export async function signOut() {
  detachChannel();
  forgetNodePositions();
  for (const k of [KEYS.org, KEYS.ws, KEYS.name, KEYS.email]) removeKey(k);
  resetSession();
  signedOut();
  await sessionStore.clear();
  cacheClear();
  showLoginScreen();
}

// Signing out: close everything of the session, forget it everywhere it is kept, and show the
// login screen. Language, font scale, the agent switches and the sidebar state survive.

import { KEYS, removeKey } from './storage.js';
import { cacheClear } from './cache.js';
import { sessionStore } from './session-store.js';
import { resetSession, resetWorkspaceState } from './session.js';
import { detachChannel } from './channel.js';
import { closeAccountPanel } from './account-panel.js';
import { removeViewCycling, resetViewMode } from './frame.js';
import { forgetNodePositions } from './workspace.js';
import { showLoginScreen } from './login.js';

export async function signOut() {
  closeAccountPanel();
  removeViewCycling();
  forgetNodePositions();
  detachChannel();
  for (const k of [KEYS.org, KEYS.ws, KEYS.name, KEYS.email]) removeKey(k);
  await sessionStore.clear();
  cacheClear();
  resetSession();
  resetWorkspaceState();
  resetViewMode();
  showLoginScreen();
}

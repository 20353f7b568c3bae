// Switching the current workspace: new scope for every request, fresh per-workspace state and a
// new worker channel.

import { invoke } from './bridge.js';
import { t, applyWorkspaceLang } from './i18n.js';
import { KEYS, writeKey, removePrefix } from './storage.js';
import { DEFAULT_WS_NAME, displayWorkspaceName, getJwt, getOrgId, getWorkspaces, setOrgId, setWsName } from './session.js';
import { workspaceSwitched } from './lifecycle.js';
import { connect, detachChannel } from './channel.js';
import { showLoginScreen } from './login.js';

/** Forgets the department chart's stored node positions (the chart forgets its own on the reset). */
export function forgetNodePositions() {
  removePrefix(KEYS.orgPosPrefix);
}

/**
 * Switches to another workspace of the list (or a newly created one).
 * @param {string} id
 */
export async function switchWorkspace(id) {
  if (!id || id === getOrgId() || !getJwt()) return;
  const entry = getWorkspaces().find((w) => w.id === id);
  const name = entry ? displayWorkspaceName(entry.name) : DEFAULT_WS_NAME;
  setOrgId(id);
  setWsName(name);
  writeKey(KEYS.org, id);
  writeKey(KEYS.ws, name);
  applyWorkspaceLang(entry, false);
  // The account panel closes, the view returns to chat, every per-workspace state is reset.
  workspaceSwitched(id);
  forgetNodePositions();
  detachChannel();

  const jwt = getJwt();
  let token;
  try {
    token = await invoke('get_worker_token', { jwt, orgId: id });
  } catch (err) {
    if (getOrgId() === id && getJwt() === jwt) showLoginScreen(`${t('errSwitchWs')} (${String(err)})`);
    return;
  }
  // A later switch or a sign-out while the token was awaited wins.
  if (getOrgId() !== id || getJwt() !== jwt) return;
  connect(String(token), false);
}

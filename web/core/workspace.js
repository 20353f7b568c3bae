// Switching the current workspace: new scope for every request, fresh per-workspace state and a
// new worker channel. Also leaving a workspace the user was removed from, for one still theirs.

import { invoke } from './bridge.js';
import { applyWorkspaceLang, t } from './i18n.js';
import { KEYS, readKey, writeKey, removeKey, forgetNodePositions } from './storage.js';
import { ACCOUNT_SCOPE, cacheWrite } from './cache.js';
import {
  DEFAULT_WS_NAME, displayWorkspaceName, getJwt, getOrgId, getWorkspaces, getWsName, setOrgId, setWorkspaces, setWsName,
} from './session.js';
import { workspaceSwitched } from './lifecycle.js';
import { connect, detachChannel, startOffline } from './channel.js';
import { isNotMember, isSessionRejected } from './failures.js';
import { endSession } from './signout.js';
import { showLoginScreen } from './login.js';
import { showToast } from './toast.js';

/**
 * Switches to another workspace of the list (or a newly created one).
 * @param {string} id
 */
export async function switchWorkspace(id) {
  if (!id || id === getOrgId() || !getJwt()) return;
  const entry = getWorkspaces().find((w) => w.id === id);
  const name = entry ? displayWorkspaceName(entry.name) : DEFAULT_WS_NAME;
  const before = [[KEYS.org, readKey(KEYS.org)], [KEYS.ws, readKey(KEYS.ws)]];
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
    if (getOrgId() !== id || getJwt() !== jwt) return;
    // A rejected session ends; a workspace the user left gives way to another; an outage shows
    // the new workspace's frame offline and keeps trying.
    if (isNotMember(err)) await leaveLostWorkspace(id);
    else if (isSessionRejected(err)) {
      // The switch did not happen: the workspace stored before it is the one kept.
      for (const [k, v] of before) {
        if (v === null) removeKey(k);
        else writeKey(k, v);
      }
      await endSession();
    }
    else startOffline(err, true);
    return;
  }
  // A later switch or a sign-out while the token was awaited wins.
  if (getOrgId() !== id || getJwt() !== jwt) return;
  connect(String(token), false);
}

/**
 * The service says the user is no longer a member of workspace `lost` (the current one): the page
 * moves to the workspace the account marks active, else the first it still lists, with a short
 * note. With none left the login screen says so; the stored session, the keys and the drafts stay
 * (a later invitation makes the next start work). A session refused meanwhile ends as usual.
 * @param {string} lost
 */
export async function leaveLostWorkspace(lost) {
  const acct = await askInSession('get_account', { jwt: getJwt() }, true);
  if (acct === undefined) return;
  const listed = acct && Array.isArray(acct.workspaces) ? acct.workspaces : [];
  const left = listed.filter((w) => w && typeof w.id === 'string' && w.id && w.id !== lost);
  setWorkspaces(left);
  cacheWrite(ACCOUNT_SCOPE, 'workspaces', left);
  if (left.length === 0) {
    detachChannel();
    showLoginScreen(t('wsNoneLeft'));
    return;
  }
  const active = acct && typeof acct.activeWorkspaceId === 'string' ? acct.activeWorkspaceId : '';
  const next = left.some((w) => w.id === active) ? active : left[0].id;
  const moving = switchWorkspace(next);
  showToast(t('wsMovedNote', { name: getWsName() }));
  await moving;
}

/**
 * Invokes a command for the current session. A failure ends a session the service refuses, or
 * goes offline (drawing the frame when `drawFrame`) to try again; answers undefined then, and
 * when the session or workspace changed while it was awaited.
 * @param {string} cmd @param {Record<string, unknown>} args @param {boolean} drawFrame
 */
export async function askInSession(cmd, args, drawFrame) {
  const jwt = getJwt();
  const orgId = getOrgId();
  let answer;
  try {
    answer = await invoke(cmd, args);
  } catch (err) {
    if (getJwt() !== jwt || getOrgId() !== orgId) return undefined;
    if (isSessionRejected(err)) await endSession();
    else startOffline(err, drawFrame);
    return undefined;
  }
  return getJwt() === jwt && getOrgId() === orgId ? answer : undefined;
}

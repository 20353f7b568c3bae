// The page's one session: token, current workspace, profile, workspace list and the few live
// values other modules show. Held here; every other module reads it through the getters.

/**
 * @typedef {{id: string, name: string, role: string, department?: string|null,
 *            locale?: string|null, plan?: string, planStatus?: string, agentStatus?: string}} Workspace
 * @typedef {{jwt: string, orgId: string, name?: string, email?: string, wsName?: string}} SignInResult
 * @typedef {{name?: string, email?: string, wsName?: string, workspaces?: Workspace[],
 *            activeWorkspaceId?: string, settings?: any}} Account
 */

import { onWorkspaceReset } from './lifecycle.js';

export const DEFAULT_WS_NAME = 'TESSEL';
export const DEFAULT_APP_VERSION = '0.1.73';
export const DEFAULT_PARTICIPANT = '참석자';

const state = {
  jwt: '',
  orgId: '',
  wsName: DEFAULT_WS_NAME,
  name: '',
  email: '',
  /** @type {string|null} */
  userId: null,
  /** @type {Workspace[]} */
  workspaces: [],
  dmUnread: 0,
  launcherOnline: false,
  /** @type {string|null} */
  launcherVersion: null,
  appVersion: DEFAULT_APP_VERSION,
};

export const getJwt = () => state.jwt;
export const getOrgId = () => state.orgId;
export const getWsName = () => state.wsName;
export const getProfileName = () => state.name;
export const getProfileEmail = () => state.email;
export const getUserId = () => state.userId;
export const getWorkspaces = () => state.workspaces;
export const getDmUnread = () => state.dmUnread;
export const getAppVersion = () => state.appVersion;
export const getLauncher = () => ({ online: state.launcherOnline, version: state.launcherVersion });
export const hasSession = () => state.jwt !== '' && state.orgId !== '';

/** The name for recordings and the like: profile name, else email, else the participant default. */
export function getName() {
  return state.name || state.email || DEFAULT_PARTICIPANT;
}

/** The session holder other modules are configured with. */
export const sessionHolder = Object.freeze({ getJwt, getOrgId, getName });

/** @returns {Workspace|undefined} the entry of the current workspace */
export function currentWorkspace() {
  return state.workspaces.find((w) => w.id === state.orgId);
}

/** @param {Workspace|undefined} ws */
export function isManagerOf(ws) {
  return !!ws && (ws.role === 'owner' || ws.role === 'admin');
}

/** Whether the user manages the current workspace. */
export function isManager() {
  return isManagerOf(currentWorkspace());
}

/** @param {string} jwt */
export function setJwt(jwt) {
  state.jwt = jwt;
}
/** @param {string} id */
export function setOrgId(id) {
  state.orgId = id;
}
/** @param {string} name */
export function setWsName(name) {
  state.wsName = name || DEFAULT_WS_NAME;
}
/** @param {string} name @param {string} email */
export function setProfile(name, email) {
  state.name = typeof name === 'string' ? name : '';
  state.email = typeof email === 'string' ? email : '';
}
/** @param {string|null} uid */
export function setUserId(uid) {
  state.userId = uid;
}
/** @param {unknown} list */
export function setWorkspaces(list) {
  state.workspaces = Array.isArray(list) ? /** @type {Workspace[]} */ (list.filter((w) => w && typeof w.id === 'string')) : [];
}
/** @param {number} n */
export function setDmUnread(n) {
  state.dmUnread = Number.isFinite(n) ? n : 0;
}
/** @param {boolean} online @param {string|null} version */
export function setLauncher(online, version) {
  state.launcherOnline = !!online;
  state.launcherVersion = online ? version : null;
}
/** @param {string} v */
export function setAppVersion(v) {
  if (v) state.appVersion = v;
}

/** Forgets the signed-in session (sign-out). */
export function resetSession() {
  state.jwt = '';
  state.orgId = '';
  state.wsName = DEFAULT_WS_NAME;
  state.name = '';
  state.email = '';
  state.userId = null;
  state.workspaces = [];
  state.dmUnread = 0;
  state.launcherOnline = false;
  state.launcherVersion = null;
}

const SUFFIX = /\s*의\s*(회사|워크스페이스|팀|조직)\s*$/u;

/**
 * A workspace name as shown: a trailing Korean possessive ending ("…의 회사", "…의 팀") is
 * dropped; a name that would be left empty is shown unchanged.
 * @param {string} name
 */
export function displayWorkspaceName(name) {
  if (typeof name !== 'string') return '';
  if (!SUFFIX.test(name)) return name;
  const stripped = name.replace(SUFFIX, '').trim();
  return stripped ? stripped : name;
}

// The live values of a workspace (unread count, launcher) go with it.
onWorkspaceReset(() => {
  state.dmUnread = 0;
  state.launcherOnline = false;
  state.launcherVersion = null;
});

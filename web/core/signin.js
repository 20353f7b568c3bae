// Sign-in completion, after any of the three sign-in commands: keep the session, learn the
// workspace list, and open the worker channel; the main frame appears when it opens.

import { invoke } from './bridge.js';
import { t, applyWorkspaceLang } from './i18n.js';
import { KEYS, readKey, writeKey } from './storage.js';
import { ACCOUNT_SCOPE, cacheClear, cacheWrite } from './cache.js';
import { sessionStore } from './session-store.js';
import {
  currentWorkspace,
  setJwt,
  setOrgId,
  setProfile,
  setWorkspaces,
  setWsName,
  DEFAULT_WS_NAME,
} from './session.js';
import { applyAccountSettings } from './flags.js';
import { connect, detachChannel } from './channel.js';
import { signedIn } from './lifecycle.js';

export class SignInError extends Error {
  /** @param {'no_token'|'no_workspace'|'store'|'worker_token'} code @param {string} message @param {unknown} [cause] */
  constructor(code, message, cause) {
    super(message, { cause });
    this.name = 'SignInError';
    this.code = code;
  }
}

/** @param {unknown} v */
const str = (v) => (typeof v === 'string' ? v : '');

/**
 * @param {import('./session.js').SignInResult} result
 * @param {(text: string) => void} showMessage the login screen's message line
 */
export async function completeSignIn(result, showMessage) {
  const jwt = str(result && result.jwt);
  const orgId = str(result && result.orgId);
  if (!jwt) throw new SignInError('no_token', t('errNoSessionToken'));
  if (!orgId) {
    showMessage(t('errNoWorkspace'));
    throw new SignInError('no_workspace', t('errNoWorkspace'));
  }
  const email = str(result.email);
  const name = str(result.name);
  const stored = (readKey(KEYS.email) || '').toLowerCase();
  if (stored && email && stored !== email.toLowerCase()) cacheClear();

  // A channel of an earlier session (left open behind a failure screen) must not reconnect.
  detachChannel();
  setOrgId(orgId);
  setJwt(jwt);
  setWsName(str(result.wsName) || DEFAULT_WS_NAME);
  setProfile(name, email);

  writeKey(KEYS.org, orgId);
  try {
    await sessionStore.save(jwt);
  } catch (err) {
    throw new SignInError('store', String(/** @type {Error} */ (err).message || err), err);
  }
  writeKey(KEYS.ws, str(result.wsName) || DEFAULT_WS_NAME);
  writeKey(KEYS.name, name);
  writeKey(KEYS.email, email);

  try {
    const acct = await invoke('get_account', { jwt });
    const list = acct && Array.isArray(acct.workspaces) ? acct.workspaces : [];
    setWorkspaces(list);
    cacheWrite(ACCOUNT_SCOPE, 'workspaces', list);
    applyAccountSettings(acct && acct.settings);
  } catch {
    setWorkspaces([]);
  }
  applyWorkspaceLang(currentWorkspace(), false);
  signedIn({ restored: false, moved: false });

  let token;
  try {
    token = await invoke('get_worker_token', { jwt, orgId });
  } catch (err) {
    throw new SignInError('worker_token', String(err), err);
  }
  connect(String(token), false);
}

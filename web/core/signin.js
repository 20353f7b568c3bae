// Sign-in completion, after any of the three sign-in commands: keep the session, learn the
// workspace list, and open the worker channel; the main frame appears when it opens. A sign-in
// that fails part-way leaves the session stored before it as it was.

import { invoke } from './bridge.js';
import { t, applyWorkspaceLang } from './i18n.js';
import { KEYS, readKey, writeKey, removeKey } from './storage.js';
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
  resetSession,
} from './session.js';
import { applyAccountSettings } from './flags.js';
import { connect, detachChannel } from './channel.js';
import { signedIn, signedOut } from './lifecycle.js';
import { failureSentence, isSessionRejected, storageReason } from './failures.js';

/** A failed sign-in completion; its message is the sentence for the login screen. */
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

/** The stored keys a sign-in writes, and what they held before it. */
const STORED_KEYS = [KEYS.org, KEYS.ws, KEYS.name, KEYS.email];

/** Completions run one after another: a second sign-in waits for the first to end, then wins. */
let queue = Promise.resolve();

/**
 * All or nothing: the session token is saved first and only then the workspace and profile keys;
 * when the save fails nothing that was stored before is touched (the earlier session still
 * restores). When the service then refuses the new session (its worker token is answered 401 or
 * 403), what this attempt stored goes and the earlier session is put back.
 * @param {import('./session.js').SignInResult} result
 * @param {(text: string) => void} showMessage the login screen's message line
 * @returns {Promise<void>}
 */
export function completeSignIn(result, showMessage) {
  const run = queue.then(() => complete(result, showMessage));
  queue = run.catch(() => {});
  return run;
}

/** @param {import('./session.js').SignInResult} result @param {(text: string) => void} showMessage */
async function complete(result, showMessage) {
  const jwt = str(result && result.jwt);
  const orgId = str(result && result.orgId);
  if (!jwt) throw new SignInError('no_token', t('errNoSessionToken'));
  if (!orgId) {
    showMessage(t('errNoWorkspace'));
    throw new SignInError('no_workspace', t('errNoWorkspace'));
  }
  const email = str(result.email);
  const name = str(result.name);

  // What to put back if the service refuses the new session: the stored token (none when it
  // cannot be read) and the keys beside it.
  let previous = null;
  try {
    previous = await sessionStore.read();
  } catch {
    previous = null;
  }
  const before = STORED_KEYS.map((k) => [k, readKey(k)]);

  try {
    await sessionStore.save(jwt);
  } catch (err) {
    // The credentials were right: the secure storage refused the session, and says why.
    throw new SignInError('store', t('errSecureStoreWrite', { reason: storageReason(err) }), err);
  }

  const stored = (readKey(KEYS.email) || '').toLowerCase();
  if (stored && email && stored !== email.toLowerCase()) cacheClear();
  // A channel of an earlier session (left open behind a failure screen) must not reconnect.
  detachChannel();
  setOrgId(orgId);
  setJwt(jwt);
  setWsName(str(result.wsName) || DEFAULT_WS_NAME);
  setProfile(name, email);
  writeKey(KEYS.org, orgId);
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
    if (isSessionRejected(err)) await putBack(previous, before);
    throw new SignInError('worker_token', failureSentence(err), err);
  }
  connect(String(token), false);
}

/**
 * The service refused the session just stored: it goes, and the one before (if any) comes back
 * with its keys; the page forgets the refused session.
 * @param {string|null} previous @param {[string, string|null][]} before
 */
async function putBack(previous, before) {
  for (const [k, v] of before) {
    if (v === null) removeKey(k);
    else writeKey(k, v);
  }
  resetSession();
  signedOut();
  if (previous) {
    try {
      await sessionStore.save(previous);
      return;
    } catch {
      /* the refused token must not stay: it is removed below */
    }
  }
  await sessionStore.clear();
}

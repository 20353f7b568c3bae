// The page's start: language and font scale at once, then the boot sequence — resume a stored
// session (drawing the frame from local storage and the cache before any answer arrives, then
// refreshing), or show the login screen.

import { invoke } from './bridge.js';
import { holdDesktopLanguage, readAppVersion, releaseDesktopLanguage } from './shell.js';
import { KEYS, readKey, writeKey } from './storage.js';
import { ACCOUNT_SCOPE, cacheRead, cacheWrite } from './cache.js';
import { applyLang, applyWorkspaceLang, detectLang, isLang, t } from './i18n.js';
import { sessionStore } from './session-store.js';
import {
  DEFAULT_WS_NAME,
  currentWorkspace,
  getJwt,
  getOrgId,
  setAppVersion,
  setJwt,
  setOrgId,
  setProfile,
  setWorkspaces,
  setWsName,
  getWorkspaces,
  getWsName,
  displayWorkspaceName,
} from './session.js';
import { applyAccountSettings } from './flags.js';
import { parseFontScale } from './settings-logic.js';
import { configureChannel, connect, startOffline } from './channel.js';
import { signedIn } from './lifecycle.js';
import { isNotMember, isSessionRejected, storageReason } from './failures.js';
import { askInSession, leaveLostWorkspace } from './workspace.js';
import { showToast } from './toast.js';
import { endSession } from './signout.js';
import { installOfflineBanner } from './offline.js';
import { renderMainFrame } from './frame.js';
import { showLoginScreen } from './login.js';

/** The language at start: a stored valid choice, else the browser's locale. */
export function startLanguage() {
  const stored = readKey(KEYS.lang);
  const code = isLang(stored) ? stored : detectLang(typeof navigator !== 'undefined' ? navigator.language : '');
  applyLang(code);
}

/** The font scale at start: the stored scale, or 1 when absent or not a number. */
export function startFontScale() {
  document.documentElement.style.setProperty('--font-scale', String(parseFontScale(readKey(KEYS.font))));
}

function askNotificationPermission() {
  try {
    if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
      Promise.resolve(Notification.requestPermission()).catch(() => {});
    }
  } catch {
    /* ignored */
  }
}

/** @param {unknown} v */
const str = (v) => (typeof v === 'string' ? v : '');

export async function bootSequence() {
  askNotificationPermission();
  const version = await readAppVersion();
  if (version) setAppVersion(version);

  let token;
  try {
    token = await sessionStore.read();
  } catch (err) {
    // The secure storage failed, not the connection: say so, with the system's reason.
    showLoginScreen(t('errSecureStoreRead', { reason: storageReason(err) }));
    return;
  }
  const storedOrg = readKey(KEYS.org);
  if (!token || !storedOrg) {
    showLoginScreen();
    return;
  }

  // Draw at once from what is kept locally.
  setJwt(token);
  setOrgId(storedOrg);
  setProfile(readKey(KEYS.name) || '', readKey(KEYS.email) || '');
  setWsName(readKey(KEYS.ws) || DEFAULT_WS_NAME);
  const cached = cacheRead(ACCOUNT_SCOPE, 'workspaces');
  setWorkspaces(Array.isArray(cached) ? cached : []);
  applyWorkspaceLang(currentWorkspace(), false);
  renderMainFrame();

  let workerToken;
  try {
    workerToken = await invoke('get_worker_token', { jwt: token, orgId: storedOrg });
  } catch (err) {
    if (getJwt() !== token || getOrgId() !== storedOrg) return;
    // Only the service refusing the session ends it; a workspace the user was removed from gives
    // way to one still theirs; an outage keeps the frame and the stored session, and the channel
    // keeps trying.
    if (isNotMember(err)) {
      signedIn({ restored: true, moved: true });
      await leaveLostWorkspace(storedOrg);
    } else if (isSessionRejected(err)) await endSession();
    else startOffline(err, false);
    return;
  }
  // The user may have switched workspace or signed out while the token was awaited.
  if (getJwt() !== token || getOrgId() !== storedOrg) return;

  let moved = false;
  try {
    const acct = await invoke('get_account', { jwt: token });
    if (getJwt() !== token || getOrgId() !== storedOrg) return;
    setProfile(str(acct && acct.name), str(acct && acct.email));
    setWsName(str(acct && acct.wsName) || DEFAULT_WS_NAME);
    const list = acct && Array.isArray(acct.workspaces) ? acct.workspaces : [];
    setWorkspaces(list);
    cacheWrite(ACCOUNT_SCOPE, 'workspaces', list);
    const ws = getWorkspaces();
    if (ws.length > 0 && !ws.some((w) => w.id === storedOrg)) {
      const next = str(acct.activeWorkspaceId) || ws[0].id;
      setOrgId(next);
      writeKey(KEYS.org, next);
      moved = true;
    }
    writeKey(KEYS.email, str(acct && acct.email));
    writeKey(KEYS.name, str(acct && acct.name));
    writeKey(KEYS.ws, str(acct && acct.wsName) || DEFAULT_WS_NAME);
    applyAccountSettings(acct && acct.settings);
  } catch {
    // A switch or sign-out while the account was awaited owns the channel now.
    if (getJwt() !== token || getOrgId() !== storedOrg) return;
    /* otherwise the cached profile and list stay in use */
  }

  applyWorkspaceLang(currentWorkspace(), true);
  // The account name, the empty-state text and the switcher are drawn again; a move to another
  // workspace is taken up by those who keep state of one.
  signedIn({ restored: true, moved });
  if (!moved) {
    connect(String(workerToken), true);
    return;
  }
  // The token in hand is for the workspace left behind: the channel opens with one for the new.
  const entry = currentWorkspace();
  showToast(t('wsMovedNote', { name: entry ? displayWorkspaceName(entry.name) : getWsName() }));
  const fresh = await askInSession('get_worker_token', { jwt: token, orgId: getOrgId() }, false);
  if (fresh !== undefined) connect(String(fresh), true);
}

/**
 * How long after the start's last step the desktop hears the language: long enough for what the
 * start drew to reach the screen first, as a paint has to pass through the window's thread too.
 */
export const DESKTOP_LANGUAGE_DELAY_MS = 2000;

/** Runs once when the page's script is evaluated. */
export function moduleStart() {
  // The desktop learns the language once the start has drawn its screen and made its requests:
  // its spelling dictionary may hold the window's thread for seconds.
  const hold = holdDesktopLanguage();
  startLanguage();
  startFontScale();
  configureChannel({
    onFirstOpen: () => renderMainFrame(),
    onRejected: (failure) => (isNotMember(failure) ? leaveLostWorkspace(getOrgId()) : endSession()),
  });
  installOfflineBanner();
  return bootSequence().finally(() => setTimeout(() => releaseDesktopLanguage(hold), DESKTOP_LANGUAGE_DELAY_MS));
}

// The update prompt: asks the native side whether a newer version exists, installs it quietly
// when the user is not busy, and otherwise leaves it to the settings page's update row; a copy
// that cannot replace itself gets the reinstall guide instead. Checks run at start, every 30
// minutes, on a window focus at most once per 10 minutes, and when the worker announces an
// update.

import { invoke } from './bridge.js';
import { CHECK_EVERY_MS, focusCheckDue, isBusy, isPackageManagedFailure, isReinstallFailure } from './settings-logic.js';
import { KEYS, readKey, removeKey, writeKey } from './storage.js';
import { readAppVersion } from './shell.js';
import { showToast } from './toast.js';
import { t } from './i18n.js';

/** The version an installation was started for, kept across the relaunch for the "updated" note. */
const PENDING_KEY = KEYS.updatePending;
/** How often the page asks how an installation is going. */
export const PROGRESS_EVERY_MS = 500;

const state = {
  /** @type {string|null} the version `check_update` answered; never withdrawn in this run */
  available: null,
  needsReinstall: false,
  /** Set when the native side answers that the system's package manager updates this copy. */
  packageManaged: false,
  installing: false,
  /** Set when an install the user asked for did not happen; cleared by the next attempt. */
  failed: false,
  /** @type {import('./settings-logic.js').InstallProgress|null} what `update_progress` last said */
  progress: null,
};

/** @type {ReturnType<typeof setInterval>|null} */
let progressTimer = null;

/** Asks the native side how the installation goes until it answers (or the process ends). */
function watchProgress() {
  const ask = () => {
    invoke('update_progress')
      .then((p) => {
        if (!state.installing) return;
        const next = p && typeof p === 'object' && typeof p.stage === 'string' ? p : null;
        if (JSON.stringify(next) === JSON.stringify(state.progress)) return;
        state.progress = next;
        changed();
      })
      .catch(() => {});
  };
  if (progressTimer) clearInterval(progressTimer);
  progressTimer = setInterval(ask, PROGRESS_EVERY_MS);
  ask();
}

function stopProgress() {
  if (progressTimer) clearInterval(progressTimer);
  progressTimer = null;
  state.progress = null;
}

/** @type {() => boolean} */
let designStreaming = () => false;

/** @type {Set<() => void>} */
const listeners = new Set();

/** @type {Promise<void>|null} */
let checking = null;
let checkAgain = false;

/** @type {number|null} */
let lastFocusCheck = null;
/** @type {ReturnType<typeof setInterval>|null} */
let timer = null;
/** @type {(() => void)|null} */
let focusHandler = null;

/** A copy of the prompt's state. */
export function updateState() {
  return { ...state };
}

/** Called after each change of the prompt's state. @param {() => void} fn */
export function onUpdateChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function changed() {
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch (err) {
      console.warn('[autoUpdate] listener failed', err);
    }
  }
}

/**
 * Registers the busy predicate of the organisation-design chat (`isOnboardingStreaming`): while
 * it answers true, a found update is not installed by itself.
 * @param {() => boolean} fn
 */
export function setOnboardingStreaming(fn) {
  designStreaming = typeof fn === 'function' ? fn : () => false;
}

/** Whether the user is busy: typed text in the composer, or a streaming design chat. */
export function isUserBusy() {
  const inp = /** @type {HTMLTextAreaElement|null} */ (typeof document !== 'undefined' ? document.getElementById('inp') : null);
  let streaming = false;
  try {
    streaming = designStreaming() === true;
  } catch {
    streaming = false;
  }
  return isBusy(inp ? inp.value : null, streaming);
}

/**
 * Installs the available update. The native side ends this process after a successful
 * installation; an answer therefore means nothing was installed.
 * @param {{byUser?: boolean}} [opts]  byUser: the user pressed the update row
 */
export async function installUpdate(opts = {}) {
  if (state.installing) return;
  state.installing = true;
  state.failed = false;
  changed();
  // A successful installation ends this process: the relaunched page finds the version here.
  if (state.available) writeKey(PENDING_KEY, state.available);
  watchProgress();
  let failedForUser = false;
  try {
    await invoke('install_update');
    // Answered without ending the process: there was nothing newer to install after all.
    failedForUser = opts.byUser === true;
  } catch (err) {
    if (isPackageManagedFailure(err)) {
      markPackageManaged();
    } else if (isReinstallFailure(err)) {
      state.needsReinstall = true;
    } else {
      console.error('[install_update] 실패', err);
      failedForUser = opts.byUser === true;
    }
  } finally {
    removeKey(PENDING_KEY);
    stopProgress();
    state.installing = false;
    state.failed = failedForUser;
    changed();
  }
}

/**
 * After the relaunch of an installation: a short note that the app now runs the version it
 * installed. An installation that did not end in this version leaves no note.
 */
export async function announceUpdate() {
  const pending = readKey(PENDING_KEY);
  if (!pending) return;
  removeKey(PENDING_KEY);
  const running = await readAppVersion();
  if (running && running === pending) showToast(t('updatedTo', { v: running }));
}

function markPackageManaged() {
  if (state.packageManaged) return;
  state.packageManaged = true;
  console.info('[autoUpdate] updates come from the package manager');
  changed();
}

async function runCheck() {
  try {
    const version = await invoke('check_update');
    if (typeof version !== 'string' || version === '') return;
    if (version !== state.available) {
      state.available = version;
      changed();
    }
    if (state.needsReinstall || state.installing || isUserBusy()) return;
    await installUpdate();
  } catch (err) {
    if (isPackageManagedFailure(err)) markPackageManaged();
    else console.error('[autoUpdate] 업데이트 확인/설치 실패', err);
  }
}

/**
 * One update check. A check asked for while one runs is run once more after it, so a trigger
 * never goes unanswered and checks never overlap.
 * @returns {Promise<void>}
 */
export function checkForUpdate() {
  if (checking) {
    checkAgain = true;
    return checking;
  }
  checking = (async () => {
    try {
      do {
        checkAgain = false;
        await runCheck();
      } while (checkAgain);
    } finally {
      checking = null;
    }
  })();
  return checking;
}

/** The focus trigger: checks on the first focus and then at most once per 10 minutes. */
export function onWindowFocus() {
  const now = Date.now();
  if (!focusCheckDue(lastFocusCheck, now)) return;
  lastFocusCheck = now;
  checkForUpdate();
}

/** Starts the checks: one now, one every 30 minutes, and the focus trigger. Idempotent. */
export function startUpdateChecks() {
  if (timer) return;
  timer = setInterval(() => checkForUpdate(), CHECK_EVERY_MS);
  focusHandler = onWindowFocus;
  if (typeof window !== 'undefined') window.addEventListener('focus', focusHandler);
  announceUpdate();
  checkForUpdate();
}

/** Stops the checks and forgets the prompt's state (tests). */
export function resetUpdatePrompt() {
  if (timer) clearInterval(timer);
  timer = null;
  if (focusHandler && typeof window !== 'undefined') window.removeEventListener('focus', focusHandler);
  focusHandler = null;
  lastFocusCheck = null;
  checking = null;
  checkAgain = false;
  stopProgress();
  Object.assign(state, { available: null, needsReinstall: false, packageManaged: false, installing: false, failed: false, progress: null });
  designStreaming = () => false;
}

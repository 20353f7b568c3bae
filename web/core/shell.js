// The web-view shell's own operations that the page uses: window title, application version,
// bringing the window to the front, and where the peers are. Failures are ignored by design:
// a title that cannot be set or a window that cannot be raised is not worth reporting.

import { appInfo, setTitle, showWindow as raise } from './bridge.js';

/** @param {string} title */
export function setWindowTitle(title) {
  try {
    setTitle(title).catch(() => {});
  } catch {
    /* ignored */
  }
}

/** @returns {Promise<string|null>} the application version the shell reports, or null */
export async function readAppVersion() {
  try {
    const v = appInfo().version;
    return typeof v === 'string' && v ? v : null;
  } catch {
    return null;
  }
}

/** @returns {string|null} the platform the shell runs on ("linux", "mac"), or null when it does not say */
export function shellPlatform() {
  try {
    const p = appInfo().platform;
    return typeof p === 'string' && p ? p : null;
  } catch {
    return null;
  }
}

/** Shows, un-minimises and focuses the window; failures are ignored. */
export function showWindow() {
  try {
    raise().catch(() => {});
  } catch {
    /* ignored */
  }
}

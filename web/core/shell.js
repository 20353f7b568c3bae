// The web-view shell's own operations that the page uses: window title, application version,
// and bringing the window to the front. Every one of them may be missing (a plain browser);
// failures are ignored by design.

/** @returns {any} */
function shell() {
  return /** @type {any} */ (globalThis).tesselShell || null;
}

/** @param {string} title */
export function setWindowTitle(title) {
  try {
    const s = shell();
    if (s && typeof s.setTitle === 'function') {
      Promise.resolve(s.setTitle(title)).catch(() => {});
    }
  } catch {
    /* a title that cannot be set is not worth reporting */
  }
  if (typeof document !== 'undefined') document.title = title;
}

/** @returns {Promise<string|null>} the application version the shell reports, or null */
export async function readAppVersion() {
  try {
    const s = shell();
    const v = s && s.app ? await s.app.version : null;
    return typeof v === 'string' && v ? v : null;
  } catch {
    return null;
  }
}

/** Shows, un-minimises and focuses the window; failures are ignored. */
export function showWindow() {
  try {
    const s = shell();
    if (s && typeof s.showWindow === 'function') {
      Promise.resolve(s.showWindow()).catch(() => {});
    }
  } catch {
    /* ignored */
  }
}

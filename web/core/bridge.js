// The page's one way to native code. The shell defines `globalThis.tesselShell` before any
// page script runs (in the app through the web view's message handler, under
// `tessel-cli serve` through the server's bridge endpoint); this module wraps it.

/**
 * A command's answer as the shell sends it.
 * @typedef {{ ok: true, value: any } | { ok: false, error: string }} Envelope
 */

/**
 * What the shell gives the page.
 * @typedef {object} TesselShell
 * @property {(cmd: string, args: object) => Promise<Envelope>} invoke  never rejects
 * @property {{ name: string, version: string }} app
 * @property {(title: string) => Promise<Envelope>} setTitle
 * @property {() => Promise<Envelope>} showWindow  shows, un-minimises and focuses the window
 */

/** @returns {TesselShell | undefined} */
function shell() {
  return /** @type {any} */ (globalThis).tesselShell;
}

/** @param {Envelope | undefined} envelope */
function unwrap(envelope) {
  if (envelope && envelope.ok === true) return envelope.value;
  const error = envelope && typeof envelope.error === 'string' ? envelope.error : 'bridge answer is malformed';
  return Promise.reject(error);
}

/**
 * Invokes a native command.
 * @param {string} cmd  the command's name, e.g. "get_account"
 * @param {object} [args]  its arguments, keyed by their lower camel-case names
 * @returns {Promise<any>} the command's JSON value; rejects with the failure text itself
 *   (a plain string, never an Error), e.g. "Command nope not found"
 */
export function invoke(cmd, args = {}) {
  const s = shell();
  if (!s) return Promise.reject('bridge is not available');
  return s.invoke(cmd, args).then(unwrap);
}

/** @returns {{ name: string, version: string }} the application's name and version */
export function appInfo() {
  const s = shell();
  return s ? { name: s.app.name, version: s.app.version, platform: s.app.platform ?? '' } : { name: '', version: '', platform: '' };
}

/**
 * Sets the window's title (a browser tab's title under the test server).
 * @param {string} title
 * @returns {Promise<void>}
 */
export function setTitle(title) {
  const s = shell();
  return s ? s.setTitle(String(title)).then(unwrap) : Promise.resolve();
}

/**
 * Brings the window forward: shown, un-minimised and focused (after a notification click).
 * @returns {Promise<void>}
 */
export function showWindow() {
  const s = shell();
  return s ? s.showWindow().then(unwrap) : Promise.resolve();
}

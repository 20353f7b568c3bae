// Where the page's peers are. The shell tells the page through `tesselShell.config`
// ({serviceOrigin, workerOrigin}); a page outside the shell (tests) may call `setConfig`.
// Nothing else in the page knows an origin.

/** @typedef {{serviceOrigin: string, workerOrigin: string}} PageConfig */

/** @type {PageConfig|null} */
let override = null;

/** @param {Partial<PageConfig>|null} cfg */
export function setConfig(cfg) {
  override = cfg ? { serviceOrigin: cfg.serviceOrigin || '', workerOrigin: cfg.workerOrigin || '' } : null;
}

/** @returns {PageConfig} */
function current() {
  if (override) return override;
  const shell = /** @type {any} */ (globalThis).tesselShell;
  const cfg = shell && shell.config ? shell.config : {};
  return {
    serviceOrigin: typeof cfg.serviceOrigin === 'string' ? cfg.serviceOrigin : '',
    workerOrigin: typeof cfg.workerOrigin === 'string' ? cfg.workerOrigin : '',
  };
}

/** @param {string} origin */
function trimSlash(origin) {
  return origin.replace(/\/+$/, '');
}

/** The service origin, without a trailing slash. */
export function serviceOrigin() {
  return trimSlash(current().serviceOrigin);
}

/** The worker's WebSocket origin (wss:, or ws: in the demo build). */
export function workerOrigin() {
  return trimSlash(current().workerOrigin);
}

/** The worker's HTTP origin: the WebSocket origin with its http(s) scheme. */
export function workerHttpOrigin() {
  return workerOrigin().replace(/^wss:/i, 'https:').replace(/^ws:/i, 'http:');
}

// Where the page's peers are, and the deployment's constants it shares with them. The shell
// tells the page through `tesselShell.config` ({serviceOrigin, workerOrigin, envelopeLabels});
// a page outside the shell (tests) may call `setConfig`. Nothing else in the page knows an origin.

/** @typedef {{offer: string, credential: string, safety: string}} EnvelopeLabels */
/** @typedef {{serviceOrigin: string, workerOrigin: string, envelopeLabels?: EnvelopeLabels}} PageConfig */

/** @type {PageConfig|null} */
let override = null;

/** @param {Partial<PageConfig>|null} cfg */
export function setConfig(cfg) {
  override = cfg
    ? { serviceOrigin: cfg.serviceOrigin || '', workerOrigin: cfg.workerOrigin || '', envelopeLabels: cfg.envelopeLabels }
    : null;
}

/** @returns {PageConfig} */
function current() {
  if (override) return override;
  const shell = /** @type {any} */ (globalThis).tesselShell;
  const cfg = shell && shell.config ? shell.config : {};
  return {
    serviceOrigin: typeof cfg.serviceOrigin === 'string' ? cfg.serviceOrigin : '',
    workerOrigin: typeof cfg.workerOrigin === 'string' ? cfg.workerOrigin : '',
    envelopeLabels: cfg.envelopeLabels,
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

/**
 * The credential envelope's three domain labels, or null when the shell gave none (or an empty
 * one): the page then cannot seal for a launcher.
 * @returns {EnvelopeLabels|null}
 */
export function envelopeLabels() {
  const l = /** @type {any} */ (current().envelopeLabels);
  if (!l || typeof l !== 'object') return null;
  const { offer, credential, safety } = l;
  return [offer, credential, safety].every((v) => typeof v === 'string' && v !== '') ? { offer, credential, safety } : null;
}

// The direct-message screen's calls to the service: the session token as a bearer, the workspace
// in `X-Workspace-Id`, JSON bodies. A network failure or a non-success status is a failure; the
// answers are otherwise not checked here.

/** @typedef {{apiBase: () => string, getJwt: () => string, getWorkspaceId: () => string}} DmConfig */

/** @type {DmConfig} */
let cfg = { apiBase: () => '', getJwt: () => '', getWorkspaceId: () => '' };

/** @param {DmConfig} c */
export function configureDmApi(c) {
  cfg = c;
}

export const apiConfig = () => cfg;

/** The headers of every call. */
export function dmHeaders() {
  return { Authorization: `Bearer ${cfg.getJwt()}`, 'X-Workspace-Id': cfg.getWorkspaceId() };
}

/**
 * @typedef {{ok: boolean, status: number, body: any}} DmAnswer
 */

/**
 * One call. `body` is sent as JSON, or as it is when it is a FormData.
 * @param {string} method @param {string} path @param {any} [body]
 * @returns {Promise<DmAnswer>}
 */
export async function dmCall(method, path, body) {
  /** @type {Record<string, string>} */
  const headers = dmHeaders();
  /** @type {BodyInit|undefined} */
  let payload;
  if (body !== undefined) {
    if (typeof FormData !== 'undefined' && body instanceof FormData) payload = body;
    else {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(body);
    }
  }
  let res;
  try {
    res = await fetch(`${cfg.apiBase()}${path}`, { method, headers, body: payload });
  } catch {
    return { ok: false, status: 0, body: null };
  }
  let parsed = null;
  try {
    parsed = await res.json();
  } catch {
    parsed = null;
  }
  return { ok: res.ok, status: res.status, body: parsed };
}

/**
 * The bytes of a service path, or null on any failure.
 * @param {string} path @returns {Promise<Blob|null>}
 */
export async function dmBytes(path) {
  try {
    const res = await fetch(`${cfg.apiBase()}${path}`, { headers: dmHeaders() });
    if (!res.ok) return null;
    return await res.blob();
  } catch {
    return null;
  }
}

/** @param {string} v */
export const q = (v) => encodeURIComponent(v);

/** The unread count: a non-negative integer, 0 without a session or on failure. */
export async function fetchUnread() {
  if (!cfg.getJwt() || !cfg.getWorkspaceId()) return 0;
  const a = await dmCall('GET', '/api/dm/unread');
  if (!a.ok || !a.body) return 0;
  const n = Number(a.body.unread);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

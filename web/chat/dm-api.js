// The direct-message screen's calls to the service: the session token as a bearer, the workspace
// in `X-Workspace-Id`, JSON bodies. A network failure or a non-success status is a failure; the
// answers are otherwise not checked here.

import { serviceOrigin } from '../core/config.js';
import { workspaceHeaders } from '../core/http.js';
import { getJwt, getOrgId } from '../core/session.js';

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
  const headers = workspaceHeaders();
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
    res = await fetch(`${serviceOrigin()}${path}`, { method, headers, body: payload });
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
    const res = await fetch(`${serviceOrigin()}${path}`, { headers: workspaceHeaders() });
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
  if (!getJwt() || !getOrgId()) return 0;
  const a = await dmCall('GET', '/api/dm/unread');
  if (!a.ok || !a.body) return 0;
  const n = Number(a.body.unread);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

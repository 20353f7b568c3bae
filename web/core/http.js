// The page's own HTTP helper for service calls scoped to the current workspace.

import { serviceOrigin } from './config.js';
import { getJwt, getOrgId } from './session.js';

/**
 * Requests the service origin + path, with `ws=<current workspace>` added to the query, the
 * bearer session token and a JSON content type. Returns the raw response; callers check status.
 * `scope` names another token and workspace (work that outlives a switch, such as a recording
 * that is ended afterwards).
 * @param {string} path
 * @param {RequestInit} [options]
 * @param {{jwt: string, orgId: string}} [scope]
 * @returns {Promise<Response>}
 */
export function apiFetch(path, options = {}, scope = { jwt: getJwt(), orgId: getOrgId() }) {
  const sep = path.includes('?') ? '&' : '?';
  const url = `${serviceOrigin()}${path}${sep}ws=${encodeURIComponent(scope.orgId)}`;
  const headers = new Headers(options.headers || {});
  headers.set('Authorization', `Bearer ${scope.jwt}`);
  headers.set('Content-Type', 'application/json');
  return fetch(url, { ...options, headers });
}

/** Headers for the service calls that name the workspace in a header. */
export function workspaceHeaders() {
  return { Authorization: `Bearer ${getJwt()}`, 'X-Workspace-Id': getOrgId() };
}

// The connector and data-grant commands as the dialogs use them. A relayed command answers
// {status, body}; a command that fails counts as status 0 with an empty body. Failures are
// logged with the command's name and failure text only, never its arguments (they may carry
// sealed or typed values).

import { invoke } from '../../core/bridge.js';
import { getJwt, getOrgId } from '../../core/session.js';
import { liveRequests, normaliseCatalog, normaliseMembers, normaliseRequests, normaliseRows } from './logic.js';

/** @typedef {{status: number, body: any}} Relayed */

/** @param {string} orgId */
const scope = (orgId) => ({ jwt: getJwt(), orgId: orgId || getOrgId() });

/**
 * A relayed command; never rejects.
 * @param {string} cmd @param {string} orgId @param {Record<string, any>} [extra] @returns {Promise<Relayed>}
 */
export async function relay(cmd, orgId, extra = {}) {
  try {
    const v = await invoke(cmd, { ...scope(orgId), ...extra });
    const status = v && typeof v.status === 'number' ? v.status : 0;
    const body = v && v.body !== undefined && v.body !== null ? v.body : {};
    return { status, body };
  } catch (err) {
    console.warn('[deptApi]', cmd, String(err));
    return { status: 0, body: {} };
  }
}

/** The catalog's descriptors, or null when the command failed. @param {string} orgId */
export async function fetchCatalog(orgId) {
  try {
    return normaliseCatalog(await invoke('get_connector_catalog', scope(orgId)));
  } catch (err) {
    console.warn('[deptApi] getConnectorCatalog 실패:', String(err));
    return null;
  }
}

/** @param {string} orgId */
export async function fetchConnections(orgId) {
  try {
    const v = await invoke('get_connections', scope(orgId));
    return normaliseRows(v?.connections, ['connectorKey', 'connectionRef', 'status']);
  } catch (err) {
    console.warn('[deptApi] getConnections 실패:', String(err));
    return null;
  }
}

/** @param {string} orgId */
export async function fetchGrants(orgId) {
  try {
    const v = await invoke('get_db_grants', scope(orgId));
    return normaliseRows(v?.grants, ['connectionRef', 'deptId', 'connectorKey']);
  } catch (err) {
    console.warn('[deptApi] getDbGrants 실패:', String(err));
    return null;
  }
}

/**
 * Places or removes a grant; whether it worked.
 * @param {'place_db_grant'|'remove_db_grant'} cmd @param {string} orgId @param {string} connectionRef @param {string} deptId
 */
export async function changeGrant(cmd, orgId, connectionRef, deptId) {
  try {
    await invoke(cmd, { ...scope(orgId), connectionRef, deptId });
    return true;
  } catch (err) {
    console.warn('[deptApi]', cmd, String(err));
    return false;
  }
}

/** The delegated requests of the user that have not expired, or null on failure. @param {string} orgId */
export async function listRequests(orgId) {
  const r = await relay('connector_activation_requests', orgId);
  return r.status >= 200 && r.status < 300 ? liveRequests(normaliseRequests(r.body)) : null;
}

/** The members that can be asked, or null on failure. @param {string} orgId */
export async function listMembers(orgId) {
  const r = await relay('connector_activation_members', orgId);
  return r.status >= 200 && r.status < 300 ? normaliseMembers(r.body) : null;
}

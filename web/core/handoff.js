// The web hand-off: opens the service's web application, signed in, in the system browser. A
// one-time token stands in for the session so the token itself never travels in a URL.

import { invoke } from './bridge.js';
import { serviceOrigin } from './config.js';
import { getJwt, getOrgId } from './session.js';
import { getLang, t } from './i18n.js';
import { linkFailure } from './failures.js';
import { showFailureToast } from './toast.js';

/**
 * A one-time token for the workspace; rejects with "ott_unavailable" when none can be had.
 * @param {string} orgId @returns {Promise<string>}
 */
export async function requestOtt(orgId) {
  let res;
  try {
    res = await fetch(`${serviceOrigin()}/api/auth/ott`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${getJwt()}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ orgId }),
    });
  } catch {
    throw new Error('ott_unavailable');
  }
  if (!res.ok) throw new Error('ott_unavailable');
  let body;
  try {
    body = await res.json();
  } catch {
    throw new Error('ott_unavailable');
  }
  if (!body || typeof body !== 'object' || typeof body.ott !== 'string' || body.ott === '') {
    throw new Error('ott_unavailable');
  }
  return body.ott;
}

/**
 * @param {string} ott @param {string} ws @param {string} next
 * @param {Record<string,string>} [extra] keys appended after the standard four
 */
export function handoffUrl(ott, ws, next, extra = {}) {
  const q = new URLSearchParams();
  q.set('ott', ott);
  q.set('ws', ws);
  q.set('next', next);
  q.set('locale', getLang());
  for (const [k, v] of Object.entries(extra)) q.set(k, v);
  return `${serviceOrigin()}/api/auth/handoff?${q.toString()}`;
}

/**
 * Invokes open_external; a refusal (or a browser that would not start) is said in a toast,
 * with the refused host or the system's words as its detail.
 * @param {string} url
 */
export async function openExternal(url) {
  try {
    await invoke('open_external', { url });
  } catch (err) {
    showFailureToast(linkFailure(err, url));
  }
}

/**
 * Opens the web application at `next` for a workspace.
 * @param {string} [orgId] @param {string} [next]
 */
export async function openHandoff(orgId = getOrgId(), next = 'app') {
  let ott;
  try {
    ott = await requestOtt(orgId);
  } catch {
    window.alert(t('embedFailed'));
    return;
  }
  await openExternal(handoffUrl(ott, orgId, next));
}

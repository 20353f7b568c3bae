// The local response cache: stale-while-revalidate entries in local storage. Screens draw from a
// cached copy at once and replace it when the fresh answer arrives.
//
// Key: "fz_swr_" + version + ":" + scope + ":" + name. Scope is "acct" for account-wide data or
// a workspace id. Value: JSON {v, at, data}.

import { KEYS, readKey, writeKey, removeKey, removePrefix } from './storage.js';

export const CACHE_VERSION = 1;
export const CACHE_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;
export const CACHE_MAX_CHARS = 262144;
export const ACCOUNT_SCOPE = 'acct';

/** @param {string} scope @param {string} name */
export function cacheKey(scope, name) {
  return `${KEYS.swrPrefix}${CACHE_VERSION}:${scope}:${name}`;
}

/**
 * The cached data, or undefined. An expired entry is removed on this read.
 * @param {string} scope @param {string} name @param {number} [now]
 * @returns {any}
 */
export function cacheRead(scope, name, now = Date.now()) {
  if (!scope) return undefined;
  const key = cacheKey(scope, name);
  writeLater(key);
  const raw = readKey(key);
  if (raw === null) return undefined;
  let env;
  try {
    env = JSON.parse(raw);
  } catch {
    return undefined;
  }
  if (!env || typeof env !== 'object' || env.v !== CACHE_VERSION || typeof env.at !== 'number') {
    return undefined;
  }
  if (now - env.at > CACHE_MAX_AGE_MS) {
    removeKey(key);
    return undefined;
  }
  return env.data;
}

/**
 * Writes an entry unless its text would exceed the bound (an older entry then stays).
 * @param {string} scope @param {string} name @param {any} data @param {number} [now]
 * @returns {boolean} whether it was written
 */
export function cacheWrite(scope, name, data, now = Date.now()) {
  if (!scope) return false;
  later.delete(cacheKey(scope, name));
  let text;
  try {
    text = JSON.stringify({ v: CACHE_VERSION, at: now, data });
  } catch {
    return false;
  }
  if (typeof text !== 'string' || text.length > CACHE_MAX_CHARS) return false;
  return writeKey(cacheKey(scope, name), text);
}

/** Removes every cache entry, of every version and scope. */
export function cacheClear() {
  later.clear();
  removePrefix(KEYS.swrPrefix);
}

/**
 * Entries to write once the page is idle, by key: the newest data given for each. A read of the
 * key writes its entry first, a `cacheWrite` of it replaces it, and leaving the page writes them all.
 * @type {Map<string, { scope: string, name: string, data: any, now: number }>}
 */
const later = new Map();
let laterHandle = false;
let pageHideHooked = false;

/**
 * Writes an entry when the page is next idle rather than now: turning a large answer into text
 * and storing it is work the first paint of that answer need not wait for. `data` must not change
 * meanwhile.
 * @param {string} scope @param {string} name @param {any} data @param {number} [now]
 */
export function cacheWriteSoon(scope, name, data, now = Date.now()) {
  if (!scope) return;
  later.set(cacheKey(scope, name), { scope, name, data, now });
  if (laterHandle) return;
  laterHandle = true;
  const run = () => {
    laterHandle = false;
    writeLater();
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 250);
  if (!pageHideHooked && typeof addEventListener === 'function') {
    pageHideHooked = true;
    addEventListener('pagehide', () => writeLater());
  }
}

/** Writes the entry waiting for `key` now, or every waiting entry. @param {string} [key] */
function writeLater(key) {
  for (const k of key === undefined ? [...later.keys()] : [key]) {
    const w = later.get(k);
    if (w) cacheWrite(w.scope, w.name, w.data, w.now);  // which also takes it out of `later`
  }
}

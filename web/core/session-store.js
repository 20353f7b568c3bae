// The session store. The keychain (through the three session_secret_* commands) is the only place
// the page keeps its session token; local storage only remembers which backend holds it. Tokens
// that earlier versions left in plain local storage are moved into the keychain when found, and
// every plain copy is removed as soon as the keychain holds the session.

import { invoke } from './bridge.js';
import { KEYS, readKey, writeKey, removeKey } from './storage.js';

export class SecureSessionStoreError extends Error {
  /** @param {'read'|'write'} operation @param {unknown} cause */
  constructor(operation, cause) {
    super(`secure_session_${operation}_failed`, { cause });
    this.name = 'SecureSessionStoreError';
    /** @type {'read'|'write'} */
    this.operation = operation;
  }
}

function dropPlainCopies() {
  removeKey(KEYS.legacyJwt);
  removeKey(KEYS.legacyJwtFallback);
}

/** The keychain holds the session: no plain copy may stay beside it. */
function markKeychain() {
  dropPlainCopies();
  writeKey(KEYS.jwtBackend, 'keychain');
}

/**
 * Moves a plain-text token into the keychain, then drops the plain copies.
 * @param {string} value
 */
async function migrate(value) {
  try {
    await invoke('session_secret_set', { value });
  } catch (err) {
    throw new SecureSessionStoreError('write', err);
  }
  markKeychain();
  return value;
}

export const sessionStore = Object.freeze({
  /** @returns {Promise<string|null>} the stored session token, or null */
  async read() {
    let token;
    try {
      token = await invoke('session_secret_get');
    } catch (err) {
      throw new SecureSessionStoreError('read', err);
    }
    if (typeof token === 'string' && token !== '') {
      markKeychain();
      return token;
    }
    for (const key of [KEYS.legacyJwt, KEYS.legacyJwtFallback]) {
      const legacy = readKey(key);
      if (legacy) return migrate(legacy);
    }
    return null;
  },

  /** @param {string} token */
  async save(token) {
    try {
      await invoke('session_secret_set', { value: token });
    } catch (err) {
      throw new SecureSessionStoreError('write', err);
    }
    markKeychain();
  },

  async clear() {
    // Each removal stands alone so that one failure leaves the others done.
    dropPlainCopies();
    removeKey(KEYS.jwtBackend);
    try {
      await invoke('session_secret_delete');
    } catch (err) {
      console.warn('[sessionStore]', '키체인 항목 삭제 실패 — 평문 사본은 이미 제거했다', err);
    }
  },
});

import { bridge } from './env.js';
import { test, describe, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { sessionStore, SecureSessionStoreError } from '../../../web/core/session-store.js';

/** A keychain of one slot behind the fake bridge; `refuse` makes an operation fail. */
function keychain(initial = null) {
  const kc = { value: initial, refuse: new Set() };
  bridge.answers.session_secret_get = () => {
    if (kc.refuse.has('get')) throw 'keychain_read: locked';
    return kc.value;
  };
  bridge.answers.session_secret_set = ({ value }) => {
    if (kc.refuse.has('set')) throw 'keychain_write: denied';
    kc.value = value;
    return null;
  };
  bridge.answers.session_secret_delete = () => {
    if (kc.refuse.has('delete')) throw 'keychain_delete: denied';
    kc.value = null;
    return null;
  };
  return kc;
}

beforeEach(() => {
  bridge.reset();
  localStorage.clear();
});

describe('reading the session', () => {
  test('a stored token is returned and the backend remembered', async () => {
    keychain('jwt-1');
    assert.equal(await sessionStore.read(), 'jwt-1');
    assert.equal(localStorage.getItem('fz_jwt_backend'), 'keychain');
  });

  test('nothing stored and no plain copy reads as none', async () => {
    keychain(null);
    assert.equal(await sessionStore.read(), null);
    assert.equal(localStorage.getItem('fz_jwt_backend'), null);
  });

  for (const key of ['fz_jwt', 'fz_jwt_plaintext_fallback']) {
    test(`a plain-text token in ${key} moves into the keychain`, async () => {
      const kc = keychain(null);
      localStorage.setItem(key, 'legacy-jwt');
      assert.equal(await sessionStore.read(), 'legacy-jwt');
      assert.equal(kc.value, 'legacy-jwt');
      assert.equal(localStorage.getItem(key), null);
      assert.equal(localStorage.getItem('fz_jwt_backend'), 'keychain');
    });
  }

  test('fz_jwt is moved before the fallback key, and no plain copy stays', async () => {
    const kc = keychain(null);
    localStorage.setItem('fz_jwt', 'first');
    localStorage.setItem('fz_jwt_plaintext_fallback', 'second');
    assert.equal(await sessionStore.read(), 'first');
    assert.equal(kc.value, 'first');
    assert.deepEqual(Object.keys(localStorage), ['fz_jwt_backend']);
  });

  test('plain copies left beside a session the keychain holds are removed at start', async () => {
    const kc = keychain('kept-jwt');
    localStorage.setItem('fz_jwt', 'stale-1');
    localStorage.setItem('fz_jwt_plaintext_fallback', 'stale-2');
    localStorage.setItem('fz_org', 'ws-1');
    assert.equal(await sessionStore.read(), 'kept-jwt');
    assert.equal(kc.value, 'kept-jwt');
    assert.deepEqual(Object.keys(localStorage).sort(), ['fz_jwt_backend', 'fz_org']);
  });

  test('a keychain that cannot be read fails with the read error and touches nothing', async () => {
    const kc = keychain('kept');
    kc.refuse.add('get');
    localStorage.setItem('fz_jwt', 'legacy');
    await assert.rejects(sessionStore.read(), (err) => {
      assert.ok(err instanceof SecureSessionStoreError);
      assert.equal(err.operation, 'read');
      assert.equal(err.message, 'secure_session_read_failed');
      assert.equal(err.cause, 'keychain_read: locked');
      return true;
    });
    assert.equal(localStorage.getItem('fz_jwt'), 'legacy');
    assert.equal(kc.value, 'kept');
  });

  test('a plain copy the keychain refuses stays where it was', async () => {
    const kc = keychain(null);
    kc.refuse.add('set');
    localStorage.setItem('fz_jwt_plaintext_fallback', 'legacy');
    await assert.rejects(sessionStore.read(), (err) => err instanceof SecureSessionStoreError && err.operation === 'write' && err.message === 'secure_session_write_failed');
    assert.equal(localStorage.getItem('fz_jwt_plaintext_fallback'), 'legacy');
    assert.equal(localStorage.getItem('fz_jwt_backend'), null);
  });
});

describe('saving and clearing', () => {
  test('saving stores the token and drops plain copies', async () => {
    const kc = keychain(null);
    localStorage.setItem('fz_jwt', 'a');
    localStorage.setItem('fz_jwt_plaintext_fallback', 'b');
    await sessionStore.save('new-jwt');
    assert.equal(kc.value, 'new-jwt');
    assert.deepEqual(Object.keys(localStorage), ['fz_jwt_backend']);
  });

  test('a refused save fails with the write error and keeps the plain copies', async () => {
    const kc = keychain(null);
    kc.refuse.add('set');
    localStorage.setItem('fz_jwt', 'a');
    await assert.rejects(sessionStore.save('x'), (err) => err instanceof SecureSessionStoreError && err.operation === 'write');
    assert.equal(localStorage.getItem('fz_jwt'), 'a');
  });

  test('clearing removes the keys even when the keychain delete fails, with a warning only', async () => {
    const kc = keychain('jwt');
    kc.refuse.add('delete');
    for (const k of ['fz_jwt', 'fz_jwt_plaintext_fallback', 'fz_jwt_backend']) localStorage.setItem(k, 'v');
    localStorage.setItem('fz_lang', 'en');
    const warn = mock.method(console, 'warn', () => {});
    try {
      await sessionStore.clear();
    } finally {
      warn.mock.restore();
    }
    assert.deepEqual(Object.keys(localStorage), ['fz_lang']);
    assert.equal(warn.mock.callCount(), 1);
    assert.equal(warn.mock.calls[0].arguments[0], '[sessionStore]');
    assert.equal(warn.mock.calls[0].arguments[1], '키체인 항목 삭제 실패 — 평문 사본은 이미 제거했다');
  });
});

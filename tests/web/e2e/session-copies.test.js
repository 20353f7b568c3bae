// Plain-text session copies that an earlier version left in local storage, with the session in the
// real keyring (gnome-keyring in the stack's private session bus): a restart removes them and
// restores the session from the keyring.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { signedInSuite } from './harness.js';

signedInSuite('plain-text session copies', (s) => {
  /** @type {import('playwright-core').Page} */
  let page;
  before(() => ({ page } = s));

  test('are removed at start when the keyring holds the session', async () => {
    await page.evaluate(() => {
      localStorage.setItem('fz_jwt', 'stale-plain-copy');
      localStorage.setItem('fz_jwt_plaintext_fallback', 'stale-fallback-copy');
    });
    await page.reload();
    await page.waitForSelector('#app > .shell', { timeout: 10000 });
    const keys = await page.evaluate(() => [
      localStorage.getItem('fz_jwt'),
      localStorage.getItem('fz_jwt_plaintext_fallback'),
      localStorage.getItem('fz_jwt_backend'),
    ]);
    assert.deepEqual(keys, [null, null, 'keychain']);
    // The session the frame runs on is the keyring's, not a copy's.
    const token = await page.evaluate(async () => (await import('/core/bridge.js')).invoke('session_secret_get'));
    assert.ok(typeof token === 'string' && token.length > 20 && !token.startsWith('stale'), String(token));
  });
});

// The page end to end: Chromium on `tessel-cli serve`, real native commands behind the bridge
// (the secret store in a private keyring), the demo service as the service and worker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, skipUnless, suiteUnless, unavailable, accountCommandsMissing, until, axeFindings } from './harness.js';

suiteUnless('the page end to end', unavailable(), () => {
  const noAccount = skipUnless('page e2e sign-in tests', accountCommandsMissing());
  const stack = new Stack();
  before(async () => stack.start());
  after(async () => stack.stop());

  /** Signs in with e-mail and password on a page showing the login screen. */
  async function signIn(page, email, password) {
    await page.click('#login-email');
    await page.fill('#login-email-field', email);
    await page.fill('#login-pw-field', password);
    await page.click('#login-submit');
  }

  async function storage(page) {
    return page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
  }

  test('a fresh start shows the login screen, accessible', async () => {
    const { page, context } = await stack.open();
    const probe = await page.evaluate(() => typeof globalThis.tesselShell?.config?.serviceOrigin);
    assert.equal(probe, 'string', 'the shell tells the page where the service is');
    await page.waitForSelector('.login-card');
    assert.equal(await page.textContent('#login-google'), 'Google 로 계속하기');
    assert.equal(await page.textContent('.login-msg'), '');
    assert.deepEqual(await axeFindings(page), []);
    await page.click('#login-email');
    assert.deepEqual(await axeFindings(page), []);
    await context.close();
  });

  test('an unknown e-mail shows errNoAccount; a wrong password errPwBad', { skip: noAccount }, async () => {
    const { page, context } = await stack.open();
    await page.waitForSelector('.login-card');
    await signIn(page, 'nobody@tessel.test', 'x');
    await page.waitForFunction(() => document.querySelector('.login-msg').textContent !== '');
    assert.equal(await page.textContent('.login-msg'), '가입되지 않은 이메일입니다. 아래에서 회원가입해 주세요.');
    await page.fill('#login-email-field', 'demo@tessel.test');
    await page.fill('#login-pw-field', 'wrong');
    await page.click('#login-submit');
    await page.waitForFunction(() => document.querySelector('.login-msg').textContent.startsWith('이메일 또는'));
    assert.equal(await page.isEnabled('#login-submit'), true);
    await context.close();
  });

  test('sign-in, restore, switch, drop and sign-out', { skip: noAccount }, async () => {
    const { page, context, errors } = await stack.open();
    await page.waitForSelector('.login-card');
    const since = await stack.lastFrameSeq();
    await signIn(page, 'demo@tessel.test', 'demo1234');

    // The frame appears when the channel opens, which registers and asks for the list.
    await page.waitForSelector('#app > .shell', { timeout: 10000 });
    const registered = await until(async () => (await stack.frames('register', since)).at(-1), 5000, 'register');
    assert.equal(registered.orgId, 'ws_acme');
    assert.equal(registered.frame.role, 'mobile');
    assert.ok((await stack.frames('convo_list', since)).length >= 1);
    const kept = await storage(page);
    assert.equal(kept.fz_org, 'ws_acme');
    assert.equal(kept.fz_jwt_backend, 'keychain');
    assert.equal(kept.fz_jwt, undefined, 'no plain-text token');
    assert.ok(!Object.values(kept).some((v) => /^ey[\w-]+\.[\w-]+\./.test(v)), 'no token in local storage');
    assert.deepEqual(await axeFindings(page), []);

    // Overlays are accessible too.
    await page.click('#acctbox');
    await page.waitForSelector('.acct-backdrop.show');
    assert.deepEqual(await axeFindings(page), []);
    await page.click('[data-item=createWorkspace]');
    await page.waitForSelector('.wscreate-backdrop.show');
    assert.deepEqual(await axeFindings(page), []);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await until(() => page.evaluate(() => !document.querySelector('.acct-backdrop')), 3000, 'panel closed');

    // A reload restores the session from the keychain and paints the frame before any answer:
    // the service holds its answers back, and when the frame shows none of them has been given.
    await stack.admin('/delay', { path: '/api/auth/worker-token', ms: 6000 });
    await stack.admin('/delay', { path: '/api/me', ms: 6000 });
    const beforeReload = await stack.lastFrameSeq();
    const requestsBefore = (await stack.admin('/requests')).requests.at(-1)?.seq ?? 0;
    await page.reload();
    await page.waitForSelector('#app > .shell', { timeout: 6000 });
    const answered = (await stack.admin(`/requests?since=${requestsBefore}`)).requests
      .filter((r) => ['/api/me', '/api/auth/worker-token'].includes(r.path.split('?')[0]) && r.status !== undefined);
    assert.deepEqual(answered.map((r) => r.path), [], 'painted before the delayed answers');
    assert.equal((await stack.frames('register', beforeReload)).length, 0, 'no channel yet');
    assert.equal(await page.textContent('#sbws .ws-name'), '테셀랩');
    await until(async () => (await stack.frames('register', beforeReload)).length > 0, 20000, 'channel after restore');

    // The worker drops the connection: the page reconnects with a fresh token.
    const beforeDrop = await stack.lastFrameSeq();
    await stack.admin('/drop-worker', {});
    const again = await until(async () => (await stack.frames('register', beforeDrop)).at(-1), 8000, 'reconnect');
    assert.equal(again.orgId, 'ws_acme');
    assert.ok(await page.$('#app > .shell'), 'still on the frame');

    // Switching workspace reconnects for the new workspace and resets per-workspace state.
    await page.evaluate(() => localStorage.setItem('fz_org_pos_ws_acme', '{"n":[1,2]}'));
    await page.keyboard.press('Shift+Tab');
    assert.ok(await page.$('.shell.agent'));
    const beforeSwitch = await stack.lastFrameSeq();
    await page.click('#sbws .ws-current');
    await page.click('#sbws .ws-row[data-id=ws_globex]');
    const switched = await until(async () => (await stack.frames('register', beforeSwitch)).at(-1), 8000, 'channel for the new workspace');
    assert.equal(switched.orgId, 'ws_globex');
    await page.waitForSelector('#app > .shell:not(.agent):not(.dept)');
    assert.equal(await page.textContent('#sbws .ws-name'), 'Globex Trading');
    const afterSwitch = await storage(page);
    assert.equal(afterSwitch.fz_org, 'ws_globex');
    assert.equal(afterSwitch['fz_org_pos_ws_acme'], undefined);
    assert.equal(await page.getAttribute('html', 'lang'), 'en', "the workspace's locale");

    // Sign-out clears the session and keeps the user's choices.
    const choices = { fz_set_font: '1.15', fz_set_autonomous: '0', fz_set_autoApprove: '1', fz_sb_collapsed: '1' };
    await page.evaluate((c) => Object.entries(c).forEach(([k, v]) => localStorage.setItem(k, v)), choices);
    await page.click('#acctbox');
    await page.click('[data-item=logout]');
    await page.waitForSelector('.login-card');
    const left = await storage(page);
    for (const k of ['fz_org', 'fz_ws', 'fz_name', 'fz_email', 'fz_jwt_backend']) assert.equal(left[k], undefined, k);
    assert.ok(!Object.keys(left).some((k) => k.startsWith('fz_swr_')));
    for (const [k, v] of Object.entries(choices)) assert.equal(left[k], v, k);
    assert.equal(left.fz_lang, 'en');
    const stored = await page.evaluate(async () => (await import('/core/bridge.js')).invoke('session_secret_get'));
    assert.equal(stored, null, 'the keychain item is gone');

    // Signing in with another address removes the cached entries of the previous one.
    await page.evaluate(() => {
      localStorage.setItem('fz_email', 'demo@tessel.test');
      localStorage.setItem('fz_swr_1:ws_acme:convos', JSON.stringify({ v: 1, at: Date.now(), data: [] }));
    });
    await signIn(page, 'mina@tessel.test', 'mina1234');
    await page.waitForSelector('#app > .shell', { timeout: 10000 });
    const mina = await storage(page);
    assert.equal(mina['fz_swr_1:ws_acme:convos'], undefined);
    assert.equal(mina.fz_email, 'mina@tessel.test');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a worker that refuses the channel leaves the user signed in and offline, not at the login screen', { skip: noAccount }, async () => {
    const { page, context } = await stack.open();
    await page.waitForSelector('.login-card');
    await stack.admin('/fail', { path: '/ws/v2', target: 'worker', status: 401 });
    await signIn(page, 'demo@tessel.test', 'demo1234');
    // Only a session the service rejects (its worker token answered 401/403) ends at the login screen.
    await page.waitForSelector('#offline-banner', { timeout: 10000 });
    assert.equal(await page.$('.login-card'), null);
    await stack.admin('/rules', undefined, 'DELETE');
    await context.close();
  });
});

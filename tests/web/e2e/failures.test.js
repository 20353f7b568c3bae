// Failures in words, end to end: Chromium on `tessel-cli serve` with the demo service. The service
// answers the e-mail sign-in with a server error or "too many requests", the worker refuses its
// channel with an HTML error page, and a service that is not listening refuses the connection:
// each time the user reads a sentence in the page's language, the status or host sits behind
// "Details", and nothing of the answer's markup reaches the page. A loopback service's own
// sign-up page opens in the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Stack, signIn, suiteUnless, unavailable, accountCommandsMissing, until } from './harness.js';

const shots = process.env.TESSEL_SHOTS ?? os.tmpdir();

// The "browser": writes down the address it was given.
const browserDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-browser-'));
const opened = path.join(browserDir, 'opened');
const browser = path.join(browserDir, 'browser');
fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });

/** A loopback port nothing listens on (taken and let go). */
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = /** @type {net.AddressInfo} */ (server.address());
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** The login message's sentence and its detail (opened, so that the screenshot shows it). */
async function loginMessage(page) {
  await page.waitForFunction(() => document.querySelector('.login-msg')?.textContent !== '', null, { timeout: 15000 });
  await page.evaluate(() => document.querySelector('.login-msg details')?.setAttribute('open', ''));
  return page.evaluate(() => ({
    sentence: document.querySelector('.login-msg .failure-sentence')?.textContent ?? document.querySelector('.login-msg').textContent,
    detail: document.querySelector('.login-msg .failure-detail')?.textContent ?? '',
    markup: document.querySelector('.login-msg').querySelectorAll('*:not(span):not(details):not(summary):not(code)').length,
  }));
}

/** Fills and sends the e-mail form (already shown). */
async function submitEmail(page, email = 'demo@tessel.test', password = 'demo1234') {
  await page.fill('#login-email-field', email);
  await page.fill('#login-pw-field', password);
  await page.click('#login-submit');
}

suiteUnless('failures in words', unavailable() ?? accountCommandsMissing(), () => {
  const stack = new Stack({ args: () => ['--open-command', browser] });
  before(async () => {
    fs.mkdirSync(shots, { recursive: true });
    await stack.start();
  });
  after(async () => {
    await stack.stop();
    fs.rmSync(browserDir, { recursive: true, force: true });
  });

  test('e-mail sign-in: a server error and too many attempts say so, never "wrong password"', async () => {
    const { page, context, errors } = await stack.open();
    await page.waitForSelector('.login-card');
    await page.click('#login-email');
    const cases = [
      { status: 500, body: { error: 'invalid_credentials' }, sentence: '지금은 서비스에 연결할 수 없어요. 잠시 후 다시 시도해 주세요.', detail: 'HTTP 500 · invalid_credentials', shot: 'login-500' },
      { status: 502, body: '<html><body><h1>502 Bad Gateway</h1><script>window.injected=1</script></body></html>', contentType: 'text/html', sentence: '지금은 서비스에 연결할 수 없어요. 잠시 후 다시 시도해 주세요.', detail: 'HTTP 502 · login_failed', shot: 'login-502-html' },
      { status: 429, body: { error: 'rate_limited' }, sentence: '로그인 시도가 너무 많아요. 잠시 후 다시 시도해 주세요.', detail: 'HTTP 429 · rate_limited', shot: 'login-429' },
    ];
    for (const c of cases) {
      await stack.admin('/fail', { path: '/api/auth/password/login', target: 'service', status: c.status, body: c.body, contentType: c.contentType });
      await page.evaluate(() => (document.querySelector('.login-msg').textContent = ''));
      await submitEmail(page);
      const shown = await loginMessage(page);
      assert.deepEqual(shown, { sentence: c.sentence, detail: c.detail, markup: 0 }, `answered ${c.status}`);
      assert.equal(await page.isEnabled('#login-submit'), true);
      await page.screenshot({ path: path.join(shots, `${c.shot}.png`) });
    }
    assert.equal(await page.evaluate(() => window.injected), undefined);
    // With the service well again, the same form signs in.
    await submitEmail(page);
    await page.waitForSelector('#app > .shell', { timeout: 15000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the worker refusing its channel with an HTML page: the banner says the service cannot be reached', async () => {
    const { page, context, errors } = await stack.openSignedIn();
    await stack.admin('/fail', { path: '/ws/v2', target: 'worker', status: 502, contentType: 'text/html', body: '<html><body><h1>502 Bad Gateway</h1><img src=x onerror="window.injected=1"></body></html>', times: 0 });
    await stack.admin('/drop-worker', {});
    await page.waitForSelector('#offline-banner', { timeout: 10000 });
    const text = await page.textContent('#offline-banner .offline-text');
    assert.match(text, /서비스에 연결할 수 없어요\. 네트워크 연결을 확인해 주세요\.$/);
    assert.doesNotMatch(text, /Bad Gateway|html/);
    assert.equal(await page.$('#offline-banner img, #offline-banner h1'), null);
    await page.screenshot({ path: path.join(shots, 'worker-html-banner.png') });
    await stack.admin('/rules', undefined, 'DELETE');
    await page.click('#offline-retry');
    await page.waitForSelector('#offline-banner', { state: 'detached', timeout: 20000 });
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("the demo's sign-up and forgotten-password links open the service's own pages", async () => {
    const { page, context } = await stack.open();
    await page.waitForSelector('.login-card');
    await page.click('#login-email');
    await page.fill('#login-email-field', 'new@tessel.test');
    await page.click('#login-signup');
    await page.click('#login-forgot');
    const lines = await until(() => {
      const got = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').trim().split('\n') : [];
      return got.length >= 2 ? got : null;
    }, 10000, 'two pages opened');
    assert.deepEqual(lines, [
      `${stack.demo.service}/ko/login?mode=signup&email=new%40tessel.test`,
      `${stack.demo.service}/ko/login?email=new%40tessel.test`,
    ]);
    assert.equal(await page.$('.dept-toast.show'), null, 'nothing was refused');
    const page200 = await fetch(lines[0]);
    assert.equal(page200.status, 200, 'the demo service serves its sign-up page');
    await context.close();
  });
});

suiteUnless('a service that refuses the connection', unavailable() ?? accountCommandsMissing(), () => {
  /** @type {Stack} */
  let stack;
  before(async () => {
    const port = await closedPort();
    stack = new Stack({ args: () => ['--service-origin', `http://127.0.0.1:${port}`] });
    stack.port = port;
    await stack.start();
  });
  after(async () => stack?.stop());

  test('sign-in says the service cannot be reached, with the host behind "Details"', async () => {
    const { page, context, errors } = await stack.open();
    await page.waitForSelector('.login-card');
    await page.click('#login-email');
    await submitEmail(page);
    const shown = await loginMessage(page);
    assert.deepEqual(shown, { sentence: '서비스에 연결할 수 없어요. 네트워크 연결을 확인해 주세요.', detail: `no answer · 127.0.0.1:${stack.port}`, markup: 0 });
    await page.screenshot({ path: path.join(shots, 'login-connection-refused.png') });
    // The same in English.
    await page.evaluate(() => localStorage.setItem('fz_lang', 'en'));
    await page.reload();
    await page.waitForSelector('.login-card');
    await page.click('#login-email');
    await submitEmail(page);
    const english = await loginMessage(page);
    assert.deepEqual(english, { sentence: "The service can't be reached. Check your network connection.", detail: `no answer · 127.0.0.1:${stack.port}`, markup: 0 });
    assert.equal(await page.textContent('.login-msg summary'), 'Details');
    await page.screenshot({ path: path.join(shots, 'login-connection-refused-en.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

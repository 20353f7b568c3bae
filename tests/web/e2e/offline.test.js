// Staying signed in, end to end: Chromium on `tessel-cli serve` with the demo service. The worker
// goes away for a while (refused and dropped through the control surface): the frame and the open
// conversation stay, the offline banner shows, and when it is back the banner goes and the next
// message is answered in the same conversation. A worker token answered 401 ends the session with
// its note. A Google sign-in whose browser never comes back can be cancelled, and a new attempt
// with a browser that does come back signs in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Stack, suiteUnless, unavailable, accountCommandsMissing, until } from './harness.js';


// The "browser": never comes back until the test drops the marker, then follows the address as a
// browser would (the demo's Google page consents at once and sends it to the loopback listener).
const browserDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-browser-'));
const marker = path.join(browserDir, 'works');
const browser = path.join(browserDir, 'browser');
fs.writeFileSync(
  browser,
  // (The waiting one lets go of the server's output and ends when the suite does.)
  `#!/bin/sh\nif [ -e '${marker}' ]; then exec curl -s -L --noproxy '*' --max-time 20 -o /dev/null "$1"; fi\nexec >/dev/null 2>&1\nwhile [ -d '${browserDir}' ]; do sleep 0.5; done\n`,
  { mode: 0o755 },
);

suiteUnless('staying signed in', unavailable() ?? accountCommandsMissing(), () => {
  const stack = new Stack({
    args: (demo) => ['--open-command', browser, '--google-auth-endpoint', `${demo.googleAuthorize}/o/oauth2/v2/auth`, '--google-client-id', 'demo-client'],
  });
  before(async () => stack.start());
  after(async () => {
    await stack.stop();
    fs.rmSync(browserDir, { recursive: true, force: true });
  });

  test('an outage keeps the frame and the conversation; a rejected session ends with the note', async () => {
    const { page, context, errors } = await stack.openSignedIn();
    // One exchange, so that a conversation is open.
    await page.fill('#inp', '이번 주 일정 알려줘');
    await page.press('#inp', 'Enter');
    await until(async () => (await page.$$('#msgs .msg')).length >= 2, 15000, 'the first answer');
    const convo = await until(async () => (await stack.frames('chat')).at(-1)?.frame, 5000, 'chat frame');
    const created = await until(async () => page.evaluate(() => document.querySelector('.convo-row.active')?.dataset.id), 10000, 'the conversation adopted');

    // The worker goes away: refused at the handshake and every channel dropped.
    await stack.admin('/fail', { path: '/ws/v2', target: 'worker', status: 503, times: 0 });
    await stack.admin('/drop-worker', {});
    await page.waitForSelector('#offline-banner', { timeout: 5000 });
    assert.match(await page.textContent('#offline-banner'), /오프라인입니다/);
    assert.equal(await page.getAttribute('#offline-banner', 'role'), 'status');
    // It takes its own room: the conversation starts below it.
    const [bannerBottom, convoTop] = await page.evaluate(() => [
      document.getElementById('offline-banner').getBoundingClientRect().bottom,
      document.querySelector('.conversation').getBoundingClientRect().top,
    ]);
    assert.ok(bannerBottom <= convoTop, `banner bottom ${bannerBottom}, conversation top ${convoTop}`);
    assert.equal(await page.isVisible('#app > .shell'), true, 'the frame stays');
    assert.equal(await page.$('.login-card'), null);
    assert.equal(await page.textContent('#composer-note'), '오프라인이에요. 지금 보내는 메시지는 여기서 기다렸다가 연결되면 전송돼요.');
    await page.fill('#inp', '다시 연결되면 이어서');
    assert.equal(await page.isDisabled('#send'), false, 'a message may be sent: it waits for the channel');
    await page.screenshot({ path: path.join(process.env.TESSEL_SHOTS ?? os.tmpdir(), 'offline-banner-chromium.png') });
    await new Promise((r) => setTimeout(r, 10000));
    assert.equal(await page.$('.login-card'), null, 'ten seconds offline sign nobody out');

    // It comes back; the machine's network event tries at once.
    await stack.admin('/rules', undefined, 'DELETE');
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await page.waitForSelector('#offline-banner', { state: 'detached', timeout: 20000 });
    assert.equal(await page.$('#composer-note'), null);
    assert.equal(await page.inputValue('#inp'), '다시 연결되면 이어서', 'the typed text stayed');
    await page.press('#inp', 'Enter');
    const next = await until(async () => (await stack.frames('chat')).at(-1)?.frame, 5000, 'second chat frame');
    assert.equal(next.text, '다시 연결되면 이어서');
    assert.equal(next.conversationId, created, 'the same conversation');
    assert.notEqual(convo.text, next.text);
    await until(async () => (await page.$$('#msgs .msg')).length >= 4, 15000, 'the second answer');

    // The service rejects the session on the next worker token.
    await stack.admin('/fail', { path: '/api/auth/worker-token', target: 'service', status: 401, body: { error: 'unauthorized' }, times: 0 });
    await stack.admin('/drop-worker', {});
    await page.waitForSelector('.login-card', { timeout: 20000 });
    assert.equal(await page.textContent('.login-msg'), '세션이 끝났습니다. 다시 로그인해 주세요.');
    assert.equal(await page.$('#offline-banner'), null);
    const kept = await page.evaluate(() => localStorage.getItem('fz_jwt_backend'));
    assert.equal(kept, null, 'the stored session went');
    await stack.admin('/rules', undefined, 'DELETE');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a Google sign-in that never comes back can be cancelled; the next attempt signs in', async () => {
    fs.rmSync(marker, { force: true });
    const { page, context } = await stack.open();
    await page.waitForSelector('.login-card');
    await page.click('#login-google');
    await page.waitForSelector('#login-cancel:not([hidden])');
    assert.equal(await page.isDisabled('#login-apple'), true);
    assert.equal(await page.isDisabled('#login-email'), true);
    await page.click('#login-cancel');
    assert.equal(await page.isEnabled('#login-google'), true);
    assert.equal(await page.textContent('.login-msg'), '');
    fs.writeFileSync(marker, '');
    await page.click('#login-google');
    await page.waitForSelector('#app > .shell', { timeout: 30000 });
    await context.close();
  });
});

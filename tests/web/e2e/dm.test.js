// Direct messages end to end: Chromium on `tessel-cli serve` against the demo service. The rail,
// a thread with its voice note, sending, the badge, the voice player's bytes (the browser has no
// `dmmedia` scheme, so the fetch falls back to the service's media path and plays from a blob
// URL), saving through the real `dm_media_save` with a scripted save dialog, and axe-core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Stack, suiteUnless, unavailable, accountCommandsMissing, until, axeFindings, root } from './harness.js';


suiteUnless('direct messages end to end', unavailable() ?? accountCommandsMissing(), () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-dm-save-'));
  const savePath = path.join(dir, 'saved-voice.wav');
  // The desktop's opener, played by a script that notes what it was asked to open.
  const opened = path.join(dir, 'opened');
  const opener = path.join(dir, 'opener');
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s' "$1" > '${opened}.tmp' && mv '${opened}.tmp' '${opened}'\n`, { mode: 0o755 });
  const stack = new Stack({ args: () => ['--save-dialog-answer', savePath, '--open-command', opener] });
  /** @type {import('playwright-core').Page} */
  let page;
  let context;
  /** @type {string[]} */
  let errors = [];

  before(async () => {
    await stack.start();
    ({ page, context, errors } = await stack.openSignedIn());
  });
  after(async () => {
    await context?.close();
    await stack.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('the badge, the rail and a thread with its voice note', async () => {
    await page.waitForFunction(() => document.querySelector('#dmbadge')?.textContent === '5', null, { timeout: 10000 });
    await page.click('#dmbtn');
    await page.waitForSelector('.dm-row[data-id=t_jun]');
    await page.click('.dm-row[data-id=t_jun]');
    await page.waitForSelector('.dm-msg[data-id=m_voice_1] .voice-bar');
    const bars = await page.$$eval('.dm-msg[data-id=m_voice_1] .voice-bar', (els) => els.length);
    assert.ok(bars >= 8 && bars <= 64, `bars follow the track width (${bars})`);
    await page.waitForSelector('.dm-msg[data-id=m_img_1] img.dm-img');
    assert.deepEqual(await axeFindings(page), []);
  });

  test('a voice note plays from the bytes the page fetched', async () => {
    await page.click('.dm-msg[data-id=m_voice_1] .voice-play');
    await page.waitForFunction(() => document.querySelector('.dm-msg[data-id=m_voice_1] .voice')?.classList.contains('playing'), null, { timeout: 10000 });
    const media = (await stack.admin('/requests?path=/api/dm/messages/image')).requests.filter((r) => r.method === 'GET' && r.path.includes('m_voice_1'));
    assert.equal(media.length, 1);
    assert.equal(media[0].headers['x-workspace-id'], 'ws_acme');
    await page.waitForFunction(() => !document.querySelector('.dm-msg[data-id=m_voice_1] .voice.playing'), null, { timeout: 10000 });
    assert.equal(await page.textContent('.dm-msg[data-id=m_voice_1] .voice-clock'), '0:00 / 0:03', 'back to the start at the end');
    await page.focus('.dm-msg[data-id=m_voice_1] .voice-track');
    await page.keyboard.press('End');
    assert.equal(await page.textContent('.dm-msg[data-id=m_voice_1] .voice-clock'), '0:03 / 0:03');
  });

  test('download saves through the native save with the media credentials; the toast says where and opens the folder', async () => {
    await page.click('.dm-msg[data-id=m_voice_1] .voice-dl');
    await page.waitForSelector('.dept-toast.show .toast-action', { timeout: 10000 });
    assert.equal(await page.textContent('.dept-toast .toast-text'), `저장했어요: ${savePath}`);
    assert.equal(await page.textContent('.dept-toast .toast-action'), '폴더 열기');
    await page.click('.dept-toast .toast-action');
    await until(() => fs.existsSync(opened), 8000, 'the folder opened');
    assert.equal(fs.readFileSync(opened, 'utf8'), `file://${dir.split('/').map(encodeURIComponent).join('/')}`);
    const saved = fs.readFileSync(savePath);
    assert.equal(saved.subarray(0, 4).toString('latin1'), 'RIFF');
    const state = await stack.admin('/state/dms');
    assert.equal(saved.length, state.messages.find((m) => m.id === 'm_voice_1').mediaBytes);
  });

  test('sending a message reaches the service and the rail', async () => {
    await page.fill('#dminp', '브라우저에서 보냅니다');
    await page.press('#dminp', 'Enter');
    await until(async () => (await stack.admin('/state/dms')).messages.some((m) => m.body === '브라우저에서 보냅니다'), 8000, 'stored');
    await page.waitForFunction(() => !document.querySelector('#dmmsgs .dm-msg.local'));
    await page.waitForFunction(() => document.querySelector('.dm-row[data-id=t_jun] .dm-row-preview')?.textContent.includes('브라우저에서 보냅니다'));
    await page.screenshot({ path: path.join(root, 'build/dm-screen.png') });
    assert.deepEqual(errors, []);
  });

  test('the report dialog passes axe-core; back returns to the frame', async () => {
    await page.click('#dmmore');
    await page.click('.ctx-menu .menu-item.danger >> nth=1');
    await page.waitForSelector('.dm-reasons');
    assert.deepEqual(await axeFindings(page), []);
    await page.keyboard.press('Escape');
    await page.click('#dmback');
    await page.waitForSelector('#app > .shell');
  });
});

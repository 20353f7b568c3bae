// The embedded web modules end to end: Chromium on `tessel-cli serve` (whose page policy admits
// the service origin, and only it, as a frame source) with the demo service, whose hand-off page
// signs the frame in with the one-time token and shows the module it was asked for.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { signedInSuite, until, axeFindings, root } from './harness.js';

signedInSuite('embedded web modules end to end', (s) => {
  const { stack } = s;
  /** @type {import('playwright-core').Page} */
  let page;
  /** @type {string[]} */
  let errors = [];
  before(() => ({ page, errors } = s));

  /** The module page inside the frame once the frame is shown: its heading and marks. */
  async function shownModule() {
    await page.waitForSelector('.embed-frame.ready', { timeout: 10000 });
    const handle = await page.$('.embed-frame.ready');
    const frame = await handle.contentFrame();
    return frame.$eval('#module', (h) => ({ next: h.dataset.next, embedded: h.dataset.embedded, title: h.textContent }));
  }
  const handoffs = async (since) => (await stack.admin(`/requests?path=/api/auth/handoff&target=service&since=${since}`)).requests;
  const otts = async (since) => (await stack.admin(`/requests?path=/api/auth/ott&target=service&since=${since}`)).requests
    .filter((r) => r.method === 'POST');
  const lastSeq = async () => {
    const all = (await stack.admin('/requests')).requests;
    return all.length ? all[all.length - 1].seq : 0;
  };
  const focusedTab = () => page.evaluate(() => document.activeElement?.dataset?.module ?? null);

  test('the apps button opens the apps module, signed in through the hand-off', async () => {
    const since = await lastSeq();
    await page.click('#appsbtn');
    await page.waitForSelector('.embed-screen');
    assert.equal(await page.$('#app > .shell'), null);
    assert.deepEqual(await shownModule(), { next: 'apps', embedded: '1', title: '앱 — 테셀랩의 회사' });
    assert.equal(await page.$('.embed-note'), null, 'the loading note is gone');

    const [ott] = await otts(since);
    assert.match(ott.headers.authorization, /^Bearer ./);
    const [h] = await handoffs(since);
    const q = new URL(h.path, stack.demo.service).searchParams;
    assert.deepEqual([...q.keys()], ['ott', 'ws', 'next', 'locale', 'embed']);
    assert.deepEqual([q.get('ws'), q.get('next'), q.get('locale'), q.get('embed')], ['ws_acme', 'apps', 'ko', '1']);
    assert.equal(h.headers.referer, undefined, 'the frame sends no referrer');

    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/embed-apps.png') });
  });

  test('keyboard: arrows move along the tabs, Enter opens a module with a new token', async () => {
    const since = await lastSeq();
    await page.focus('#embedtab-apps');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedTab(), 'mail');
    await page.keyboard.press('Enter');
    assert.equal((await shownModule()).next, 'mail');
    await page.click('#embedtab-pages');
    assert.deepEqual(await shownModule(), { next: 'pages', embedded: '1', title: '페이지 — 테셀랩의 회사' });
    const used = (await handoffs(since)).map((r) => new URL(r.path, stack.demo.service).searchParams.get('ott'));
    assert.equal(used.length, 2);
    assert.notEqual(used[0], used[1]);
    assert.equal((await otts(since)).length, 2);
    assert.deepEqual(await page.$$eval('[role="tab"][aria-selected="true"]', (els) => els.map((e) => e.id)), ['embedtab-pages']);
  });

  test('no one-time token: the failure note, and retry loads the module', async () => {
    await stack.admin('/fail', { path: '/api/auth/ott', target: 'service', method: 'POST', status: 503, body: { error: 'busy' } });
    await page.click('#embedtab-meetings');
    await page.waitForSelector('.embed-retry');
    assert.equal(await page.textContent('.embed-note-text'), '불러오지 못했습니다');
    assert.equal(await page.textContent('.embed-retry'), '다시 시도');
    assert.equal(await page.$('.embed-frame'), null);
    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/embed-failed.png') });

    await page.focus('.embed-retry');
    await page.keyboard.press('Enter');
    assert.deepEqual(await shownModule(), { next: 'meetings', embedded: '1', title: '회의 — 테셀랩의 회사' });
  });

  test('back shows the main frame again with the focus on the apps button', async () => {
    await page.click('.embed-back');
    await page.waitForSelector('#app > .shell');
    assert.equal(await page.$('.embed-screen'), null);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'appsbtn');
    // The apps button opens apps again, not the module shown last.
    await page.keyboard.press('Enter');
    assert.equal((await shownModule()).next, 'apps');
    await page.click('.embed-back');
    await page.waitForSelector('#app > .shell');
    await until(async () => errors.length === 0, 1000, 'no page errors');
    assert.deepEqual(errors, []);
  });
});

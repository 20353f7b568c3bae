// Find in a conversation end to end: Chromium on `tessel-cli serve` and the demo service, signed in
// as the member whose agent conversation and direct thread hold 5,000 messages each (of which
// only the newest are built at first).
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { signedInSuite, until, axeFindings, root } from './harness.js';

signedInSuite('find in a conversation end to end', (signedIn) => {
  /** @type {import('playwright-core').Page} */
  let page;
  /** @type {string[]} */
  let errors = [];
  before(() => {
    ({ page, errors } = signedIn);
  });

  /** What the bar shows and what is highlighted, with the current match and whether it is in view. */
  const seen = () =>
    page.evaluate(() => {
      const bar = document.querySelector('.find-bar');
      const all = CSS.highlights.get('tessel-find');
      const cur = CSS.highlights.get('tessel-find-current');
      const range = cur ? [...cur][0] : null;
      let inView = false;
      if (range && bar?.nextElementSibling) {
        const r = range.getBoundingClientRect();
        const v = bar.nextElementSibling.getBoundingClientRect();
        inView = r.height > 0 && r.top >= v.top && r.bottom <= v.bottom;
      }
      const older = /** @type {HTMLElement|null} */ (document.querySelector('.find-older'));
      return {
        open: !!bar,
        count: document.querySelector('.find-count')?.textContent ?? '',
        all: all ? all.size : 0,
        current: range ? range.toString() : null,
        message: range ? range.startContainer.parentElement?.closest('.msg, .dm-msg')?.textContent ?? '' : null,
        inView,
        older: !!older && !older.hidden,
      };
    });
  /** Presses "search older messages" until something is found (at most 40 presses of 200 messages). */
  async function olderUntilFound() {
    let s = await seen();
    for (let i = 0; i < 40 && s.all === 0 && s.older; i++) {
      await page.click('.find-older');
      s = await seen();
    }
    return s;
  }
  /** "n of total" as the Korean page says it. */
  const count = (/** @type {number} */ n, /** @type {number} */ total) => `${total}개 중 ${n}번째`;
  /** Types a query into the bar and waits for its count. */
  async function query(/** @type {string} */ q) {
    await page.fill('.find-bar .find-input', q);
    return seen();
  }

  test('agent chat: Ctrl+F finds what is shown (across bold, regular-expression characters), steps, and keeps its place while older messages are built', async () => {
    await page.waitForSelector('.convo-row[data-id="c_long"]');
    await page.click('.convo-row[data-id="c_long"]');
    await page.waitForFunction(() => document.querySelectorAll('#msgs .msg').length > 0 && !document.querySelector('#msgs .msg-loading'));
    await page.focus('#inp');
    await page.keyboard.press('Control+f');
    await page.waitForSelector('.find-bar[role="search"] .find-input:focus');

    // Message 4995 reads "처리 건수는 **48건**이고": the query runs into the bold and out again.
    let s = await query('건수는 48건이고');
    assert.equal(s.count, count(1, 1));
    assert.equal(s.current, '건수는 48건이고');
    assert.ok(s.inView, 'the match is in view');

    // "(" and ")" are plain characters: every built SQL block that holds the call is found once.
    s = await query('sum(AMOUNT)');
    const blocks = await page.$$eval('#msgs pre', (els) => els.filter((e) => e.textContent.includes('SUM(amount)')).length);
    assert.ok(blocks > 0);
    assert.equal(s.all, blocks);
    assert.equal(s.current, 'SUM(amount)');

    s = await query('');
    assert.deepEqual([s.count, s.all, s.current, s.older], ['', 0, null, false], 'an empty query finds nothing and offers nothing');

    // Reports ("### N번째 보고"): the newest is current; Enter and F3 go on, Shift+Enter and Shift+F3 back.
    s = await query('번째 보고');
    const n = s.all;
    assert.ok(n >= 2, `${n} reports built`);
    assert.equal(s.count, count(n, n));
    const newest = s.message;
    const oldest = await page.evaluate(() => [...CSS.highlights.get('tessel-find')][0].startContainer.parentElement.closest('.msg').textContent);
    const steps = [['Shift+Enter', n - 1], ['Enter', n], ['Shift+F3', n - 1], ['F3', n]];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      s = await seen();
      assert.equal(s.count, count(want, n), `after ${key}`);
      assert.ok(s.inView, `the current match in view after ${key}`);
    }
    assert.equal(s.message, newest);
    // Past the newest, round to the oldest built report. Scrolling up to it may build older
    // messages (the list's own window does, near its top): the current match stays that report.
    await page.keyboard.press('Enter');
    s = await seen();
    assert.equal(s.message, oldest);
    assert.equal(s.count, count(s.all - n + 1, s.all));
    assert.ok(s.inView);
    const kept = s;
    assert.ok(s.older, 'older messages are offered');
    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/find-e2e-chat.png') });

    // Older messages built by the bar: more matches, the same one current, still in view.
    await page.click('.find-older');
    s = await seen();
    assert.ok(s.all > kept.all, `${s.all} matches after building older messages`);
    assert.equal(s.message, kept.message, 'the current match is the one it was');
    assert.equal(s.count, count(s.all - n + 1, s.all));
    assert.ok(s.inView);
  });

  test('agent chat: a message far back is found once older messages are built; Escape closes and gives the focus back', async () => {
    let s = await query('질문 3000:');
    assert.equal(s.count, '결과 없음');
    assert.ok(s.older, 'older messages are offered when nothing is found');
    s = await olderUntilFound();
    assert.equal(s.count, count(1, 1));
    assert.equal(s.current, '질문 3000:');
    assert.ok(s.inView, 'the match found further back is shown');

    await page.keyboard.press('Escape');
    s = await seen();
    assert.deepEqual([s.open, s.all, s.current], [false, 0, null], 'the bar and its highlights are gone');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'inp', 'the focus is back in the composer');
    // The messages themselves were never changed: no element was added into them.
    assert.equal(await page.$$eval('#msgs mark, #msgs .find-hit', (els) => els.length), 0);
  });

  test('agent chat: the count follows a message sent and its reply streaming in', async () => {
    await page.keyboard.press('Control+f');
    let s = await query('별빛수첩');
    assert.equal(s.count, '결과 없음');
    await page.fill('#inp', '별빛수첩 정리해 줘');
    await page.press('#inp', 'Enter');
    // The bubble, then the reply quoting the request twice as it streams in.
    await until(async () => (await seen()).all === 3, 30000, 'three matches');
    // The first match found stays the current one as the others arrive.
    s = await seen();
    assert.equal(s.count, count(1, 3));
    assert.equal(s.open, true);
    await page.click('.find-bar .find-close');
    assert.equal((await seen()).open, false);
  });

  test('organisation-design chat: the bar searches its messages; switching the view closes it', async () => {
    await page.click('#depttoggle');
    await page.waitForSelector('.shell.agent');
    await page.fill('#inp', '우리는 40명 규모의 IT 서비스 회사예요');
    await page.press('#inp', 'Enter');
    await page.waitForSelector('#agentmsgs .msg.bot strong', { timeout: 15000 });
    await page.keyboard.press('Control+f');
    await page.waitForSelector('.find-bar .find-input:focus');
    await page.fill('.find-bar .find-input', '업종과 규모를');
    await until(async () => (await seen()).all >= 1, 10000, 'the answer found');
    let s = await seen();
    assert.equal(s.current, '업종과 규모를');
    assert.match(s.message ?? '', /^회사 설명 고마워요/);
    s = await query('it 서비스');
    assert.equal(s.current, 'IT 서비스');
    await page.click('#depttoggle');
    s = await seen();
    assert.deepEqual([s.open, s.all], [false, 0], 'the bar and its highlights went with the view');
  });

  test('direct thread: the header button opens the bar; a message far back is found after building older ones', async () => {
    await page.click('#dmbtn');
    await page.waitForSelector('.dm-row[data-id="t_long"]');
    await page.click('.dm-row[data-id="t_long"]');
    await page.waitForSelector('#dmmsgs .dm-msg');
    await page.click('.dm-head .find-btn');
    await page.waitForSelector('.find-bar .find-input:focus');
    let s = await query('4999번째 메시지');
    assert.equal(s.count, count(1, 1));
    assert.ok(s.inView);
    s = await query('(3600)');
    assert.equal(s.count, '결과 없음');
    s = await olderUntilFound();
    assert.equal(s.count, count(1, 1));
    assert.equal(s.current, '(3600)');
    assert.ok(s.inView);
    // Scrolling the thread does not drop the messages the search built while the bar is open.
    await page.evaluate(() => {
      const box = document.getElementById('dmmsgs');
      box.scrollTop = box.scrollHeight;
    });
    // Two frames: the scroll has been handled and any search it caused has run.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    s = await seen();
    assert.equal(s.all, 1, 'the far match is still there');
    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/find-e2e-dm.png') });
    assert.deepEqual(errors, []);
  });
}, { email: 'long@tessel.test', password: 'long1234' });

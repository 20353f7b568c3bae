// The keyboard end to end: Chromium on `tessel-cli serve` against the demo service. The quick
// switcher finds the colleague 김현우 by his initials and Enter opens a thread with him; the
// sheet of shortcuts opens with Ctrl+/ and closes with Escape; every element the Tab key reaches
// on the frame shows that it has the focus; axe-core on the switcher and the sheet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signedInSuite, axeFindings, until } from './harness.js';

signedInSuite('keyboard end to end', (s) => {
  test('Ctrl+K, "ㄱㅎ": the person with those initials; Enter opens a thread with him', async () => {
    const { page, stack, errors } = s;
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.quick-open .quick-input:focus');
    await page.keyboard.type('ㄱㅎ');
    await page.waitForFunction(() => document.querySelector('.quick-row.active .quick-title')?.textContent === '김현우', null, { timeout: 10000 });
    assert.equal(await page.getAttribute('.quick-row.active', 'data-kind'), 'person');
    assert.deepEqual(await axeFindings(page), []);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dm-screen .dm-head-name', { timeout: 10000 });
    await until(async () => (await page.textContent('.dm-head-name')) === '김현우', 10000, 'the thread with 김현우');
    const dms = await stack.admin('/state/dms');
    const made = dms.threads.filter((th) => th.memberUids.includes('u_hyun') && th.memberUids.includes('u_demo'));
    assert.equal(made.length, 1, 'the service made the thread');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'dminp', 'the focus waits in its composer');
    assert.deepEqual(errors, []);
  });

  test('Ctrl+/ opens the sheet of shortcuts; Escape closes it', async () => {
    const { page, errors } = s;
    await page.keyboard.press('Control+Slash');
    await page.waitForSelector('.keys-sheet .keys-row[data-id=quickOpen]');
    assert.equal(await page.textContent('.keys-sheet .dialog-title'), '단축키');
    assert.deepEqual(await axeFindings(page), []);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.keys-sheet', { state: 'detached', timeout: 5000 });
    assert.deepEqual(errors, []);
  });

  test('every element the Tab key reaches on the frame shows the focus', async () => {
    const { page } = s;
    // Back from the direct messages (where Ctrl+N would start a message) by the keyboard.
    if (await page.$('#dmback')) {
      await page.focus('#dmback');
      await page.keyboard.press('Enter');
    }
    await page.waitForSelector('#app > .shell');
    // Looks compared at once: no transition may still be showing the focused look.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.keyboard.press('Control+n');
    await page.focus('#notifbell');
    /** @type {string[]} */
    const unmarked = [];
    const seen = new Set();
    for (let i = 0; i < 60; i++) {
      const el = await page.evaluateHandle(() => document.activeElement);
      // How the element (or the box that draws the ring for its field) looks: with the focus, and
      // again once the Tab key took the focus on; the two must differ.
      const look = () => el.evaluate((x) => {
        const ring = (/** @type {Element} */ y) => {
          const cs = getComputedStyle(y);
          return `${cs.outlineStyle} ${cs.outlineWidth} ${cs.outlineColor} | ${cs.boxShadow}`;
        };
        const box = x.closest('.composer-row, .quick-box');
        return ring(x) + (box ? ` / ${ring(box)}` : '');
      });
      // Its name, or nothing once the Tab key has come round to an element it reached before.
      const name = await el.evaluate((x) => {
        const visited = /** @type {any} */ (window).tabVisited ??= new WeakSet();
        if (!x || x === document.body || visited.has(x)) return '';
        visited.add(x);
        return `${x.tagName.toLowerCase()}${x.id ? `#${x.id}` : ''}${x.classList.length ? `.${[...x.classList].join('.')}` : ''}`;
      });
      if (!name) break;
      seen.add(name);
      const focused = await look();
      await page.keyboard.press('Tab');
      if ((await look()) === focused) unmarked.push(name);
    }
    assert.ok(seen.size >= 8, `the Tab key went round the frame (${[...seen].join(', ')})`);
    assert.deepEqual(unmarked, []);
  });
});

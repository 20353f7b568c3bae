// A reply's actions and the page's tooltips in Chromium on `tessel-cli serve` against the demo
// service: the streamed reply names its agent; "copy code" and "copy" (reached by keyboard)
// put the code and the Markdown source on the real clipboard and confirm it; a view switch's
// tip is drawn by the page while the web view gets no title to show; axe-core on the result.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, suiteUnless, unavailable, accountCommandsMissing, signIn, axeFindings } from './harness.js';


suiteUnless('reply actions and tooltips end to end', unavailable() ?? accountCommandsMissing(), () => {
  const stack = new Stack();
  /** @type {import('playwright-core').Page} */
  let page;
  let context;

  before(async () => {
    await stack.start();
    context = await stack.browser.newContext({ viewport: { width: 1040, height: 720 }, locale: 'ko-KR' });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(stack.serve.url).origin });
    page = await context.newPage();
    await page.goto(stack.serve.url);
    await signIn(page);
  });
  after(async () => {
    await context?.close();
    await stack.stop();
  });

  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  test('copy code and copy put the code and the Markdown source on the clipboard', async () => {
    await page.fill('#inp', '요약을 코드 블록으로 보여 줘');
    await page.press('#inp', 'Enter');
    await page.waitForSelector('#msgs .msg.bot pre > .code-copy', { timeout: 20000 });
    const reply = page.locator('#msgs .msg.bot').last();
    assert.equal(await reply.locator('.msg-from').textContent(), 'TESSEL');

    await reply.locator('pre > .code-copy').click();
    const code = await reply.locator('pre code').textContent();
    assert.equal(await clipboard(), code);
    assert.equal(await reply.locator('pre > .code-copy').textContent(), '복사했어요');

    // "copy" by keyboard: focus the button and press Enter.
    await reply.locator('.msg-actions .msg-act').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#msgs .msg.bot:last-child .msg-actions .msg-act')?.textContent === '복사했어요');
    const source = await clipboard();
    assert.match(source, /^## /m, 'the Markdown source, not the rendered text');
    assert.ok(source.includes('```'), 'code fences included');
    assert.deepEqual(await axeFindings(page), []);
  });

  test('a view switch shows the page\'s own tip and hides the title meanwhile', async () => {
    await page.hover('#depttoggle');
    await page.waitForSelector('#pagetip:not([hidden])');
    assert.equal(await page.textContent('#pagetip'), 'AI와 대화하며 부서를 설계해요');
    assert.equal(await page.getAttribute('#depttoggle', 'title'), null, 'nothing for the web view to draw');
    const box = await page.$eval('#pagetip', (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, w: innerWidth }; });
    assert.ok(box.left >= 8 && box.right <= box.w - 8, `inside the window (${JSON.stringify(box)})`);
    await page.mouse.move(500, 400);
    await page.waitForSelector('#pagetip', { state: 'hidden' });
    assert.equal(await page.getAttribute('#depttoggle', 'title'), 'AI와 대화하며 부서를 설계해요');
  });
});

// Notifications and approvals end to end: Chromium on `tessel-cli serve` with the demo service,
// whose workspace holds five events (three unread) and one pending approval, and whose scripted
// agent asks for an approval when a message says "/approval".
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { signedInSuite, until, axeFindings, root } from './harness.js';

signedInSuite('notifications and approvals end to end', (s) => {
  const { stack } = s;
  /** @type {import('playwright-core').Page} */
  let page;
  /** @type {string[]} */
  let errors = [];
  before(() => ({ page, errors } = s));

  const badge = () => page.evaluate(() => {
    const b = document.getElementById('notifbadge');
    return b && !b.hidden ? b.textContent : null;
  });
  const waitBadge = (want) => until(async () => (await badge()) === want, 8000, `badge ${want}`);
  const rowTitles = () => page.$$eval('.notif-row .notif-row-title', (els) => els.map((e) => e.textContent));
  const decisions = async (since) => (await stack.frames('approval_decision', since)).map((e) => e.frame);
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    return a ? { text: a.textContent.trim(), inDialog: !!a.closest('.approval-card'), inPanel: !!a.closest('.notif-panel') } : null;
  });
  /** Events of the workspace as the service holds them. */
  const serviceEvents = async () => (await stack.admin('/state/workspaces/ws_acme')).events;

  test('the bell counts the unread events and the pending approval', async () => {
    // Three unread events and the pending ap_report.
    await waitBadge('4');
    const get = (await stack.admin('/requests?path=/api/events&target=service')).requests.filter((r) => r.method === 'GET');
    assert.ok(get.length >= 1, 'the events were fetched when the channel opened');
    assert.equal(get[0].headers['x-workspace-id'], 'ws_acme');
    assert.match(get[0].headers.authorization, /^Bearer /);
  });

  test('the panel lists approvals first, then events newest first; opening an event marks it read', async () => {
    await page.click('#notifbell');
    await page.waitForSelector('.notif-backdrop.show .notif-panel');
    assert.deepEqual(await rowTitles(), [
      '승인 · 경영지원',
      '알림 · 점검 안내',
      '승인 · 경비 승인 요청',
      '초대 · 새 멤버 합류',
      '알림 · 영수증 발행',
      '결제 · 결제 완료',
    ]);
    const times = await page.$$eval('.notif-row .notif-time', (els) => els.map((e) => e.textContent));
    for (const x of times) assert.match(x, /^(\d\d:\d\d|\d{1,2}\/\d{1,2})$/);
    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/notices-panel.png') });

    // Keyboard: the first row has focus; two steps down is the unread invitation.
    assert.equal((await focused()).inPanel, true);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.match((await focused()).text, /새 멤버 합류/);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.notif-detail');
    assert.equal(await page.textContent('.notif-detail-title'), '초대 · 새 멤버 합류');
    assert.equal(await page.textContent('.notif-detail-body'), '이소라 님이 워크스페이스에 합류했습니다.');
    await waitBadge('3');
    await until(async () => (await serviceEvents()).find((e) => e.id === 'ev_inv').read === true, 5000, 'the read call');
    const read = (await stack.admin('/requests?path=/api/events/ev_inv/read&target=service')).requests.filter((r) => r.method !== 'OPTIONS');
    assert.deepEqual(read.map((r) => r.method), ['POST']);
    assert.equal(read[0].headers['x-workspace-id'], 'ws_acme');
    assert.deepEqual(await axeFindings(page), []);
    assert.equal(await page.textContent('.notif-actions .btn'), '열기');

    await page.keyboard.press('Escape');
    await page.waitForSelector('.notif-row');
    assert.match((await focused()).text, /새 멤버 합류/, 'back on the row it came from');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.notif-backdrop', { state: 'detached' });
  });

  test('an approval request from the agent opens the blocking dialog; approving sends the decision', async () => {
    const since = await stack.lastFrameSeq();
    await page.fill('#inp', '/approval 바탕화면에 메모 만들어줘');
    await page.press('#inp', 'Enter');
    await page.waitForSelector('.approval-backdrop.show .approval-card[role=alertdialog]', { timeout: 8000 });
    assert.equal(await page.getAttribute('.approval-card', 'aria-label'), '로컬 작업 승인');
    assert.match(await page.textContent('.approval-summary'), /^~\/Desktop\/.+\.txt 파일을 만듭니다\.$/);
    await waitBadge('4'); // the worker lists the new approval too
    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/notices-dialog.png') });

    // The dialog blocks the frame: a click on the composer lands on the backdrop and rejects,
    // so the keyboard is used: focus starts on Reject and stays inside.
    assert.deepEqual(await focused(), { text: '거부', inDialog: true, inPanel: false });
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      assert.equal((await focused()).inDialog, true);
    }
    assert.equal((await focused()).text, '승인');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.approval-backdrop', { state: 'detached' });
    const [decision] = await until(async () => {
      const d = await decisions(since);
      return d.length ? d : null;
    }, 5000, 'the decision frame');
    assert.equal(decision.approve, true);
    assert.equal(decision.approved, true);
    assert.equal(decision.orgId, 'ws_acme');
    assert.match(decision.id, /^ap/);
    const ws = await stack.admin('/state/workspaces/ws_acme');
    assert.equal(ws.approvalDecisions.find((d) => d.id === decision.id).approve, true);
    await waitBadge('3');
  });

  test('Escape on the dialog over the open panel rejects and leaves the panel', async () => {
    await page.click('#notifbell');
    await page.waitForSelector('.notif-backdrop.show');
    const since = await stack.lastFrameSeq();
    await stack.admin('/push', { orgId: 'ws_acme', frame: { type: 'approval_request', id: 'ap_pushed', summary: 'rm ~/tmp/cache' } });
    await page.waitForSelector('.approval-backdrop.show');
    await page.keyboard.press('Tab');
    assert.equal((await focused()).inDialog, true, 'the panel below does not take the focus');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.approval-backdrop', { state: 'detached' });
    const d = await until(async () => {
      const list = await decisions(since);
      return list.length ? list : null;
    }, 5000, 'the rejection');
    assert.deepEqual(d.map((f) => [f.id, f.approve, f.approved]), [['ap_pushed', false, false]]);
    assert.equal(await page.isVisible('.notif-panel'), true);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.notif-backdrop', { state: 'detached' });
  });

  test('a pending list from the worker replaces the approvals; deciding in the panel sends the decision', async () => {
    await stack.admin('/push', {
      orgId: 'ws_acme',
      frame: { type: 'approval_pending', items: [{ id: 'ap_one', summary: '~/a.txt 수정', dept: '개발' }, { id: 'ap_two', summary: 'npm test 실행' }, { id: 7 }] },
    });
    await waitBadge('4');
    await page.click('#notifbell');
    await page.waitForSelector('.notif-backdrop.show');
    assert.deepEqual((await rowTitles()).slice(0, 3), ['승인 · 개발', 'npm test 실행', '알림 · 점검 안내']);
    const since = await stack.lastFrameSeq();
    await page.click('.notif-row >> nth=1');
    await page.waitForSelector('.notif-detail');
    assert.equal(await page.textContent('.notif-detail-title'), '승인');
    assert.deepEqual(await page.$$eval('.notif-actions .btn', (els) => els.map((e) => e.textContent)), ['거부', '승인']);
    assert.deepEqual(await axeFindings(page), []);
    await page.click('.notif-actions .btn >> nth=0');
    await page.waitForSelector('.notif-row');
    const [d] = await until(async () => {
      const list = await decisions(since);
      return list.length ? list : null;
    }, 5000, 'the decision from the panel');
    assert.deepEqual([d.id, d.approve], ['ap_two', false]);
    assert.deepEqual((await rowTitles()).slice(0, 2), ['승인 · 개발', '알림 · 점검 안내']);
    await waitBadge('3');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.notif-backdrop', { state: 'detached' });
    assert.deepEqual(errors, []);
  });
});

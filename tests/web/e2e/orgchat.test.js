// The organisation-design chat end to end: Chromium on `tessel-cli serve` and the demo service's
// design assistant on the worker. The agent view opens its own socket, streams the answer, shows
// the proposals, applies them through the native commands and the chart shows the result; the
// agent chat keeps its own conversation; a plain member meets the gate.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { signedInSuite, until, axeFindings, root } from './harness.js';

signedInSuite('the organisation-design chat end to end', (s) => {
  const { stack } = s;
  /** @type {import('playwright-core').Page} */
  let page;
  /** @type {string[]} */
  let errors = [];

  before(async () => {
    ({ page, errors } = s);
    await page.waitForSelector('#convos .convo-row');
  });

  const sentSince = async (type, since) => {
    const list = (await stack.frames(type, since)).map((e) => e.frame);
    return list.length ? list : null;
  };
  const upgrades = async () => (await stack.admin('/requests?path=/ws/v2&target=worker')).requests.length;
  const requests = async (p) => (await stack.admin(`/requests?path=${encodeURIComponent(p)}&target=service`)).requests.filter((r) => r.method === 'POST');
  const designState = () => page.evaluate(async () => (await import('/chat/orgchat-view.js')).orgChatState());
  const nodeNames = () => page.$$eval('#deptview .dept-node.dept .dept-node-name', (ns) => ns.map((n) => n.textContent));

  async function send(text) {
    await page.fill('#inp', text);
    await page.press('#inp', 'Enter');
  }

  test('a description gets a streamed answer and a structure the chart then shows', async () => {
    const sockets = await upgrades();
    await page.click('#depttoggle');
    await page.waitForSelector('.shell.agent #agentempty:not([hidden])');
    assert.equal(await page.textContent('#agentempty .empty-title'), '에이전트 셋업을 위해 도와드릴게요');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'inp');
    await until(async () => (await upgrades()) === sockets + 1, 8000, 'the design socket');
    await until(async () => (await designState()).connected, 8000, 'the design socket open');

    const since = await stack.lastFrameSeq();
    await send('우리는 40명 규모의 IT 서비스 회사예요');
    const [chat] = await until(() => sentSince('chat', since), 5000, 'chat frame');
    assert.equal(chat.deptId, '__onboarding__');
    assert.match(chat.conversationId, /^ob-[0-9a-z]{8}$/);
    assert.equal(chat.images, undefined);
    await page.waitForSelector('#agentmsgs .msg.bot strong');
    await page.waitForSelector('#agentproposal:not([hidden]) .ob-card', { timeout: 10000 });
    assert.equal(await page.textContent('#agentmsgs .msg.user'), '우리는 40명 규모의 IT 서비스 회사예요');
    assert.match(await page.textContent('#agentmsgs .msg.bot'), /^회사 설명 고마워요\. 업종과 규모를/);
    assert.equal(await page.$('#agentmsgs .ob-typing'), null, 'the dots go with the stream');
    assert.deepEqual(await page.$$eval('#agentproposal .ob-row', (rs) => rs.map((r) => [r.querySelector('.ob-name').textContent, r.querySelector('.ob-meta').textContent, getComputedStyle(r).marginLeft])), [
      ['재무', '에이전트 1명', '0px'], ['마케팅', '에이전트 2명', '0px'], ['콘텐츠팀', '에이전트 1명', '16px'], ['물류', '에이전트 0명', '0px'],
    ]);
    assert.equal(await page.textContent('#agentproposal .ob-industry'), '업종: IT 서비스');
    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/orgchat-e2e-proposal.png') });

    // Keyboard: Tab from the composer is not needed; the confirm button takes Enter.
    const beforeApply = await stack.lastFrameSeq();
    await page.focus('#agentproposal [data-role=apply]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#agentproposal', { state: 'hidden' });
    const [provision] = await requests('/api/org/provision');
    assert.ok(provision, 'provision_org reached the service');
    assert.match(provision.path, /[?&]ws=ws_acme/);
    const body = JSON.parse(provision.body);
    assert.deepEqual(body.departments.map((d) => d.name), ['재무', '마케팅', '콘텐츠팀', '물류']);
    assert.equal(body.departments[2].parentTempId, 't_mkt');
    await until(() => sentSince('resync', beforeApply), 5000, 'resync frame');

    await page.click('#gridtoggle');
    await page.waitForSelector('.shell.dept #deptview .dept-node.owner');
    await page.waitForFunction(() => [...document.querySelectorAll('#deptview .dept-node-name')].some((n) => n.textContent === '콘텐츠팀'), null, { timeout: 8000 });
    const names = await nodeNames();
    for (const n of ['재무', '마케팅', '콘텐츠팀', '물류']) assert.ok(names.includes(n), `${n} is on the chart`);
    assert.equal((await designState()).closed, false, 'the chart view leaves the design socket open');
  });

  test('an edit proposal is approved and the chart shows the new name', async () => {
    await page.click('#gridtoggle');
    await page.waitForSelector('.shell.agent');
    await send('부서 이름을 수정해줘');
    await page.waitForSelector('#agenteditproposal:not([hidden]) .ob-card', { timeout: 10000 });
    assert.equal(await page.textContent('#agenteditproposal h2'), '부서 편집 승인');
    const rows = await page.$$eval('#agenteditproposal .ob-row', (rs) => rs.map((r) => [r.querySelector('.ob-op').textContent, r.querySelector('.ob-name').textContent]));
    assert.deepEqual(rows[0], ['이름 변경', '경영지원 → 경영지원 본부']);
    assert.deepEqual(await axeFindings(page), []);
    await page.click('#agenteditproposal [data-role=apply]');
    await page.waitForSelector('#agenteditproposal', { state: 'hidden' });
    const [edits] = await requests('/api/org/apply-edits');
    assert.equal(JSON.parse(edits.body).edits[0].newName, '경영지원 본부');
    await page.click('#gridtoggle');
    await page.waitForFunction(() => [...document.querySelectorAll('#deptview .dept-node-name')].some((n) => n.textContent === '경영지원 본부'), null, { timeout: 8000 });
  });

  test('a failed apply shows its error on the card and keeps it', async () => {
    await page.click('#gridtoggle');
    await send('다시 제안해줘');
    await page.waitForSelector('#agentproposal:not([hidden]) .ob-card', { timeout: 10000 });
    await stack.admin('/fail', { path: '/api/org/provision*', status: 500, body: { error: 'boom' } });
    await page.click('#agentproposal [data-role=apply]');
    await page.waitForFunction(() => document.querySelector('#agentproposal .ob-error')?.textContent.startsWith('적용 실패: '));
    assert.equal(await page.isDisabled('#agentproposal [data-role=apply]'), false);
    assert.equal(await page.textContent('#agentproposal [data-role=apply]'), '이대로 지정');
    await page.click('#agentproposal [data-role=secondary]');
    await page.waitForSelector('#agentproposal', { state: 'hidden' });
  });

  test('the agent chat still sends to its own conversation', async () => {
    await page.click('#depttoggle');
    await page.waitForSelector('.shell:not(.agent):not(.dept)');
    await until(async () => (await designState()).closed, 5000, 'the design socket closed');
    const since = await stack.lastFrameSeq();
    await send('이번 주 일정 알려줘');
    const [chat] = await until(() => sentSince('chat', since), 5000, 'chat frame');
    assert.equal(chat.deptId, '');
    assert.equal(chat.orgId, 'ws_acme');
    assert.ok(!chat.conversationId.startsWith('ob-'));
    await page.waitForFunction(() => document.querySelector('#msgs .msg.bot')?.textContent.includes('데모 응답입니다'), null, { timeout: 10000 });
    assert.equal(await page.textContent('#msgs .msg.user'), '이번 주 일정 알려줘');

    // Back in the agent view the same conversation reconnects with its messages.
    const id = (await designState()).conversationId;
    await page.click('#depttoggle');
    await until(async () => (await designState()).connected, 8000, 'reconnected');
    assert.equal((await designState()).conversationId, id);
    assert.ok((await page.$$('#agentmsgs .msg')).length >= 4);
  });

  test('a plain member meets the gate and no socket opens', async () => {
    // The demo user is a plain member of Globex (its page speaks English).
    await page.click('#depttoggle');
    await page.click('#sbws .ws-current');
    await page.click('#sbws .ws-row[data-id=ws_globex]');
    await page.waitForFunction(() => document.querySelector('#sbws .ws-name')?.textContent === 'Globex Trading', null, { timeout: 10000 });
    assert.equal((await designState()).exists, false, 'the switch discarded the client');
    const sockets = await upgrades();
    await page.fill('#inp', 'draft');
    await page.click('#depttoggle');
    await page.waitForSelector('.shell.agent #agentgate:not([hidden])');
    assert.equal(await page.textContent('#agentgate'), "Only managers (owner/admin) can set up departments. Please ask your workspace's manager.");
    assert.equal(await page.isDisabled('#inp'), true);
    assert.equal(await page.inputValue('#inp'), '');
    assert.equal(await page.isDisabled('#send'), true);
    assert.deepEqual(await axeFindings(page), []);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await upgrades(), sockets, 'no design socket for a member');
    await page.click('#depttoggle');
    assert.equal(await page.isDisabled('#inp'), false);
    assert.deepEqual(errors, []);
  });
});

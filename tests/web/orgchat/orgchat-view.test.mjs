// The organisation-design chat in the frame (jsdom, fake bridge, scripted sockets): its own
// socket and queue, streaming, the proposal cards and what confirming them calls, failures, the
// managers-only gate, which view closes or discards the client, retries, and the composer's one
// send going to the right chat.
import { bridge, flush } from '../unit/env.js';
import { FakeSocket } from '../unit/fake-socket.js';
import { frames } from '../org/canvas-fixture.mjs';
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setLang } from '../../../web/core/i18n.js';
import { setJwt, setOrgId, setWorkspaces, setWsName, resetSession } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { renderMainFrame, setViewMode } from '../../../web/core/frame.js';
import { connect, detachChannel } from '../../../web/core/channel.js';
import { isUserBusy } from '../../../web/core/update.js';
import { installChat } from '../../../web/chat/index.js';
import { installChart } from '../../../web/org/chart.js';
import { installOrgChat, orgChatState, BoldText } from '../../../web/chat/orgchat-view.js';
import { boldRuns } from '../../../web/chat/orgchat-logic.js';

installChat();
installChart();
installOrgChat();

const $ = (s) => /** @type {HTMLElement} */ (document.querySelector(s));
const $$ = (s) => /** @type {HTMLElement[]} */ ([...document.querySelectorAll(s)]);
const token = (uid) => `h.${Buffer.from(JSON.stringify({ uid })).toString('base64url')}.s`;

/** @type {FakeSocket} */
let channel;
/** The design chat's sockets, oldest first. */
const designSockets = () => FakeSocket.all.filter((s) => s !== channel);
const design = () => designSockets().at(-1);
const sentOn = (s, type) => s.frames.filter((f) => f.type === type);
/** Runs the animation frames queued now (the messages follow chunks once per frame). */
const frame = async () => void frames.step();
const texts = () => $$('#agentmsgs .msg').map((m) => `${m.classList.contains('user') ? 'U' : 'A'}:${m.textContent}`);

function type(text) {
  const inp = /** @type {HTMLTextAreaElement} */ ($('#inp'));
  inp.value = text;
  inp.dispatchEvent(new window.Event('input', { bubbles: true }));
}
function pressEnter() {
  $('#inp').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
}

function deferred() {
  /** @type {(v?: any) => void} */ let resolve = () => {};
  /** @type {(e?: any) => void} */ let reject = () => {};
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const DEPTS = [{ id: 'd_sales', name: '영업', parentId: null, agents: [], members: [] }];

/** A signed-in frame in the chat view with the worker channel open. */
async function start({ role = 'owner', answers = {} } = {}) {
  detachChannel();
  workspaceSwitched();
  resetSession();
  FakeSocket.all = [];
  bridge.reset();
  bridge.answers = {
    get_departments: { departments: structuredClone(DEPTS) },
    get_positions: { positions: {} },
    get_my_dept_ids: [],
    get_worker_token: 'w t',
    ...answers,
  };
  setLang('ko');
  document.body.innerHTML = '<div id="app"></div>';
  setJwt('jwt');
  setOrgId('ws_acme');
  setWsName('테셀랩');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role }]);
  connect(token('u_demo'), true);
  renderMainFrame();
  channel = FakeSocket.last();
  channel.open();
  await flush();
}

/** Enters the agent view and opens the design socket. */
async function enterAgent() {
  setViewMode('agent');
  await flush();
  const s = design();
  s.open();
  return s;
}

beforeEach(() => {
  localStorage.clear();
  setViewMode('chat');
});
afterEach(() => {
  workspaceSwitched();
  detachChannel();
});

const PROPOSAL = {
  industry: 'IT 서비스',
  departments: [
    { tempId: 't_mkt', name: '마케팅', parentTempId: null, leadPrompt: 'lead', agents: [{ name: 'a', prompt: 'p' }, { name: 'b', prompt: 'q' }] },
    { tempId: 't_content', name: '콘텐츠팀', parentTempId: 't_mkt', leadPrompt: '', agents: [] },
    { tempId: 't_x', name: '순환A', parentTempId: 't_y', agents: [] },
    { tempId: 't_y', name: '순환B', parentTempId: 't_x', agents: [] },
  ],
};

describe('the design socket', () => {
  test('entering the view opens its own socket; typing offline queues and flushes in order', async () => {
    await start();
    assert.equal(designSockets().length, 0, 'no socket before the view is entered');
    setViewMode('agent');
    assert.equal($('#agentempty').hidden, false, 'the greeting shows on an empty view');
    assert.equal($('#agentemptydesc').textContent, '테셀랩의 에이전트에게 무엇이든 요청해보세요.');
    assert.equal(document.activeElement, $('#inp'));
    await flush();
    const s = design();
    assert.equal(s.url, 'ws://127.0.0.1:10/ws/v2?token=w%20t');
    assert.deepEqual(bridge.callsOf('get_worker_token').at(-1).args, { jwt: 'jwt', orgId: 'ws_acme' });
    type('  우리는 물류 회사예요  ');
    pressEnter();
    type('직원은 40명이에요');
    $('#send').click();
    assert.deepEqual(texts(), ['U:우리는 물류 회사예요', 'U:직원은 40명이에요']);
    assert.equal($('#inp').value, '');
    assert.deepEqual(s.sent, [], 'nothing goes out before open');
    assert.equal(orgChatState().queued, 2);
    s.open();
    const id = orgChatState().conversationId;
    assert.match(id, /^ob-[0-9a-z]{8}$/);
    assert.deepEqual(sentOn(s, 'chat'), [
      { type: 'chat', deptId: '__onboarding__', text: '우리는 물류 회사예요', conversationId: id },
      { type: 'chat', deptId: '__onboarding__', text: '직원은 40명이에요', conversationId: id },
    ]);
    assert.deepEqual(sentOn(channel, 'chat'), [], 'the agent chat channel carries none of it');
  });

  test('the composer sends to the agent chat in the chat view and to the design chat in the agent view', async () => {
    await start();
    const s = await enterAgent();
    type('설계');
    pressEnter();
    assert.equal(sentOn(s, 'chat').length, 1);
    setViewMode('chat');
    type('일정 알려줘');
    pressEnter();
    assert.equal(sentOn(channel, 'chat').length, 1);
    assert.equal(sentOn(channel, 'chat')[0].text, '일정 알려줘');
    assert.equal(sentOn(s, 'chat').length, 1);
    assert.deepEqual(texts(), ['U:설계'], 'the design view keeps its own messages');
    assert.equal($$('#msgs .msg.user').length, 1);
  });
});

describe('streaming', () => {
  test('chunks build one answer with bold only; done ends the dots; foreign frames are ignored', async () => {
    await start();
    const s = await enterAgent();
    const id = orgChatState().conversationId;
    type('회사 소개');
    pressEnter();
    s.deliver({ type: 'agent_step', conversationId: id, label: ' 분석 중 ' });
    s.deliver({ type: 'chat_chunk', conversationId: id, streamId: 's1', delta: '안녕 **업종**과 <b>', done: false });
    await frame();
    assert.ok($('#agentmsgs .ob-typing'), 'typing dots while streaming');
    assert.equal(isUserBusy(), true, 'the quiet update install waits');
    s.deliver({ type: 'chat_chunk', conversationId: 'ob-other', streamId: 's1', delta: 'NOPE' });
    s.deliver({ type: 'chat_chunk', streamId: 's1', delta: 'NOPE' });
    s.deliver('not json');
    s.deliver({ type: 'chat_chunk', conversationId: id, streamId: 's1', delta: '' });
    s.deliver({ type: 'chat_chunk', conversationId: id, streamId: 's1', delta: ' **끝' });
    await frame();
    assert.deepEqual(texts(), ['U:회사 소개', 'A:안녕 업종과 <b> 끝']);
    assert.deepEqual($$('#agentmsgs .msg.bot strong').map((e) => e.textContent), ['업종']);
    assert.equal($('#agentmsgs .msg.bot b'), null, 'outside markup stays text');
    s.deliver({ type: 'chat_chunk', conversationId: id, streamId: 's1', done: true });
    await frame();
    assert.equal($('#agentmsgs .ob-typing'), null);
    assert.equal(isUserBusy(), false);
    s.deliver({ type: 'chat_chunk', conversationId: id, streamId: 's1', delta: '다음' });
    await frame();
    assert.equal(texts().length, 3, 'a finished stream id starts a new answer');
    assert.deepEqual(orgChatState().steps, ['분석 중']);
  });

  test('a stream without done ends after 30 s without chunks; the text stays', async () => {
    await start();
    const s = await enterAgent();
    mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    try {
      const id = orgChatState().conversationId;
      s.deliver({ type: 'chat_chunk', conversationId: id, streamId: 's', delta: '부분' });
      await frame();
      mock.timers.tick(29999);
      assert.equal(orgChatState().streaming, true);
      mock.timers.tick(1);
      assert.equal(orgChatState().streaming, false);
      assert.deepEqual(texts(), ['A:부분']);
    } finally {
      mock.timers.reset();
    }
  });
});

describe('a long conversation', () => {
  test('an answer streams into the last message only: earlier messages, a selection in one and the focus stay', async () => {
    await start();
    const s = await enterAgent();
    const id = orgChatState().conversationId;
    for (let i = 0; i < 6; i++) {
      type(`질문 ${i}`);
      pressEnter();
      s.deliver({ type: 'chat_chunk', conversationId: id, streamId: `a${i}`, delta: `답 **${i}**` });
      s.deliver({ type: 'chat_chunk', conversationId: id, streamId: `a${i}`, done: true });
    }
    await frame();
    const before = $$('#agentmsgs .msg');
    assert.equal(before.length, 12);
    const picked = before[3].querySelector('strong').firstChild;
    const range = document.createRange();
    range.setStart(picked, 0);
    range.setEnd(picked, 1);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
    $('#inp').focus();
    const mutated = new Set();
    const watch = new window.MutationObserver((records) => records.forEach((r) => mutated.add(r.target)));
    watch.observe($('#agentmsgs'), { childList: true, subtree: true, characterData: true });
    for (let i = 0; i < 40; i++) s.deliver({ type: 'chat_chunk', conversationId: id, streamId: 'last', delta: `조각 ${i} **굵게** ` });
    await frame();
    s.deliver({ type: 'chat_chunk', conversationId: id, streamId: 'last', delta: '끝' });
    await frame();
    watch.takeRecords().forEach((r) => mutated.add(r.target));
    const after = $$('#agentmsgs .msg');
    assert.equal(after.length, 13);
    before.forEach((el, i) => assert.equal(after[i], el, `message ${i} kept its element`));
    for (const el of before) for (const t of mutated) assert.ok(!el.contains(t), 'nothing changed inside an earlier message');
    assert.equal(window.getSelection().rangeCount, 1);
    assert.equal(window.getSelection().getRangeAt(0).startContainer, picked, 'the selection stayed');
    assert.equal(window.getSelection().toString(), '1');
    assert.equal(document.activeElement, $('#inp'));
    assert.ok(after[12].textContent.startsWith('조각 0 굵게 조각 1') && after[12].textContent.endsWith('끝'));
    assert.equal(after[12].querySelectorAll('strong').length, 40);
    assert.ok($('#agentmsgs .ob-typing') === $('#agentmsgs').lastElementChild, 'the dots follow the last message');
    watch.disconnect();
  });
});

describe('bold text that grows', () => {
  test('every prefix, fed in pieces of any size, shows what the whole text shows', () => {
    const whole = (text) => {
      const el = document.createElement('div');
      for (const r of boldRuns(text)) el.append(r.bold ? Object.assign(document.createElement('strong'), { textContent: r.text }) : r.text);
      return el.innerHTML;
    };
    let seed = 3;
    const rnd = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['*', '**', '***', 'a', 'b c', ' ', '<', '&', '굵게'];
    const docs = ['**a** b **c', '****', '*****x', 'a**b', '**a****b**c', '*'.repeat(31)];
    for (let k = 0; k < 150; k++) {
      let doc = '';
      while (doc.length < 40) doc += pieces[rnd(pieces.length)];
      docs.push(doc);
    }
    for (const doc of docs) {
      for (const step of [1, 2, 5]) {
        const el = document.createElement('div');
        const bold = new BoldText(el);
        for (let n = step; n < doc.length + step; n += step) {
          bold.update(doc.slice(0, n));
          assert.equal(el.innerHTML, whole(doc.slice(0, n)), `${JSON.stringify(doc)} step ${step} at ${n}`);
        }
      }
    }
  });
});

describe('the structure card', () => {
  test('rows, counts, indents; confirming provisions, resyncs and reloads the chart', async () => {
    await start();
    const s = await enterAgent();
    const id = orgChatState().conversationId;
    const many = { ...PROPOSAL, departments: [...PROPOSAL.departments, ...Array.from({ length: 11 }, (_, i) => ({ name: `x${i}`, agents: Array(6).fill({ name: 'a' }) }))] };
    s.deliver({ type: 'onboarding_proposal', conversationId: id, proposal: many });
    const rows = $$('#agentproposal .ob-row');
    assert.equal(rows.length, 12);
    assert.equal($('#agentproposal .ob-industry').textContent, '업종: IT 서비스');
    assert.equal($('#agentproposal h2').textContent, '제안된 부서 구조');
    assert.deepEqual(rows.slice(0, 5).map((r) => [r.querySelector('.ob-name').textContent, r.querySelector('.ob-meta').textContent, r.style.marginInlineStart]), [
      ['마케팅', '에이전트 2명', '0px'], ['콘텐츠팀', '에이전트 0명', '16px'], ['순환A', '에이전트 0명', '16px'], ['순환B', '에이전트 0명', '16px'], ['x0', '에이전트 4명', '0px'],
    ]);
    // The chart is showing meanwhile; the client stays open there.
    setViewMode('dept');
    await flush();
    const loads = bridge.callsOf('get_departments').length;
    const pending = deferred();
    bridge.answers.provision_org = () => pending.promise;
    const confirm = /** @type {HTMLButtonElement} */ ($('#agentproposal [data-role=apply]'));
    confirm.click();
    await flush();
    assert.equal(confirm.textContent, '적용 중…');
    assert.equal(confirm.disabled, true);
    assert.equal(/** @type {HTMLButtonElement} */ ($('#agentproposal [data-role=secondary]')).disabled, true);
    confirm.click();
    assert.equal(bridge.callsOf('provision_org').length, 1, 'one apply at a time');
    const args = bridge.callsOf('provision_org')[0].args;
    assert.equal(args.jwt, 'jwt');
    assert.equal(args.orgId, 'ws_acme');
    assert.equal(args.proposal.departments.length, 12);
    assert.deepEqual(args.proposal.departments[2], { tempId: 't_x', name: '순환A', parentTempId: 't_y', leadPrompt: '', agents: [] });
    pending.resolve({ ok: true, created: 12, skipped: 0, agentsCreated: 46, industry: 'IT 서비스' });
    await flush();
    assert.equal($('#agentproposal').hidden, true);
    assert.equal(orgChatState().proposal, null);
    assert.deepEqual(sentOn(s, 'resync'), [{ type: 'resync' }]);
    assert.ok(bridge.callsOf('get_departments').length > loads, 'the chart reloads at once');
  });

  test('failures keep the card with the error; "get a new suggestion" only hides it', async () => {
    await start();
    const s = await enterAgent();
    const id = orgChatState().conversationId;
    s.deliver({ type: 'onboarding_proposal', conversationId: id, ...PROPOSAL });
    // Worded by the page, with what the command said as the detail, as text.
    const cases = [
      [() => { throw 'http_500'; }, '적용 실패: 서비스에 일시적인 문제가 있어요. 잠시 후 다시 시도해 주세요.', 'HTTP 500'],
      [() => { throw 'HTTP status client error (403 Forbidden) for url (http://127.0.0.1:8787/api/org/provision?ws=ws_acme)'; }, '적용 실패: 이 작업을 할 권한이 없어요.', 'HTTP 403 Forbidden · 127.0.0.1:8787'],
      [{ ok: false, error: '<b>권한이 없어요</b>' }, '적용 실패: 예상하지 못한 문제가 생겼어요. 잠시 후 다시 시도해 주세요.', '<b>권한이 없어요</b>'],
    ];
    for (const [answer, shown, detail] of cases) {
      bridge.answers.provision_org = answer;
      $('#agentproposal [data-role=apply]').click();
      await flush();
      const confirm = /** @type {HTMLButtonElement} */ ($('#agentproposal [data-role=apply]'));
      assert.equal($('#agentproposal .ob-error .failure-sentence').textContent, shown);
      assert.equal($('#agentproposal .ob-error .failure-detail').textContent, detail);
      assert.equal($('#agentproposal .ob-error b'), null);
      assert.equal(confirm.disabled, false);
      assert.equal(confirm.textContent, '이대로 지정');
      assert.equal(document.activeElement, confirm);
    }
    assert.deepEqual(sentOn(s, 'resync'), []);
    const before = s.sent.length;
    $('#agentproposal [data-role=secondary]').click();
    assert.equal($('#agentproposal').hidden, true);
    assert.equal(s.sent.length, before, 'nothing is sent');
  });
});

describe('the edit card', () => {
  test('only invalid entries show no card; rows, cancel and approve', async () => {
    await start();
    const s = await enterAgent();
    const id = orgChatState().conversationId;
    s.deliver({ type: 'onboarding_edit_proposal', conversationId: id, edits: [{ op: 'merge', deptId: 'd1', deptName: 'A' }] });
    assert.equal($('#agenteditproposal').hidden, true);
    const edits = [
      { op: 'rename', deptId: 'd_sales', deptName: '영업', newName: '영업 본부' },
      { op: 'move', deptId: 'd_lab', deptName: '연구소', newParentId: 'd_sales' },
      { op: 'delete', deptId: 'd_old', deptName: '구 부서' },
    ];
    s.deliver({ type: 'onboarding_edit_proposal', conversationId: id, proposal: { edits } });
    assert.equal($('#agenteditproposal h2').textContent, '부서 편집 승인');
    assert.deepEqual($$('#agenteditproposal .ob-row').map((r) => [r.textContent, r.classList.contains('danger')]), [
      ['이름 변경영업 → 영업 본부', false], ['이동연구소', false], ['삭제구 부서', true],
    ]);
    $('#agenteditproposal [data-role=secondary]').click();
    assert.equal($('#agenteditproposal').hidden, true);
    assert.equal(bridge.callsOf('apply_org_edits').length, 0);

    s.deliver({ type: 'onboarding_edit_proposal', conversationId: id, edits });
    bridge.answers.apply_org_edits = { ok: false, error: 'edit 3: department_not_found d_old' };
    $('#agenteditproposal [data-role=apply]').click();
    await flush();
    assert.equal($('#agenteditproposal .ob-error .failure-sentence').textContent, '적용 실패: 예상하지 못한 문제가 생겼어요. 잠시 후 다시 시도해 주세요.');
    assert.equal($('#agenteditproposal .ob-error .failure-detail').textContent, 'edit 3: department_not_found d_old');
    assert.deepEqual(bridge.callsOf('apply_org_edits')[0].args, { jwt: 'jwt', orgId: 'ws_acme', edits });
    bridge.answers.apply_org_edits = { ok: true, applied: 3 };
    $('#agenteditproposal [data-role=apply]').click();
    await flush();
    assert.equal($('#agenteditproposal').hidden, true);
    assert.deepEqual(sentOn(s, 'resync'), [{ type: 'resync' }]);
  });
});

describe('managers only', () => {
  test('a member sees the gate line, a disabled and empty composer, and no socket', async () => {
    await start({ role: 'member' });
    type('초안');
    setViewMode('agent');
    await flush();
    assert.equal($('#agentgate').hidden, false);
    assert.equal($('#agentgate').textContent, '부서 자동 구성은 관리자(오너·어드민)만 사용할 수 있어요. 워크스페이스 관리자에게 요청해 주세요.');
    assert.equal(/** @type {HTMLTextAreaElement} */ ($('#inp')).disabled, true);
    assert.equal($('#inp').value, '');
    assert.equal(/** @type {HTMLButtonElement} */ ($('#send')).disabled, true);
    assert.equal(designSockets().length, 0);
    assert.equal(orgChatState().exists, false);
    pressEnter();
    assert.equal(designSockets().length, 0);
    setViewMode('chat');
    assert.equal(/** @type {HTMLTextAreaElement} */ ($('#inp')).disabled, false, 'the agent chat gets its composer back');
  });
});

describe('lifecycle', () => {
  test('the chat view closes and keeps; dept leaves open; direct messages and a switch discard', async () => {
    await start();
    const s = await enterAgent();
    const id = orgChatState().conversationId;
    type('안녕');
    pressEnter();
    setViewMode('dept');
    assert.equal(s.readyState, 1, 'the chart view leaves it open');
    setViewMode('chat');
    assert.equal(s.readyState, 3, 'the chat view closes it');
    setViewMode('agent');
    await flush();
    assert.equal(designSockets().length, 2, 'back in the view it connects again');
    assert.equal(orgChatState().conversationId, id);
    assert.deepEqual(texts(), ['U:안녕']);
    design().open();

    $('#dmbtn').click();
    await flush();
    assert.equal(orgChatState().exists, false, 'direct messages discard it');
    assert.equal(design().readyState, 3);
    renderMainFrame();
    setViewMode('agent');
    await flush();
    assert.notEqual(orgChatState().conversationId, id, 'the next entry starts a new conversation');
    assert.deepEqual(texts(), []);
    workspaceSwitched();
    assert.equal(orgChatState().exists, false, 'a workspace switch discards it');
  });

  test('three silent retries after 1, 3 and 7 s, then nothing until the view is entered again', async () => {
    await start({ answers: { get_worker_token: () => { throw 'http_503'; } } });
    mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    try {
      setViewMode('agent');
      await flush();
      const tokens = () => bridge.callsOf('get_worker_token').length;
      const first = tokens();
      for (const ms of [1000, 3000, 7000]) {
        mock.timers.tick(ms - 1);
        await flush();
        const n = tokens();
        mock.timers.tick(1);
        await flush();
        assert.equal(tokens(), n + 1, `a retry after ${ms} ms`);
      }
      assert.equal(tokens(), first + 3);
      mock.timers.tick(60000);
      await flush();
      assert.equal(tokens(), first + 3, 'no fourth retry');
      assert.equal($('#agentgate').hidden, true, 'no error is shown');
      setViewMode('chat');
      setViewMode('agent');
      await flush();
      assert.equal(tokens(), first + 4, 'entering again connects again');
    } finally {
      mock.timers.reset();
    }
  });

  test('a dropped socket reconnects and sends what was typed meanwhile', async () => {
    await start();
    mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    try {
      const s = await enterAgent();
      mock.timers.tick(15000);
      assert.deepEqual(s.sent, ['{"type":"ping"}']);
      s.drop();
      type('끊긴 사이');
      pressEnter();
      assert.equal(designSockets().length, 1, 'no connect while a retry waits');
      mock.timers.tick(1000);
      await flush();
      const again = design();
      assert.notEqual(again, s);
      again.open();
      assert.deepEqual(sentOn(again, 'chat').map((f) => f.text), ['끊긴 사이']);
    } finally {
      mock.timers.reset();
    }
  });
});

// The agent chat in the frame, driven through the worker channel with a scripted socket: the
// list and its sections, opening from the cache, sending, streams, ownership, other frames,
// rename and delete.
import { bridge, flush, dom } from '../unit/env.js';
import { FakeSocket } from '../unit/fake-socket.js';
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { setLang, t } from '../../../web/core/i18n.js';
import { setJwt, setOrgId, setWorkspaces, setWsName, resetSession } from '../../../web/core/session.js';
import { renderMainFrame, setViewMode } from '../../../web/core/frame.js';
import { detachChannel } from '../../../web/core/channel.js';
import { cacheWrite, cacheRead, cacheClear } from '../../../web/core/cache.js';
import { installChat, chatState, finishReveals, prefillDepartment } from '../../../web/chat/index.js';
import { WINDOW_BATCH, windowOf } from '../../../web/chat/message-window.js';
import { ACK_MS } from '../../../web/chat/outbox.js';
import { startSignedIn } from './signed-in.mjs';

const $ = (s) => document.querySelector(s);
/** The page's text lookup under a name the test contexts (`t`) do not hide. */
const say = t;
const $$ = (s) => [...document.querySelectorAll(s)];
// A reply names its department in brackets; the general agent's own name is left out here.
const bubbles = () => $$('#msgs .msg').map((m) => (m.classList.contains('user') ? 'U:' : 'B:') + (m.querySelector('.msg-from:not(.general)') ? `[${m.querySelector('.msg-from').textContent}]` : '') + (m.querySelector('.msg-text, .msg-body') ?? m).textContent);
const rows = () => $$('#convos .convo-row').map((r) => r.textContent);
const sent = (type) => FakeSocket.last().frames.filter((f) => f.type === type);
/** The next animation frame (a live bubble follows its stream once per frame). */
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));

installChat();

const start = startSignedIn;

beforeEach(() => {
  // A fresh page's storage, entries still waiting to be written included.
  cacheClear();
  localStorage.clear();
  setViewMode('chat');
});
after(() => {
  detachChannel();
  dom.window.close();
});

/** Types into the composer as a user would (the send button follows the input event). */
function type(text) {
  const inp = $('#inp');
  inp.value = text;
  inp.dispatchEvent(new window.Event('input', { bubbles: true }));
}

const LIST = { type: 'convo_list', conversations: [{ id: 'c1', title: '첫 대화' }, { id: 'nc_weekly', title: '주간 보고' }, { id: 'c2', title: '  ' }] };

test('conversation list, sections and their persisted collapse', async () => {
  cacheWrite('ws_acme', 'convos', [{ id: 'old', title: '캐시' }]);
  const ws = await start();
  assert.deepEqual(rows(), ['캐시'], 'restored from the cache before any frame');
  ws.deliver({ type: 'convo_list', conversations: [{ id: 'x', title: 'X' }, { id: 'y' }] });
  assert.deepEqual(rows(), ['캐시'], 'a malformed entry voids the frame');
  ws.deliver(LIST);
  assert.deepEqual($$('.convo-section').map((s) => s.textContent), ['업무 보고', '채팅']);
  assert.deepEqual(rows(), ['주간 보고', '첫 대화', '새 대화']);
  assert.deepEqual(cacheRead('ws_acme', 'convos'), LIST.conversations);
  $('.convo-section[data-section="reports"]').click();
  assert.equal($('.convo-section[data-section="reports"]').getAttribute('aria-expanded'), 'false');
  assert.deepEqual(JSON.parse(localStorage.getItem('fz_convo_collapsed')), ['reports']);
  renderMainFrame();
  assert.equal($('.convo-section[data-section="reports"] + ul').hidden, true, 'collapse survives a redraw');
  ws.deliver({ type: 'convo_list', conversations: [] });
  assert.equal($('#convos').textContent, '아직 대화가 없어요.');
});

test('opening a conversation: cached history, the no-redraw rule and a late answer', async () => {
  const ws = await start();
  ws.deliver(LIST);
  const history = [{ role: 'user', text: '질문' }, { role: 'bot', text: '**답**', fromLabel: '영업' }, { role: 'bot', text: 't', fromLabel: 'TESSEL' }];
  cacheWrite('ws_acme', 'hist:c1', history);
  $('.convo-row[data-id="c1"]').click();
  assert.deepEqual(sent('convo_history'), [{ type: 'convo_history', conversationId: 'c1' }]);
  assert.deepEqual(bubbles(), ['U:질문', 'B:[영업]답', 'B:t']);
  assert.equal($('#msgs .msg-body strong').textContent, '답');
  assert.ok($('.convo-row[data-id="c1"]').classList.contains('active'));
  const first = $('#msgs .msg');
  ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: history });
  assert.equal($('#msgs .msg'), first, 'identical history is not redrawn');
  assert.equal($('#empty').hidden, true);

  // Another history replaces it; more than 40 entries are cut to 40 in the cache.
  const long = Array.from({ length: 45 }, (_, i) => ({ role: i % 2 ? 'bot' : 'user', text: `m${i}` }));
  cacheWrite('ws_acme', 'hist:c2', long.slice(-40));
  $('.convo-row[data-id="c2"]').click();
  const before = $('#msgs .msg');
  ws.deliver({ type: 'convo_history', conversationId: 'c2', messages: long });
  assert.notEqual($('#msgs .msg'), before, 'a longer history redraws');
  assert.equal($$('#msgs .msg').length, WINDOW_BATCH, 'the newest messages are built first');
  assert.equal(bubbles().at(-1), 'U:m44');
  assert.equal(cacheRead('ws_acme', 'hist:c2').length, 40);

  // Without a cache: a placeholder, then the answer; new chat before it arrives ignores it.
  $('.convo-row[data-id="nc_weekly"]').click();
  assert.ok($('#msgs .msg-loading'));
  $('#newchat').click();
  ws.deliver({ type: 'convo_history', conversationId: 'nc_weekly', messages: [{ role: 'bot', text: 'late' }] });
  assert.deepEqual(bubbles(), []);
  assert.equal($('#empty').hidden, false);
  assert.equal($('#emptydesc').textContent, '테셀랩 에이전트에게 무엇이든 물어보세요.');
});

/** Gives the message pane a layout: 500 pixels high, every message 50 pixels. */
function layOut() {
  const pane = $('#msgs').closest('.conversation');
  let top = 0;
  const height = () => $$('#msgs .msg').length * 50;
  Object.defineProperty(pane, 'clientHeight', { get: () => 500, configurable: true });
  Object.defineProperty(pane, 'scrollHeight', { get: height, configurable: true });
  Object.defineProperty(pane, 'scrollTop', { get: () => top, set: (v) => (top = Math.max(0, Math.min(v, height() - 500))), configurable: true });
  return pane;
}

test('a long history builds its newest messages first and older ones on the way up', async () => {
  const ws = await start();
  ws.deliver(LIST);
  const pane = layOut();
  $('.convo-row[data-id="c1"]').click();
  const long = Array.from({ length: 1000 }, (_, i) => ({ role: i % 2 ? 'bot' : 'user', text: `m${i}` }));
  ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: long });
  assert.equal($$('#msgs .msg').length, WINDOW_BATCH);
  assert.equal(pane.scrollTop, WINDOW_BATCH * 50 - 500, 'at the bottom');
  assert.equal(bubbles().at(-1), 'B:m999');

  // Near the top, the next batch goes above and the message in view stays in view.
  pane.scrollTop = 100;
  const inView = bubbles()[2];
  pane.dispatchEvent(new window.Event('scroll'));
  assert.equal($$('#msgs .msg').length, 2 * WINDOW_BATCH);
  assert.equal(bubbles()[pane.scrollTop / 50], inView);
  pane.scrollTop = 1200;
  pane.dispatchEvent(new window.Event('scroll'));
  assert.equal($$('#msgs .msg').length, 2 * WINDOW_BATCH, 'far from the top nothing is built');

  // A streamed reply still lands at the end and follows the bottom.
  ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId: 'long', delta: 'live' });
  ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId: 'long', done: true });
  await nextFrame();
  assert.equal(bubbles().at(-1), 'B:live');
  assert.equal(pane.scrollTop, pane.scrollHeight - 500);

  for (let k = 0; k < 40 && $$('#msgs .msg').length < 1001; k++) {
    pane.scrollTop = 0;
    pane.dispatchEvent(new window.Event('scroll'));
  }
  assert.equal($$('#msgs .msg').length, 1001, 'everything, once, in order');
  assert.deepEqual(bubbles().slice(0, 2), ['U:m0', 'B:m1']);
  $('#newchat').click();
});

test('sending, adopting the new conversation and the deadline', async (t) => {
  const ws = await start();
  const inp = $('#inp');
  type('   ');
  assert.equal($('#send').disabled, true, 'blank text disables the send button');
  $('#send').click();
  assert.deepEqual(sent('chat'), [], 'blank text sends nothing');
  type(' 안녕\n하세요 ');
  assert.equal($('#send').disabled, false);
  inp.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  const [frame] = sent('chat');
  assert.match(frame.id, /^c-[0-9a-z]+$/);
  assert.deepEqual({ ...frame, id: undefined, issuedAt: undefined }, { type: 'chat', id: undefined, text: '안녕\n하세요', orgId: 'ws_acme', deptId: '', conversationId: '', issuedAt: undefined });
  assert.ok(Math.abs(frame.issuedAt - Date.now()) < 5000);
  assert.equal(inp.value, '');
  assert.deepEqual(bubbles(), ['U:안녕\n하세요']);
  assert.equal($('#step .step-text').textContent, '생각 중');

  ws.deliver({ type: 'convo_created', id: 'nc_x' });
  assert.equal(chatState().currentConversation, '', 'a report is never adopted');
  assert.equal(sent('convo_list').length, 2, 'the list is asked for after any creation');
  ws.deliver({ type: 'convo_created', id: 'c9', uid: 'someone' });
  assert.equal(chatState().currentConversation, '', 'not for another user');
  ws.deliver({ type: 'convo_created', id: 'c9' });
  assert.equal(chatState().currentConversation, 'c9');
  assert.equal(sent('convo_list').length, 4, 'list asked for again');
  type('again');
  $('#send').click();
  assert.equal(sent('chat')[1].conversationId, 'c9');
  ws.deliver({ type: 'agent_step', conversationId: 'c9', text: '…' });
  assert.deepEqual(chatState().outbox, [], 'both messages were answered');

  await t.test('a late convo_created is ignored', async () => {
    $('#newchat').click();
    type('new');
    $('#send').click();
    assert.ok(chatState().deadline > Date.now() + 59000);
    const realNow = Date.now;
    Date.now = () => realNow() + 61000;
    try {
      ws.deliver({ type: 'convo_created', id: 'c10' });
    } finally {
      Date.now = realNow;
    }
    assert.equal(chatState().currentConversation, '');
  });

  await t.test('a socket that fails in the middle of a send: the message is marked not sent, its text kept; retry sends the same id', async () => {
    $('#newchat').click();
    const realSend = ws.send;
    ws.send = () => {
      throw new Error('closing');
    };
    type('kept');
    $('#send').click();
    ws.send = realSend;
    const bubble = $$('#msgs .msg.user').at(-1);
    assert.equal(bubble.querySelector('.msg-text').textContent, 'kept');
    assert.equal(bubble.querySelector('.msg-status-text').textContent, say('msgNotSent'));
    assert.equal(chatState().outbox.at(-1).state, 'failed');
    const id = chatState().outbox.at(-1).id;
    bubble.querySelector('.msg-retry').click();
    assert.equal(sent('chat').at(-1).id, id, 'the same message id');
    assert.equal(sent('chat').at(-1).text, 'kept');
    ws.deliver({ type: 'convo_created', id: 'c11' });
    assert.deepEqual(chatState().outbox, []);
    assert.equal(chatState().currentConversation, 'c11');
    assert.equal(bubble.querySelector('.msg-status'), null);
  });
});

test('a long session: messages far above the view are dropped, built again on the way up, and the view stays put', async () => {
  const ws = await start('u_demo');
  ws.deliver(LIST);
  const pane = layOut();
  // Every message sits 50 pixels below the one before it; the pane's own box starts at 0.
  const rect = window.Element.prototype.getBoundingClientRect;
  window.Element.prototype.getBoundingClientRect = function place() {
    const y = this.classList.contains('msg') ? [...this.parentNode.children].indexOf(this) * 50 - pane.scrollTop : 0;
    return { top: y, bottom: y + 50, left: 0, right: 0, width: 0, height: 50, x: 0, y };
  };
  const chunk = (streamId, f) => ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId, ...f });
  const reply = (n) => {
    chunk(`r${n}`, { delta: `reply ${n}` });
    chunk(`r${n}`, { done: true });
  };
  try {
    $('.convo-row[data-id="c1"]').click();
    ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: [{ role: 'user', text: 'first question' }, { role: 'bot', text: 'first **answer**', fromLabel: '영업' }] });
    type('a question');
    $('#send').click();
    ws.deliver({ type: 'agent_step', conversationId: 'c1', text: '...' });
    // A reply that keeps streaming while many others arrive is never dropped.
    chunk('slow', { delta: 'slow ' });
    const slow = $$('#msgs .msg').at(-1);
    for (let n = 0; n < 150; n++) reply(n);
    chunk('slow', { delta: 'end' });
    chunk('slow', { done: true });
    assert.ok(slow.isConnected, 'the streaming reply is still there');
    assert.equal(slow.querySelector('.msg-body').textContent, 'slow end');

    for (let n = 150; n < 300; n++) reply(n);
    const built = $$('#msgs .msg').length;
    assert.ok(built <= 200, `${built} messages built after 300 replies`);
    assert.equal(bubbles().at(-1), 'B:reply 299');
    assert.equal(pane.scrollTop, pane.scrollHeight - 500, 'the view stays at the bottom');

    // Scrolled up, whole replies that arrive below do not move what the user reads.
    pane.scrollTop = pane.scrollHeight - 500 - 40 * 50;
    const reading = bubbles()[pane.scrollTop / 50];
    const oldestBuilt = bubbles()[0];
    for (let n = 300; n < 400; n++) ws.deliver({ type: 'chat', conversationId: 'c1', text: `reply ${n}` });
    // Revealed over frames: until then they are written to, and nothing above them goes.
    for (let k = 0; k < 500 && bubbles().at(-1) !== 'B:reply 399'; k++) await nextFrame();
    assert.equal(bubbles()[pane.scrollTop / 50], reading, 'the message read stays in view');
    assert.ok(!bubbles().includes(oldestBuilt), 'messages far above it went');
    assert.ok(pane.scrollTop / 50 <= 120, `${pane.scrollTop / 50} built above the view`);
    pane.scrollTop = pane.scrollHeight;
    pane.dispatchEvent(new window.Event('scroll'));

    // While a search holds the built messages, none is dropped; released, they go again.
    const win = windowOf($('#msgs'));
    win.older(1);
    const held = $$('#msgs .msg').length;
    for (let n = 400; n < 500; n++) reply(n);
    assert.equal($$('#msgs .msg').length, held + 100);
    win.release();
    pane.dispatchEvent(new window.Event('scroll'));
    assert.ok($$('#msgs .msg').length <= 200);

    // All of it comes back on the way up, once each and in order, as it was drawn.
    for (let k = 0; k < 40 && !bubbles().includes('U:first question'); k++) {
      pane.scrollTop = 0;
      pane.dispatchEvent(new window.Event('scroll'));
    }
    const all = bubbles();
    assert.deepEqual(all.slice(0, 4), ['U:first question', 'B:[영업]first answer', 'U:a question', 'B:slow end']);
    assert.equal($('#msgs .msg-from + .msg-body strong').textContent, 'answer');
    assert.deepEqual(all.slice(4), Array.from({ length: 500 }, (_, n) => `B:reply ${n}`));
    assert.equal(chatState().streams, 0, 'finished streams keep nothing');
  } finally {
    window.Element.prototype.getBoundingClientRect = rect;
  }
  $('#newchat').click();
});

test('streamed replies and who they belong to', async () => {
  const ws = await start('u_demo');
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: [] });
  ws.deliver({ type: 'agent_step', conversationId: 'c1', text: '찾는 중' });
  assert.equal($('#step .step-text').textContent, '찾는 중');
  const chunk = (f) => ws.deliver({ type: 'chat_chunk', conversationId: 'c1', ...f });
  chunk({ streamId: 'a', delta: '**영', from: '영업' });
  assert.equal($('#step').textContent, '', 'a chunk clears the step');
  chunk({ streamId: 'b', delta: '개발 ', from: 'TESSEL' });
  chunk({ streamId: 'a', delta: '업**' });
  chunk({ streamId: 'b', delta: '답' });
  chunk({ streamId: 'a', delta: 'x', conversationId: 'c2' });
  chunk({ streamId: 'a', delta: 'x', uid: 'u_mina' });
  chunk({ streamId: 'c', delta: 'other user', userId: 'u_mina' });
  chunk({ streamId: 'a', delta: 5 });
  chunk({ streamId: 'a', done: true });
  chunk({ delta: '무' });
  chunk({ delta: '명' });
  chunk({ done: true });
  assert.deepEqual(bubbles(), ['B:[영업]영업', 'B:', 'B:무명'], "a live stream's text comes with the next frame, a finished one is drawn when it ends");
  await nextFrame();
  assert.deepEqual(bubbles(), ['B:[영업]영업', 'B:개발 답', 'B:무명']);
  assert.equal($('#msgs .msg-from + .msg-body strong').textContent, '영업');

  // A finished stream's id starts a new bubble; so does a stream whose bubble a redraw removed.
  chunk({ delta: '둘째' });
  await nextFrame();
  assert.deepEqual(bubbles().slice(3), ['B:둘째']);
  $('.convo-row[data-id="c2"]').click();
  $('.convo-row[data-id="c1"]').click();
  ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: [{ role: 'user', text: 'q' }] });
  chunk({ delta: ' 이어서' });
  await nextFrame();
  assert.deepEqual(bubbles(), ['U:q', 'B:둘째 이어서']);

  // Frames while a new conversation is still uncreated are not shown.
  $('#newchat').click();
  ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId: 'z', delta: 'hidden' });
  ws.deliver({ type: 'chat', conversationId: 'c1', text: 'hidden' });
  await nextFrame();
  assert.deepEqual(bubbles(), []);
});

test('a uid on a chunk while the signed-in uid is unknown is dropped', async () => {
  const ws = await start(null);
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'mine?', uid: 'u_demo' });
  ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId: 's', delta: 'anon' });
  await nextFrame();
  assert.deepEqual(bubbles(), ['B:anon']);
});

test('whole replies, results and failures', async () => {
  const ws = await start();
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  ws.deliver({ type: 'chat', conversationId: 'c1', text: '# 제목\n본문' });
  ws.deliver({ type: 'result', result: { message: '결과' }, uid: 'u_mina' });
  ws.deliver({ type: 'result', result: { message: '결과' } });
  ws.deliver({ type: 'error', message: 'boom_code' });
  ws.deliver({ type: 'error', message: 'department_not_found' });
  ws.deliver({ type: 'error', message: '에이전트가 요청을 처리하지 못했어요.' });
  ws.deliver({ type: 'error' });
  ws.deliver({ type: 'quota_exceeded' });
  ws.deliver({ type: 'agent_step', conversationId: 'c1', text: 'x' });
  ws.deliver({ type: 'task_result' });
  finishReveals();
  // Codes become sentences in the page's language; a sentence from the service stays as it is.
  assert.deepEqual(bubbles(), [
    'B:제목본문', 'B:결과', 'B:예상하지 못한 문제가 생겼어요. 잠시 후 다시 시도해 주세요.', 'B:메시지를 보낸 부서를 찾을 수 없어요. 부서를 다시 골라 주세요.',
    'B:에이전트가 요청을 처리하지 못했어요.', 'B:사용 한도가 초과되었습니다. 결제 후 계속 이용할 수 있습니다.',
  ]);
  assert.equal($('#msgs h1').textContent, '제목');
  assert.equal($('#step').textContent, '');
});

test('a conversation the service no longer has leaves the list; the user lands on a new chat with the message given back', async () => {
  cacheWrite('ws_acme', 'hist:c1', [{ role: 'user', text: '지난 질문' }]);
  const ws = await start();
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  type('이어서 물어볼게요');
  $('#send').click();
  assert.equal(sent('chat').at(-1).conversationId, 'c1');
  ws.deliver({ type: 'error', message: 'conversation_not_found', conversationId: 'c1' });
  assert.equal(chatState().currentConversation, '');
  assert.deepEqual(bubbles(), []);
  assert.equal($('#inp').value, '이어서 물어볼게요');
  assert.equal($('#send').disabled, false);
  assert.deepEqual(rows(), ['주간 보고', '새 대화']);
  assert.deepEqual(cacheRead('ws_acme', 'convos').map((c) => c.id), ['nc_weekly', 'c2']);
  assert.deepEqual(cacheRead('ws_acme', 'hist:c1'), []);
  assert.equal($('.dept-toast').textContent, t('convoGone'));
  assert.equal($('#msgs').textContent.includes('conversation_not_found'), false);
  // Another conversation gone while c2 is open only leaves the list.
  $('.convo-row[data-id="c2"]').click();
  ws.deliver({ type: 'error', message: 'conversation_not_found', conversationId: 'nc_weekly' });
  assert.equal(chatState().currentConversation, 'c2');
  assert.deepEqual(rows(), ['새 대화']);
});

test('offline: messages typed meanwhile wait, drawn, and go out once each, in order, on reconnect', async (tc) => {
  // The earlier test's channel stops with the real clock: once the timers are mocked, its
  // heartbeat could no longer be cleared and would keep the process alive.
  detachChannel();
  tc.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const ws = await start();
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  ws.drop();
  assert.equal($('#composer-note').textContent, t('composerOfflineQueued'));
  for (const text of ['하나', '둘', '셋']) {
    type(text);
    assert.equal($('#send').disabled, false);
    $('#inp').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  }
  assert.equal($('#inp').value, '');
  assert.deepEqual(bubbles(), ['U:하나', 'U:둘', 'U:셋']);
  assert.deepEqual($$('#msgs .msg-status').map((e) => e.textContent), Array(3).fill(t('msgQueued')));
  assert.equal(sent('chat').length, 0);
  // Waiting for the channel is not a failure, however long it takes.
  tc.mock.timers.tick(60000);
  assert.deepEqual(chatState().outbox.map((i) => i.state), ['queued', 'queued', 'queued']);
  await flush();
  const again = FakeSocket.last();
  assert.notEqual(again, ws);
  again.open();
  assert.equal($('#composer-note'), null);
  const out = again.frames.filter((f) => f.type === 'chat');
  assert.deepEqual(out.map((f) => [f.text, f.conversationId]), [['하나', 'c1'], ['둘', 'c1'], ['셋', 'c1']]);
  assert.deepEqual($$('#msgs .msg-status').map((e) => e.textContent), Array(3).fill(t('msgSending')));
  // Each answer settles the oldest message of its conversation; a second open sends nothing again.
  for (const f of out) again.deliver({ type: 'agent_step', conversationId: 'c1', text: f.text });
  assert.deepEqual(chatState().outbox, []);
  assert.equal($$('#msgs .msg-status').length, 0);
  tc.mock.timers.reset();
});

test('a message nothing answers is marked not sent; a late answer settles it without a second bubble', async (tc) => {
  detachChannel();
  tc.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const ws = await start();
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: [] });
  type('응답이 없을 질문');
  $('#send').click();
  const [frame] = sent('chat');
  tc.mock.timers.tick(ACK_MS - 1);
  assert.equal(chatState().outbox[0].state, 'sending');
  ws.deliver({ type: 'pong' });
  tc.mock.timers.tick(1);
  assert.equal(chatState().outbox[0].state, 'failed');
  assert.equal($('#msgs .msg-status-text').textContent, t('msgNotSent'));
  assert.equal($('#step').textContent, '', 'no thinking line under a message not sent');
  assert.ok($('#msgs .msg-retry') && $('#msgs .msg-copy'));

  // A message whose answer arrives after all: no duplicate, the reply is shown.
  ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId: 's1', delta: '늦은 답', replyTo: frame.id });
  tc.mock.timers.tick(100);
  assert.deepEqual(bubbles(), ['U:응답이 없을 질문', 'B:늦은 답']);
  assert.deepEqual(chatState().outbox, []);
  assert.equal($('#msgs .msg-status'), null);

  // A frame naming another message, another user or a stream already under way settles nothing.
  type('둘째');
  $('#send').click();
  for (const f of [
    { type: 'chat_chunk', conversationId: 'c1', streamId: 's1', delta: '…' },
    { type: 'agent_step', conversationId: 'c1', text: 'x', uid: 'u_other' },
    { type: 'agent_step', conversationId: 'c1', text: 'x', replyTo: 'c-other' },
    { type: 'agent_step', conversationId: 'c2', text: 'x' },
    { type: 'pong' },
  ]) ws.deliver(f);
  assert.equal(chatState().outbox.length, 1);
  ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId: 's1', done: true });
  ws.deliver({ type: 'chat_chunk', conversationId: 'c1', streamId: 's2', delta: '새 답' });
  assert.deepEqual(chatState().outbox, []);
  tc.mock.timers.reset();
});

test('drafts: kept per conversation across switches and a new start, gone once sent', async () => {
  let ws = await start();
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  type('c1에 쓰던 글');
  $('.convo-row[data-id="c2"]').click();
  assert.equal($('#inp').value, '', 'another conversation has its own draft');
  type('c2 초안');
  $('#newchat').click();
  assert.equal($('#inp').value, '');
  type('새 대화 초안');
  $('.convo-row[data-id="c1"]').click();
  assert.equal($('#inp').value, 'c1에 쓰던 글');
  assert.equal($('#send').disabled, false);
  // A new start (the stored drafts are all there is).
  const stored = { ...localStorage };
  ws = await start();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  renderMainFrame();
  assert.equal($('#inp').value, '새 대화 초안', 'the new chat opens with its draft');
  ws.deliver(LIST);
  $('.convo-row[data-id="c2"]').click();
  assert.equal($('#inp').value, 'c2 초안');
  $('#send').click();
  $('.convo-row[data-id="c1"]').click();
  $('.convo-row[data-id="c2"]').click();
  assert.equal($('#inp').value, '', 'a sent draft is gone');
});

test('a long reply is revealed progressively', async () => {
  const ws = await start();
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  const text = 'a'.repeat(9000);
  ws.deliver({ type: 'chat', conversationId: 'c1', text });
  await new Promise((r) => requestAnimationFrame(() => r()));
  const shown = $('#msgs .msg-body').textContent.length;
  assert.equal(shown, 100, 'first frame shows 100 characters');
  await new Promise((r) => requestAnimationFrame(() => r()));
  assert.equal($('#msgs .msg-body').textContent.length, 200);
  $('#newchat').click();
  assert.equal($('#msgs').children.length, 0);
});

test('rename and delete from the context menu', async () => {
  const ws = await start();
  ws.deliver(LIST);
  $('.convo-row[data-id="c1"]').click();
  const row = () => $('.convo-row[data-id="c1"]');
  row().dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, clientX: 5000, clientY: 5000 }));
  const menu = $('.ctx-menu');
  assert.equal(menu.getAttribute('role'), 'menu');
  assert.deepEqual($$('.ctx-menu [role=menuitem]').map((b) => b.textContent), ['이름 수정', '삭제']);
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal($('.ctx-menu'), null, 'Escape closes the menu');

  row().dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true }));
  $$('.ctx-menu [role=menuitem]')[0].click();
  const dialog = $('[role=dialog]');
  assert.equal(dialog.getAttribute('aria-label'), '대화 이름 수정');
  const field = dialog.querySelector('input');
  assert.equal(field.value, '첫 대화');
  assert.equal(field.maxLength, 120);
  field.value = '   ';
  field.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.deepEqual(sent('convo_rename'), []);
  assert.ok(dialog.isConnected, 'an empty title leaves the dialog open');
  field.value = ' 새 이름 ';
  field.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.deepEqual(sent('convo_rename'), [{ type: 'convo_rename', conversationId: 'c1', title: '새 이름' }]);

  row().dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true }));
  $$('.ctx-menu [role=menuitem]')[1].click();
  const del = $('[role=alertdialog]');
  assert.equal(del.querySelector('.dialog-desc').textContent, "'첫 대화' 대화를 삭제할까요? 되돌릴 수 없어요.");
  del.querySelector('.btn.danger').click();
  assert.deepEqual(sent('convo_delete'), [{ type: 'convo_delete', conversationId: 'c1' }]);
  assert.equal(chatState().currentConversation, '');
  assert.deepEqual(rows(), ['주간 보고', '첫 대화', '새 대화'], 'the list waits for the service');
  ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: [{ role: 'bot', text: 'late' }] });
  assert.deepEqual(bubbles(), []);
});

test('composer strip: limit notice, a failed upload blocks sending until removed', async () => {
  await start();
  bridge.answers.get_worker_token = 'wt';
  // The worker origin of the test shell answers nothing: every upload fails.
  const pick = (files) => {
    const picker = $('#imgfile');
    Object.defineProperty(picker, 'files', { value: files, configurable: true });
    picker.dispatchEvent(new window.Event('change'));
  };
  const doc = (name, size = 3) => new window.File(['x'.repeat(size)], name, { type: 'application/pdf' });
  pick([doc('empty.pdf', 0), ...Array.from({ length: 9 }, (_, i) => doc(`f${i}.pdf`))]);
  assert.equal($$('#imgpreview .att').length, 8);
  assert.equal($('#imgpreview .att-notice').textContent, '첨부는 최대 8개까지예요');
  assert.equal($('#imgpreview .att').dataset.status, 'blocked');
  assert.equal($('#imgpreview .att .att-warn').title, '빈 파일', 'an empty file is not called too large');
  type('보내기');
  assert.equal($('#send').disabled, true, 'not every attachment is ready');
  await until(() => $$('#imgpreview .att').every((a) => a.dataset.status === 'blocked'));
  assert.equal($$('#imgpreview .att-warn')[1].title, '업로드 실패');
  for (const btn of $$('#imgpreview .att-remove')) btn.click();
  assert.equal($('#imgpreview').hidden, true, 'removing the last entry clears the notice too');
  assert.equal($('#send').disabled, false);
});

async function until(fn, ms = 5000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('department mentions: suggestions for what the member sees, the pre-fill of the chart', async (t) => {
  const DEPTS = [
    { id: 'd1', name: '영업', parentId: null },
    { id: 'd2', name: '영업팀', parentId: 'd1' },
    { id: 'd3', name: '개발', parentId: null },
  ];
  const typeAtEnd = (text) => {
    const inp = $('#inp');
    inp.focus();
    inp.value = text;
    inp.setSelectionRange(text.length, text.length);
    inp.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  const options = () => $$('#mentionpop [role=option]').map((o) => o.textContent);

  await t.test('an owner sees every department', async () => {
    await start();
    bridge.answers.get_departments = { departments: DEPTS };
    renderMainFrame();
    await flush();
    typeAtEnd('안녕 @영');
    assert.deepEqual(options(), ['@영업', '@영업팀']);
    $('#inp').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    $('#inp').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    assert.equal($('#inp').value, '안녕 @영업팀 ');
    assert.equal($('#mentionpop').hidden, true);
    prefillDepartment({ id: 'd3', name: '개발' });
    assert.equal($('#inp').value, '@개발 안녕 @영업팀 ');
    prefillDepartment({ id: 'd3', name: '개발' });
    assert.equal($('#inp').value, '@개발 안녕 @영업팀 ', 'no second prefix');
    $('#send').click();
    assert.equal(sent('chat')[0].deptId, 'd3', 'the earliest mention wins');
  });

  await t.test('a member sees their departments and what is below them', async () => {
    await start();
    setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role: 'member' }]);
    bridge.answers.get_departments = { departments: DEPTS };
    bridge.answers.get_my_dept_ids = ['d1'];
    renderMainFrame();
    await flush();
    typeAtEnd('@');
    assert.deepEqual(options(), ['@영업', '@영업팀']);
    prefillDepartment({ id: 'd3', name: '개발' });
    assert.equal($('#inp').value, '@', 'an unseen department is not pre-filled');
    assert.equal(document.activeElement, $('#inp'));
  });
});

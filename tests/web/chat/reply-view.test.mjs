// The agent chat's replies and its conversation across screens, in jsdom with a scripted socket:
// every reply names who answered and copies its Markdown source and its code blocks (with a
// confirmation); the open conversation comes back when the frame is drawn again, and the
// sidebar never marks a row over an empty pane.
import { flush, dom } from '../unit/env.js';
import { FakeSocket } from '../unit/fake-socket.js';
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { renderMainFrame, setViewMode } from '../../../web/core/frame.js';
import { detachChannel } from '../../../web/core/channel.js';
import { cacheWrite, cacheClear } from '../../../web/core/cache.js';
import { installChat, chatState, finishReveals } from '../../../web/chat/index.js';
import { replySource } from '../../../web/chat/reply-actions.js';
import { startSignedIn } from './signed-in.mjs';
import { TEXTS } from '../../../web/core/texts.js';

const ko = (key) => TEXTS[key][0];
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const sent = (type) => FakeSocket.last().frames.filter((f) => f.type === type);
const LIST = { type: 'convo_list', conversations: [{ id: 'c1', title: '첫 대화' }, { id: 'c2', title: '둘째' }] };

/** What the clipboard received; `refuse` makes it fail. */
const clip = { texts: [], refuse: false };
Object.defineProperty(navigator, 'clipboard', {
  configurable: true,
  value: {
    async writeText(text) {
      if (clip.refuse) throw new Error('NotAllowedError');
      clip.texts.push(text);
    },
  },
});

installChat();

async function start() {
  const ws = await startSignedIn();
  ws.deliver(LIST);
  return ws;
}

/** Presses a button and lets its asynchronous copy finish. @param {Element} btn */
async function press(btn) {
  /** @type {HTMLElement} */ (btn).click();
  await flush();
}

beforeEach(() => {
  // A fresh page's storage, entries still waiting to be written included.
  cacheClear();
  localStorage.clear();
  setViewMode('chat');
  clip.texts = [];
  clip.refuse = false;
});
after(() => {
  detachChannel();
  dom.window.close();
});

const REPLY = '## 결과\n\n```js\nconst a = 1 < 2;\n```\n\n끝.';

test('every reply names who answered and copies its Markdown source and its code blocks', async (t) => {
  const ws = await start();
  $('.convo-row[data-id="c1"]').click();
  ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: [] });
  const chunk = (f) => ws.deliver({ type: 'chat_chunk', conversationId: 'c1', ...f });
  chunk({ streamId: 'a', delta: REPLY.slice(0, 20), from: '영업' });
  chunk({ streamId: 'b', delta: '일반 답', from: 'TESSEL' });
  const [sales, general] = $$('#msgs .msg.bot');
  assert.equal(sales.querySelector('.msg-from').textContent, '영업');
  assert.equal(general.querySelector('.msg-from').textContent, 'TESSEL', 'the general agent is named too');
  assert.ok(general.querySelector('.msg-from').classList.contains('general'));
  assert.equal(sales.querySelector('.code-copy'), null, 'no code button while the reply streams');
  chunk({ streamId: 'a', delta: REPLY.slice(20) });
  chunk({ streamId: 'a', done: true });
  assert.equal(replySource(sales), REPLY);

  await t.test('"copy" puts the Markdown source on the clipboard and says so for a moment', async () => {
    const copy = sales.querySelector('.msg-actions .msg-act');
    assert.equal(copy.textContent, ko('replyCopy'));
    await press(copy);
    assert.deepEqual(clip.texts, [REPLY]);
    assert.equal(copy.textContent, ko('replyCopied'));
    assert.ok(copy.classList.contains('done'));
    await new Promise((r) => setTimeout(r, 60));
    assert.equal($('#copystatus').textContent, ko('replyCopied'), 'announced politely');
  });

  await t.test('"copy code" copies the block\'s code alone, not the button', async () => {
    const code = sales.querySelector('pre > .code-copy');
    assert.equal(code.tagName, 'BUTTON', 'a button: keyboard reachable');
    assert.equal(code.textContent, ko('replyCopyCode'));
    await press(code);
    assert.deepEqual(clip.texts, ['const a = 1 < 2;']);
    assert.equal(code.textContent, ko('replyCopied'));
  });

  await t.test('a refused clipboard says it could not copy', async () => {
    clip.refuse = true;
    const copy = general.querySelector('.msg-act');
    await press(copy);
    assert.equal(copy.textContent, ko('replyCopyFailed'));
    assert.ok(copy.classList.contains('failed'));
  });

  await t.test('whole replies and history get the same head and actions; notices do not', async () => {
    ws.deliver({ type: 'chat', conversationId: 'c1', text: '```\nx\n```' });
    finishReveals();
    const whole = $$('#msgs .msg.bot').at(-1);
    assert.equal(whole.querySelector('.msg-from').textContent, 'TESSEL');
    assert.ok(whole.querySelector('pre > .code-copy'), 'a finished reveal has its code button');
    ws.deliver({ type: 'error', message: 'boom' });
    assert.equal($$('#msgs .msg.bot').at(-1).querySelector('.msg-actions'), null);
    ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: [{ role: 'bot', text: '`a`', fromLabel: '재무' }] });
    const hist = $('#msgs .msg.bot');
    assert.equal(hist.querySelector('.msg-from').textContent, '재무');
    assert.equal(replySource(hist), '`a`');
  });
});

test('the frame drawn again shows the open conversation again, or lets it go', async (t) => {
  const ws = await start();
  // A conversation created by sending has no cached history yet.
  $('#inp').value = '안녕';
  $('#send').disabled = false;
  $('#send').click();
  ws.deliver({ type: 'convo_created', id: 'c1' });
  ws.deliver(LIST);
  assert.ok($('.convo-row[data-id="c1"]').classList.contains('active'));

  await t.test('back from another screen: the row stays marked, the service\'s history is drawn', () => {
    const asked = sent('convo_history').length;
    renderMainFrame();
    assert.ok($('.convo-row[data-id="c1"]').classList.contains('active'));
    assert.ok($('#msgs .msg-loading'), 'a placeholder, not the empty greeting');
    assert.equal($('#empty').hidden, true);
    assert.equal(sent('convo_history').length, asked + 1);
    ws.deliver({ type: 'convo_history', conversationId: 'c1', messages: [{ role: 'user', text: '안녕' }, { role: 'bot', text: '네' }] });
    assert.deepEqual($$('#msgs .msg').map((m) => m.querySelector('.msg-text, .msg-body').textContent), ['안녕', '네']);
  });

  await t.test('the organisation-design chat and the chart mark no row; back in the chat it is marked again', () => {
    setViewMode('agent');
    assert.equal($('.convo-row.active'), null);
    setViewMode('dept');
    assert.equal($('.convo-row.active'), null);
    setViewMode('chat');
    assert.ok($('.convo-row[data-id="c1"]').classList.contains('active'));
  });

  await t.test('with a cached history it is drawn at once', () => {
    cacheWrite('ws_acme', 'hist:c1', [{ role: 'user', text: '캐시' }]);
    renderMainFrame();
    assert.equal($('#msgs .msg-text').textContent, '캐시');
    assert.ok($('.convo-row[data-id="c1"]').classList.contains('active'));
  });

  await t.test('with neither the cache nor the channel, no row stays marked over an empty pane', () => {
    localStorage.clear();
    ws.readyState = 3;
    renderMainFrame();
    assert.equal($('.convo-row.active'), null);
    assert.equal(chatState().currentConversation, '');
    assert.equal($('#empty').hidden, false);
    ws.readyState = 1;
  });
});

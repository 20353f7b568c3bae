// Nothing the user types is lost, end to end: Chromium on `tessel-cli serve` with the demo
// service. A message the worker takes and never answers is marked not sent with its text, and
// its retry (same id) is answered once the worker is back; a channel gone silent (open, no
// frames) is noticed by the keep-alive, the banner shows and the channel comes back; messages
// typed while offline go out once each, in order, on reconnect; a draft survives switching
// conversations and a reload. The keep-alive and the answer wait are shortened through the
// page's own modules so that the test needs no minute-long waits.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { signedInSuite, until } from './harness.js';

/** The keep-alive period and the wait for an answer to begin, in the page under test. */
const PING_MS = 1000;
const ACK_MS = 4000;

signedInSuite('nothing typed is lost', (s) => {
  let page;
  const send = async (text) => {
    await page.fill('#inp', text);
    await page.press('#inp', 'Enter');
  };
  const userBubbles = (text) => page.$$eval('#msgs .msg.user', (els, t) => els.filter((e) => e.querySelector('.msg-text')?.textContent === t).map((e) => e.className), text);
  const shorten = () => page.evaluate(async ([ping, ack]) => {
    (await import('/core/channel.js')).setKeepAlive({ pingMs: ping });
    (await import('/chat/chat-view.js')).setAckWait(ack);
  }, [PING_MS, ACK_MS]);

  before(async () => {
    page = s.page;
    await shorten();
    // A fresh channel, opened with the short keep-alive.
    await s.stack.admin('/drop-worker', {});
    await page.waitForSelector('#offline-banner', { state: 'detached', timeout: 20000 });
    await until(() => page.evaluate(async () => (await import('/core/channel.js')).isChannelOpen()), 20000, 'the channel back');
  });

  test('a message the worker never answers is marked not sent with its text; its retry is answered once the worker is back', async () => {
    await s.stack.admin('/silence-worker', { mode: 'chat' });
    const text = '답이 오지 않을 질문 /whole';
    await send(text);
    await page.waitForSelector('#msgs .msg.user.failed', { timeout: ACK_MS + 10000 });
    assert.equal(await page.inputValue('#inp'), '');
    assert.deepEqual(await userBubbles(text), ['msg user pending failed']);
    assert.equal(await page.textContent('#msgs .msg.user.failed .msg-status-text'), '보내지 못함');
    assert.equal(await page.isVisible('#msgs .msg.user.failed .msg-copy'), true);
    const [taken] = (await s.stack.frames('chat')).filter((f) => f.frame.text === text);
    assert.ok(taken, 'the worker took the message');

    await s.stack.admin('/silence-worker', { mode: null });
    await page.click('#msgs .msg.user.failed .msg-retry');
    await page.waitForSelector('#msgs .msg.bot', { timeout: 20000 });
    await until(async () => (await page.$$('#msgs .msg.user.pending')).length === 0, 20000, 'the message settled');
    const again = (await s.stack.frames('chat')).filter((f) => f.frame.text === text);
    assert.deepEqual(again.map((f) => f.frame.id), [taken.frame.id, taken.frame.id], 'sent again with the same id');
    assert.deepEqual(await userBubbles(text), ['msg user'], 'one bubble, no longer pending');
    await until(() => page.evaluate(() => document.querySelector('.convo-row.active')?.dataset.id), 10000, 'the conversation adopted');
  });

  test('a channel gone silent is noticed: the banner shows and the channel comes back', async () => {
    assert.equal(await page.$('#offline-banner'), null);
    assert.equal((await s.stack.admin('/silence-worker', { mode: 'all' })).silenced, 1);
    // Three keep-alive rounds without an answer; generous for a loaded machine.
    await page.waitForSelector('#offline-banner', { timeout: PING_MS * 3 + 15000 });
    assert.equal(await page.isVisible('#app > .shell'), true, 'the frame stays');
    await page.waitForSelector('#offline-banner', { state: 'detached', timeout: 30000 });
    const text = '조용해진 뒤의 질문 /whole';
    await send(text);
    await until(async () => (await s.stack.frames('chat')).some((f) => f.frame.text === text), 10000, 'the message on the new channel');
    await until(async () => (await page.$$('#msgs .msg.user.pending')).length === 0, 20000, 'the message settled');
  });

  test('messages typed while offline wait, drawn, and arrive once each, in order, after reconnect', async () => {
    const conversation = await page.evaluate(() => document.querySelector('.convo-row.active')?.dataset.id);
    const since = await s.stack.lastFrameSeq();
    await s.stack.admin('/fail', { path: '/ws/v2', target: 'worker', status: 503, times: 0 });
    await s.stack.admin('/drop-worker', {});
    await page.waitForSelector('#offline-banner', { timeout: 10000 });
    assert.equal(await page.textContent('#composer-note'), '오프라인이에요. 지금 보내는 메시지는 여기서 기다렸다가 연결되면 전송돼요.');
    const texts = ['첫째 /whole', '둘째 /whole', '셋째 /whole'];
    for (const text of texts) {
      await send(text);
      assert.equal(await page.isDisabled('#send'), true, 'the composer is empty again');
    }
    assert.deepEqual(await page.$$eval('#msgs .msg.user.pending .msg-status', (els) => els.map((e) => e.textContent)), Array(3).fill('연결을 기다리는 중'));
    assert.deepEqual((await s.stack.frames('chat', since)).map((f) => f.frame.text), []);

    await s.stack.admin('/rules', undefined, 'DELETE');
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await page.waitForSelector('#offline-banner', { state: 'detached', timeout: 30000 });
    await until(async () => (await page.$$('#msgs .msg.user.pending')).length === 0, 30000, 'all three settled');
    const arrived = (await s.stack.frames('chat', since)).map((f) => f.frame);
    assert.deepEqual(arrived.map((f) => f.text), texts, 'once each, in order');
    assert.deepEqual(arrived.map((f) => f.conversationId), Array(3).fill(conversation));
    for (const text of texts) assert.equal((await userBubbles(text)).length, 1, text);
  });

  test('a draft stays with its conversation across switches and a reload', async () => {
    const ids = await page.$$eval('.convo-row', (els) => els.map((e) => e.dataset.id));
    assert.ok(ids.length >= 2, 'two conversations to switch between');
    const [a, b] = ids;
    await page.click(`.convo-row[data-id="${a}"]`);
    await page.fill('#inp', '쓰다 만 글');
    await page.click(`.convo-row[data-id="${b}"]`);
    assert.equal(await page.inputValue('#inp'), '');
    await page.click(`.convo-row[data-id="${a}"]`);
    assert.equal(await page.inputValue('#inp'), '쓰다 만 글');

    await page.reload();
    await page.waitForSelector('#app > .shell', { timeout: 20000 });
    await until(() => page.evaluate(async () => (await import('/core/channel.js')).isChannelOpen()), 20000, 'the channel after the reload');
    await page.click(`.convo-row[data-id="${a}"]`);
    assert.equal(await page.inputValue('#inp'), '쓰다 만 글');
    // Sent, it is gone.
    await page.press('#inp', 'Enter');
    await page.click(`.convo-row[data-id="${b}"]`);
    await page.click(`.convo-row[data-id="${a}"]`);
    assert.equal(await page.inputValue('#inp'), '');
    assert.deepEqual(s.errors, []);
  });
});


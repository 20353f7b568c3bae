import { bridge, flush } from './env.js';
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  configureChannel,
  connect,
  detachChannel,
  onFrame,
  sendFrame,
  uidFromToken,
  PING_MS,
  RECONNECT_MS,
  RECONNECT_MAX_MS,
  OPEN_TIMEOUT_MS,
  reconnectDelay,
  reconnectNow,
  channelStatus,
  onChannelStatus,
} from '../../../web/core/channel.js';
import { setJwt, setOrgId, getUserId, getLauncher } from '../../../web/core/session.js';
import { FakeSocket } from './fake-socket.js';



const events = [];
configureChannel({ onFirstOpen: () => events.push('firstOpen'), onRejected: () => events.push('rejected') });
onChannelStatus((st) => events.push(st.offline ? `offline:${st.reason}` : 'online'));

/** A token whose payload carries the uid. */
function token(uid) {
  const payload = Buffer.from(JSON.stringify({ uid, exp: 1 })).toString('base64url');
  return `h.${payload}.s`;
}

beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  FakeSocket.all = [];
  events.length = 0;
  bridge.reset();
  setJwt('jwt-1');
  setOrgId('ws_a');
});
afterEach(() => {
  detachChannel();
  mock.timers.reset();
});

describe('opening the channel', () => {
  test('connects to the worker origin with the token and registers on open', () => {
    connect('tok en+/', false);
    const ws = FakeSocket.all[0];
    assert.equal(ws.url, 'ws://127.0.0.1:10/ws/v2?token=tok%20en%2B%2F');
    ws.open();
    assert.deepEqual(ws.frames, [{ type: 'register', role: 'mobile' }, { type: 'convo_list' }]);
    assert.deepEqual(events, ['firstOpen']);
  });

  test('a resumed connection does not draw the frame again', () => {
    connect('t', true);
    FakeSocket.all[0].open();
    assert.deepEqual(events, []);
  });

  test('pings every 15 seconds while open', () => {
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    ws.sent.length = 0;
    mock.timers.tick(PING_MS - 1);
    assert.deepEqual(ws.sent, []);
    mock.timers.tick(1);
    assert.deepEqual(ws.sent, ['{"type":"ping"}']);
    for (let i = 0; i < 2; i++) {
      ws.deliver({ type: 'pong' });
      mock.timers.tick(PING_MS);
    }
    assert.equal(ws.sent.length, 3);
  });

  test('a socket that stops answering is given up after two missed answers; any frame counts as one', async (t) => {
    t.mock.method(Math, 'random', () => 0);
    bridge.answers.get_worker_token = 'fresh';
    // What the worker says in each keep-alive round (null: nothing), and whether the socket is then lost.
    const table = [
      { rounds: [null, null], lost: false },
      { rounds: [null, null, null], lost: true },
      { rounds: [null, { type: 'pong' }, null, null], lost: false },
      { rounds: [null, { type: 'dm_event' }, null, null, null], lost: true },
      { rounds: [null, 'not json', null, null], lost: false },
    ];
    for (const { rounds, lost } of table) {
      const what = JSON.stringify(rounds);
      detachChannel();
      events.length = 0;
      FakeSocket.all = [];
      connect('t', true);
      const ws = FakeSocket.all[0];
      ws.open();
      let closed = false;
      ws.close = () => {
        closed = true;
      };
      for (const said of rounds) {
        mock.timers.tick(PING_MS);
        if (said !== null && !closed) ws.deliver(said);
      }
      assert.equal(channelStatus().offline, lost, what);
      assert.equal(closed, lost, `${what}: the socket is closed`);
      if (!lost) continue;
      assert.deepEqual(events, ['offline:channel_lost'], `${what}: no close event is awaited`);
      mock.timers.tick(reconnectDelay(1, () => 0));
      await flush();
      assert.equal(FakeSocket.all.length, 2, `${what}: a new socket is made`);
      FakeSocket.all[0].onmessage?.({ data: '{"type":"dm_event"}' });
      FakeSocket.all[1].open();
      assert.equal(channelStatus().offline, false, what);
    }
  });

  test('takes the signed-in uid from the token', () => {
    connect(token('u_demo'), true);
    assert.equal(getUserId(), 'u_demo');
    const cases = [
      [token('  u_x '), 'u_x'],
      [`h.${Buffer.from(JSON.stringify({ uid: ' ', sub: 'u_sub' })).toString('base64url')}.s`, 'u_sub'],
      [`h.${Buffer.from(JSON.stringify({ uid: '김데모' })).toString('base64url')}.s`, '김데모'],
      ['not-a-jwt', null],
      ['h.!!!.s', null],
      [`h.${Buffer.from('[1]').toString('base64url')}.s`, null],
    ];
    for (const [tok, want] of cases) assert.equal(uidFromToken(tok), want, tok);
  });
});

describe('losing the channel', () => {
  // Every wait takes its lowest jitter (×0.8) unless a test says otherwise.
  const low = (attempt) => Math.round(Math.min(RECONNECT_MAX_MS, RECONNECT_MS * 2 ** (attempt - 1)) * 0.8);

  test('waits 2 s doubling to 30 s, spread by ±20 %', () => {
    const table = [
      [1, 0, 1600], [1, 0.5, 2000], [1, 1, 2400],
      [2, 0.5, 4000], [3, 0.5, 8000], [4, 0.5, 16000],
      [5, 0, 24000], [5, 0.5, 30000], [5, 1, 30000], [12, 0.25, 27000],
    ];
    for (const [attempt, r, want] of table) assert.equal(reconnectDelay(attempt, () => r), want, `attempt ${attempt}, random ${r}`);
  });

  test('an open socket that drops goes offline at once and comes back with a fresh token, frame kept', async (t) => {
    t.mock.method(Math, 'random', () => 0);
    bridge.answers.get_worker_token = ({ jwt, orgId }) => `fresh-${jwt}-${orgId}`;
    connect('t', false);
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    assert.deepEqual(events, ['firstOpen', 'offline:channel_lost']);
    assert.equal(channelStatus().offline, true);
    mock.timers.tick(low(1) - 1);
    await flush();
    assert.equal(bridge.calls.length, 0);
    mock.timers.tick(1);
    await flush();
    assert.deepEqual(bridge.calls, [{ cmd: 'get_worker_token', args: { jwt: 'jwt-1', orgId: 'ws_a' } }]);
    const again = FakeSocket.all[1];
    assert.equal(again.url, 'ws://127.0.0.1:10/ws/v2?token=fresh-jwt-1-ws_a');
    again.open();
    assert.deepEqual(events, ['firstOpen', 'offline:channel_lost', 'online'], 'the frame is not drawn again');
    assert.deepEqual(again.frames.map((f) => f.type), ['register', 'convo_list']);
  });

  test('failed attempts back off (sockets that do not open, tokens the service cannot give) until one works', async (t) => {
    t.mock.method(Math, 'random', () => 0);
    const tokens = ['error sending request for url (x)', 'http_500', 'w3', 'w4'];
    bridge.answers.get_worker_token = () => {
      const next = tokens.shift();
      if (!next.startsWith('w')) throw next;
      return next;
    };
    connect('t', true);
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    for (const attempt of [1, 2]) {
      mock.timers.tick(low(attempt));
      await flush();
    }
    assert.equal(FakeSocket.all.length, 1, 'no socket without a token');
    assert.deepEqual(events.slice(-2), ['offline:error sending request for url (x)', 'offline:http_500']);
    mock.timers.tick(low(3));
    await flush();
    assert.equal(FakeSocket.all.length, 2);
    FakeSocket.all[1].drop(); // refused at the handshake
    mock.timers.tick(low(4) - 1);
    await flush();
    assert.equal(FakeSocket.all.length, 2, 'the fourth attempt waits 8 s × 0.8');
    mock.timers.tick(1);
    await flush();
    FakeSocket.all[2].open();
    assert.equal(channelStatus().offline, false);
    assert.equal(bridge.callsOf('get_worker_token').length, 4, 'a fresh token per attempt');
  });

  test('a worker that never finishes the handshake is given up after the open time-out and tried again', async (t) => {
    t.mock.method(Math, 'random', () => 0);
    bridge.answers.get_worker_token = 'fresh';
    connect('t', true);
    const silent = FakeSocket.all[0];
    silent.close = () => {}; // accepts the connection, never answers, ignores close
    mock.timers.tick(OPEN_TIMEOUT_MS - 1);
    assert.deepEqual(events, []);
    mock.timers.tick(1);
    assert.deepEqual(events, ['offline:channel_lost']);
    silent.open(); // a late open of the abandoned socket changes nothing
    assert.equal(channelStatus().offline, true);
    mock.timers.tick(low(1));
    await flush();
    assert.equal(FakeSocket.all.length, 2);
  });

  test('a sign-in whose channel never opens still shows the frame, offline', () => {
    connect('t', false);
    FakeSocket.all[0].drop();
    assert.deepEqual(events, ['firstOpen', 'offline:channel_lost']);
  });

  test('a session the service rejects on the reconnect token leads to the login screen; nothing more is tried', async () => {
    for (const refusal of ['http_401: unauthorized', 'http_403']) {
      events.length = 0;
      bridge.reset();
      bridge.answers.get_worker_token = () => {
        throw refusal;
      };
      connect('t', true);
      FakeSocket.last().open();
      FakeSocket.last().drop();
      mock.timers.tick(RECONNECT_MAX_MS);
      await flush();
      assert.deepEqual(events, ['offline:channel_lost', 'rejected'], refusal);
      mock.timers.tick(RECONNECT_MAX_MS * 2);
      await flush();
      assert.equal(bridge.callsOf('get_worker_token').length, 1);
      detachChannel();
    }
  });

  test('focus or the network coming back tries at once; a second trigger while one runs does nothing', async () => {
    /** @type {(v: string) => void} */
    let answer = () => {};
    bridge.answers.get_worker_token = () => new Promise((r) => (answer = r));
    connect('t', true);
    FakeSocket.all[0].open();
    reconnectNow();
    assert.equal(bridge.calls.length, 0, 'nothing to do while online');
    FakeSocket.all[0].drop();
    window.dispatchEvent(new window.Event('online'));
    window.dispatchEvent(new window.Event('focus'));
    await flush();
    assert.equal(bridge.callsOf('get_worker_token').length, 1);
    answer('now');
    await flush();
    assert.equal(FakeSocket.all.length, 2);
    mock.timers.tick(RECONNECT_MAX_MS);
    await flush();
    assert.equal(FakeSocket.all.length, 2, 'the scheduled attempt was replaced, not added');
  });

  test('no ping is sent after the socket closed', () => {
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    ws.drop();
    ws.readyState = 1; // even a socket object that claims to be open again gets no ping
    ws.sent.length = 0;
    mock.timers.tick(PING_MS * 3);
    assert.deepEqual(ws.sent, []);
  });

  test('a session gone before the socket closes is not reconnected', async () => {
    connect('t', true);
    FakeSocket.all[0].open();
    setJwt('');
    FakeSocket.all[0].drop();
    mock.timers.tick(RECONNECT_MAX_MS);
    await flush();
    assert.deepEqual(events, []);
    assert.equal(bridge.calls.length, 0);
  });

  test('an error closes the socket, which then reconnects', async () => {
    bridge.answers.get_worker_token = 'fresh';
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    ws.onerror({});
    assert.equal(ws.readyState, 3);
    mock.timers.tick(RECONNECT_MS * 1.2);
    await flush();
    assert.equal(FakeSocket.all.length, 2);
  });

  test('detaching before a switch closes without reconnecting, and clears the offline state', async () => {
    bridge.answers.get_worker_token = 'fresh';
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    detachChannel();
    assert.equal(ws.readyState, 3);
    mock.timers.tick(RECONNECT_MAX_MS + PING_MS);
    await flush();
    assert.deepEqual(events, []);
    assert.equal(FakeSocket.all.length, 1);
    assert.equal(bridge.calls.length, 0);
    connect('t2', true);
    FakeSocket.last().drop();
    detachChannel();
    assert.deepEqual(events, ['offline:channel_lost', 'online']);
  });

  test('a switch while the reconnect token is awaited keeps the old socket from coming back', async () => {
    /** @type {(v: string) => void} */
    let answer = () => {};
    bridge.answers.get_worker_token = () => new Promise((r) => (answer = r));
    connect('t', true);
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    mock.timers.tick(RECONNECT_MAX_MS);
    await flush();
    detachChannel();
    setOrgId('ws_b');
    answer('late');
    await flush();
    assert.equal(FakeSocket.all.length, 1);
    assert.deepEqual(events, ['offline:channel_lost', 'online']);
  });
});

describe('frames', () => {
  test('are dispatched by type to every registered handler', () => {
    const got = [];
    const off1 = onFrame('convo_list', (f) => got.push(['a', f.conversations.length]));
    const off2 = onFrame('convo_list', () => got.push(['b']));
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    ws.deliver({ type: 'convo_list', conversations: [{ id: 'c', title: 't' }] });
    off2();
    ws.deliver({ type: 'convo_list', conversations: [] });
    off1();
    assert.deepEqual(got, [['a', 1], ['b'], ['a', 0]]);
  });

  test('that are not JSON objects with a string type are ignored', () => {
    const got = [];
    const off = onFrame('x', (f) => got.push(f));
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    for (const bad of ['not json', '[1]', 'null', '{"type":3}', '"x"', '{"kind":"x"}']) ws.deliver(bad);
    ws.deliver({ type: 'x' });
    assert.deepEqual(got, [{ type: 'x' }]);
    off();
  });

  test('a handler that throws does not stop the others', () => {
    const got = [];
    const off1 = onFrame('y', () => {
      throw new Error('boom');
    });
    const off2 = onFrame('y', () => got.push('ok'));
    const warn = mock.method(console, 'warn', () => {});
    connect('t', true);
    FakeSocket.all[0].open();
    FakeSocket.all[0].deliver({ type: 'y' });
    warn.mock.restore();
    off1();
    off2();
    assert.deepEqual(got, ['ok']);
  });

  test('are sent only while the socket is open', () => {
    assert.equal(sendFrame({ type: 'convo_list' }), false);
    connect('t', true);
    const ws = FakeSocket.all[0];
    assert.equal(sendFrame({ type: 'convo_list' }), false);
    ws.open();
    assert.equal(sendFrame({ type: 'convo_history', conversationId: 'c1' }), true);
    assert.deepEqual(ws.frames.at(-1), { type: 'convo_history', conversationId: 'c1' });
  });

  test('launcher status from hello and desktop_status', () => {
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    ws.deliver({ type: 'hello', status: {} });
    assert.deepEqual(getLauncher(), { online: false, version: null });
    ws.deliver({ type: 'hello', status: { desktopOnline: true, launcherVersion: '2.1.0' } });
    assert.deepEqual(getLauncher(), { online: true, version: '2.1.0' });
    ws.deliver({ type: 'desktop_status', online: false, launcherVersion: '2.1.0' });
    assert.deepEqual(getLauncher(), { online: false, version: null });
  });
});

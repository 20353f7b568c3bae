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
} from '../../../web/core/channel.js';
import { setJwt, setOrgId, getUserId, getLauncher } from '../../../web/core/session.js';
import { FakeSocket } from './fake-socket.js';



const events = [];
configureChannel({ onFirstOpen: () => events.push('firstOpen'), onFailure: () => events.push('failure') });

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
    mock.timers.tick(PING_MS * 2);
    assert.equal(ws.sent.length, 3);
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
  test('a socket that never opened leads to the failure screen', () => {
    connect('t', false);
    FakeSocket.all[0].drop();
    assert.deepEqual(events, ['failure']);
    mock.timers.tick(RECONNECT_MS * 2);
    assert.equal(FakeSocket.all.length, 1);
  });

  test('a dropped open socket reconnects after 2 s with a fresh token, as resumed', async () => {
    bridge.answers.get_worker_token = ({ jwt, orgId }) => `fresh-${jwt}-${orgId}`;
    connect('t', false);
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    mock.timers.tick(RECONNECT_MS - 1);
    await flush();
    assert.equal(bridge.calls.length, 0);
    mock.timers.tick(1);
    await flush();
    assert.deepEqual(bridge.calls, [{ cmd: 'get_worker_token', args: { jwt: 'jwt-1', orgId: 'ws_a' } }]);
    const again = FakeSocket.all[1];
    assert.equal(again.url, 'ws://127.0.0.1:10/ws/v2?token=fresh-jwt-1-ws_a');
    again.open();
    assert.deepEqual(events, ['firstOpen']);
    assert.deepEqual(again.frames.map((f) => f.type), ['register', 'convo_list']);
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

  test('a refused token at reconnect leads to the failure screen', async () => {
    bridge.answers.get_worker_token = () => {
      throw 'worker-token 발급 실패';
    };
    connect('t', true);
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    mock.timers.tick(RECONNECT_MS);
    await flush();
    assert.deepEqual(events, ['failure']);
  });

  test('a session gone before the socket closes leads to the failure screen, not a reconnect', () => {
    connect('t', true);
    FakeSocket.all[0].open();
    setJwt('');
    FakeSocket.all[0].drop();
    assert.deepEqual(events, ['failure']);
  });

  test('an error closes the socket, which then reconnects', async () => {
    bridge.answers.get_worker_token = 'fresh';
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    ws.onerror({});
    assert.equal(ws.readyState, 3);
    mock.timers.tick(RECONNECT_MS);
    await flush();
    assert.equal(FakeSocket.all.length, 2);
  });

  test('detaching before a switch closes without reconnecting or failing', async () => {
    bridge.answers.get_worker_token = 'fresh';
    connect('t', true);
    const ws = FakeSocket.all[0];
    ws.open();
    detachChannel();
    assert.equal(ws.readyState, 3);
    mock.timers.tick(RECONNECT_MS * 3 + PING_MS);
    await flush();
    assert.deepEqual(events, []);
    assert.equal(FakeSocket.all.length, 1);
    assert.equal(bridge.calls.length, 0);
  });

  test('a switch while the reconnect token is awaited keeps the old socket from coming back', async () => {
    /** @type {(v: string) => void} */
    let answer = () => {};
    bridge.answers.get_worker_token = () => new Promise((r) => (answer = r));
    connect('t', true);
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    mock.timers.tick(RECONNECT_MS);
    await flush();
    detachChannel();
    setOrgId('ws_b');
    answer('late');
    await flush();
    assert.equal(FakeSocket.all.length, 1);
    assert.deepEqual(events, []);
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

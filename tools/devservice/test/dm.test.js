import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './helpers.js';
import { readWav } from '../src/media.js';

describe('direct messages', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  beforeEach(() => s.admin('/reset', { method: 'POST' }));
  after(() => s.close());

  const dm = (path, opts = {}) => s.api(path, { jwt, ws: 'ws_acme', ...opts });

  test('threads show peers, groups, previews and unread counts', async () => {
    const { threads } = (await dm('/api/dm/threads')).json;
    const by = Object.fromEntries(threads.map((t) => [t.id, t]));
    assert.deepEqual(threads.map((t) => t.id), ['t_mina', 't_sales_tf', 't_jun'], 'newest first');
    assert.equal(by.t_jun.kind, 'direct');
    assert.equal(by.t_jun.peerName, '최준');
    assert.equal(by.t_jun.peerAvatarUrl, 'av_u_jun');
    assert.equal(by.t_jun.unread, 4, 'voice, picture, card and text since the last read; the deleted one not');
    assert.equal(by.t_sales_tf.kind, 'group');
    assert.equal(by.t_sales_tf.memberCount, 4);
    assert.equal(by.t_sales_tf.lastMine, true);
    assert.equal((await dm('/api/dm/unread')).json.unread, 4 + 0 + 1);
    const other = await dm('/api/dm/threads', { ws: 'ws_globex' });
    assert.deepEqual(other.json.threads.map((t) => t.id), ['t_gx_mina']);
  });

  test('messages: kinds, a cursor, and reading clears the unread count', async () => {
    const r = (await dm('/api/dm/messages?thread=t_jun')).json;
    const by = Object.fromEntries(r.messages.map((m) => [m.id, m]));
    assert.equal(by.m_voice_1.kind, 'audio');
    assert.equal(by.m_voice_1.att.durationMs, 3200);
    assert.equal(by.m_voice_1.att.peaks.length, 48);
    assert.ok(by.m_voice_1.att.peaks.every((p) => p >= 0 && p <= 1) && by.m_voice_1.att.peaks.some((p) => p > 0));
    assert.equal(by.m_del_1.kind, 'deleted');
    assert.equal(by.m_jun_2.mine, true);
    assert.match(by.m_jun_3.at, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/, 'one timestamp in the space-separated form');
    assert.deepEqual(r.reads.length, 1);
    // Jun's stored position predates his own last messages: having written them, he has read them.
    assert.ok(Date.parse(r.reads[0].at) >= Date.parse(`${by.m_jun_3.at.replace(' ', 'T')}Z`), 'a sender has read up to their own message');
    const cursor = by.m_card_1.at;
    const after = (await dm(`/api/dm/messages?thread=t_jun&after=${encodeURIComponent(cursor)}`)).json.messages;
    assert.deepEqual(after.map((m) => m.id), ['m_del_1', 'm_jun_3']);
    assert.equal((await dm('/api/dm/threads')).json.threads.find((t) => t.id === 't_jun').unread, 0);
  });

  test('a sent message is answered with id and time and announced on the peer\'s worker channel', async () => {
    const mina = await s.login('mina@tessel.test', 'mina1234');
    const ch = await s.channel(await s.workerToken(mina));
    try {
      const r = await dm('/api/dm/messages', { method: 'POST', body: { threadId: 't_mina', body: '  리뷰할게요  ' } });
      assert.equal(r.status, 201);
      assert.match(r.json.id, /^m_/);
      assert.ok(!Number.isNaN(Date.parse(r.json.at)));
      assert.deepEqual(await ch.next('dm_event'), { type: 'dm_event', threadId: 't_mina' });
      const seen = (await s.api('/api/dm/messages?thread=t_mina', { jwt: mina, ws: 'ws_acme' })).json.messages.at(-1);
      assert.deepEqual({ body: seen.body, mine: seen.mine }, { body: '리뷰할게요', mine: false });
    } finally {
      ch.close();
    }
  });

  const sendRefusals = [
    { name: 'a blank body', body: { threadId: 't_jun', body: '  ' }, status: 400 },
    { name: 'a body over 4000 characters', body: { threadId: 't_jun', body: 'ㄱ'.repeat(4001) }, status: 400 },
    { name: 'a thread of another workspace', body: { threadId: 't_gx_mina', body: 'hi' }, status: 404 },
    { name: 'a thread the user is not in', body: { threadId: 't_jun', body: 'hi' }, status: 403, as: 'mina' },
  ];
  for (const c of sendRefusals) {
    test(`sending ${c.name} is refused`, async () => {
      const as = c.as === 'mina' ? await s.login('mina@tessel.test', 'mina1234') : jwt;
      const r = await dm('/api/dm/messages', { method: 'POST', jwt: as, body: c.body });
      assert.equal(r.status, c.status);
      assert.equal(typeof r.json.error, 'string');
    });
  }

  test('blocking stops sending both ways; reporting blocks and is rate-limited', async () => {
    await dm('/api/dm/block', { method: 'POST', body: { peerUid: 'u_jun', blocked: true } });
    assert.deepEqual((await dm('/api/dm/block')).json, { blocked: ['u_jun'] });
    assert.equal((await dm('/api/dm/messages', { method: 'POST', body: { threadId: 't_jun', body: 'hi' } })).json.error, 'blocked');
    await dm('/api/dm/block', { method: 'POST', body: { peerUid: 'u_jun', blocked: false } });
    assert.equal((await dm('/api/dm/messages', { method: 'POST', body: { threadId: 't_jun', body: 'hi' } })).status, 201);

    const rep = await dm('/api/dm/report', { method: 'POST', body: { messageId: 'm_jun_1', reason: 'spam', detail: '' } });
    assert.deepEqual(rep.json, { ok: true, targetUid: 'u_jun' });
    assert.deepEqual((await dm('/api/dm/block')).json.blocked, ['u_jun']);
    assert.equal((await dm('/api/dm/report', { method: 'POST', body: { peerUid: 'u_jun', reason: 'nonsense' } })).status, 400);
    const statuses = [];
    for (let i = 0; i < 5; i += 1) statuses.push((await dm('/api/dm/report', { method: 'POST', body: { peerUid: 'u_sora', reason: 'other' } })).status);
    assert.deepEqual(statuses, [200, 200, 200, 200, 429]);
  });

  test('deleting: only one\'s own message, which then reads as deleted', async () => {
    assert.equal((await dm('/api/dm/messages?id=m_jun_1', { method: 'DELETE' })).status, 403);
    assert.equal((await dm('/api/dm/messages?id=m_jun_2', { method: 'DELETE' })).status, 200);
    const m = (await dm('/api/dm/messages?thread=t_jun')).json.messages.find((x) => x.id === 'm_jun_2');
    assert.deepEqual({ kind: m.kind, body: m.body }, { kind: 'deleted', body: '' });
  });

  test('groups: create, rename, invite, leave and a new picture from a multipart form', async () => {
    const made = await dm('/api/dm/threads', { method: 'POST', body: { memberUids: ['u_jun', 'u_sora'], title: '점심 모임' } });
    const id = made.json.id;
    assert.equal((await dm('/api/dm/threads', { method: 'POST', body: { peerUid: 'u_jun' } })).json.id, 't_jun', 'an existing direct thread is reused');
    assert.equal((await dm('/api/dm/threads', { method: 'PATCH', body: { threadId: id, title: '저녁 모임' } })).status, 200);
    assert.deepEqual((await dm('/api/dm/threads/invite', { method: 'POST', body: { threadId: id, memberUids: ['u_mina', 'u_jun', 'u_nobody'] } })).json, { ok: true, added: 1 });
    const members = (await dm(`/api/dm/threads/members?thread=${id}`)).json.members;
    assert.deepEqual(members.map((m) => m.uid), ['u_demo', 'u_jun', 'u_sora', 'u_mina']);

    const form = new FormData();
    form.append('threadId', id);
    form.append('image', new Blob([Buffer.from('\x89PNG fake')], { type: 'image/png' }), 'pic.png');
    const up = await fetch(`${s.origins.service}/api/dm/threads/image`, { method: 'POST', body: form, headers: { Authorization: `Bearer ${jwt}`, 'X-Workspace-Id': 'ws_acme' } });
    const { avatarUrl } = await up.json();
    assert.equal(avatarUrl, 'avatar-v1');
    const pic = await dm(`/api/dm/threads/image?thread=${id}`);
    assert.deepEqual(pic.buf, Buffer.from('\x89PNG fake'));
    assert.equal((await dm('/api/dm/threads/leave', { method: 'POST', body: { threadId: id } })).status, 200);
    assert.equal((await dm(`/api/dm/threads/members?thread=${id}`)).status, 403);
  });

  test('the directory lists the workspace\'s people and the viewer', async () => {
    const d = (await dm('/api/org/directory')).json;
    assert.equal(d.viewerUserId, 'u_demo');
    assert.deepEqual(d.entries.map((e) => e.userId).sort(), ['u_demo', 'u_hyun', 'u_jun', 'u_mina', 'u_sora']);
    const av = await dm(`/api/org/directory/avatar?key=${d.entries[0].avatarKey}`);
    assert.equal(av.headers.get('content-type'), 'image/svg+xml');
  });
});

describe('direct-message media', () => {
  let s;
  let jwt;
  let voice;
  before(async () => {
    s = await startService();
    jwt = await s.login();
    voice = s.ctx.state.media.voice.bytes;
  });
  after(() => s.close());

  const media = (msg, headers = {}, opts = {}) => s.api(`/api/dm/messages/image?msg=${msg}`, { jwt, ws: 'ws_acme', headers, ...opts });

  test('the voice note is a real 16 kHz mono WAV of its stated length', async () => {
    const r = await media('m_voice_1');
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-type'), 'audio/wav');
    assert.equal(r.headers.get('accept-ranges'), 'bytes');
    assert.equal(Number(r.headers.get('content-length')), r.buf.length);
    const info = readWav(r.buf);
    assert.deepEqual({ rate: info.rate, channels: info.channels, durationMs: info.durationMs }, { rate: 16000, channels: 1, durationMs: 3200 });
    assert.ok(info.rms > 0.05, 'audible');
  });

  const ranges = [
    { range: 'bytes=0-99', status: 206, start: 0, end: 99 },
    { range: 'bytes=44-', status: 206, start: 44, end: -1 },
    { range: 'bytes=-100', status: 206, start: -100, end: -1 },
    { range: 'bytes=100-999999999', status: 206, start: 100, end: -1 },
    { range: 'bytes=999999999-', status: 416 },
    { range: 'bytes=0-1,5-9', status: 200 },
    { range: 'items=0-1', status: 200 },
  ];
  for (const c of ranges) {
    test(`Range ${c.range} answers ${c.status}`, async () => {
      const r = await media('m_voice_1', { Range: c.range });
      assert.equal(r.status, c.status);
      const len = voice.length;
      if (c.status === 206) {
        const start = c.start < 0 ? len + c.start : c.start;
        const end = c.end < 0 ? len - 1 : c.end;
        assert.equal(r.headers.get('content-range'), `bytes ${start}-${end}/${len}`);
        assert.deepEqual(r.buf, voice.subarray(start, end + 1));
      } else if (c.status === 416) {
        assert.equal(r.headers.get('content-range'), `bytes */${len}`);
      } else {
        assert.deepEqual(r.buf, voice);
      }
    });
  }

  const refusals = [
    { name: 'no token', opts: { jwt: undefined }, status: 401 },
    { name: 'no workspace header', opts: { ws: undefined }, status: 400 },
    { name: 'another workspace than the message\'s', opts: { ws: 'ws_globex' }, status: 404 },
    { name: 'a message without media', msg: 'm_jun_1', status: 404 },
    { name: 'an unknown message', msg: 'm_nope', status: 404 },
  ];
  for (const c of refusals) {
    test(`media with ${c.name} answers ${c.status}`, async () => {
      const r = await media(c.msg || 'm_voice_1', {}, c.opts || {});
      assert.equal(r.status, c.status);
      assert.equal(typeof r.json.error, 'string');
    });
  }

  test('a member outside the thread gets nothing', async () => {
    const mina = await s.login('mina@tessel.test', 'mina1234');
    assert.equal((await media('m_voice_1', {}, { jwt: mina })).status, 403);
  });

  test('the picture message is a PNG', async () => {
    const r = await media('m_img_1');
    assert.equal(r.headers.get('content-type'), 'image/png');
    assert.deepEqual(r.buf.subarray(0, 8), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  });
});

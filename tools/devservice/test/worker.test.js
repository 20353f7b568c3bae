import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { startService } from './helpers.js';

describe('worker channel', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  beforeEach(() => s.admin('/reset', { method: 'POST' }));
  after(() => s.close());

  const mint = async (body) => (await s.admin('/token', { method: 'POST', body })).json.token;
  const refused = [
    { name: 'no token', token: async () => null },
    { name: 'a session token', token: async () => jwt },
    { name: 'an expired worker token', token: () => mint({ email: 'demo@tessel.test', kind: 'worker', orgId: 'ws_acme', ttlSec: -1 }) },
    { name: 'a worker token for a workspace the user is not in', token: () => mint({ email: 'lone@tessel.test', kind: 'worker', orgId: 'ws_acme' }) },
  ];
  for (const c of refused) {
    test(`the upgrade is refused with 401 for ${c.name}`, async () => {
      const token = await c.token();
      const status = await new Promise((resolve) => {
        const ws = new WebSocket(`${s.origins.worker}/ws/v2${token ? `?token=${encodeURIComponent(token)}` : ''}`);
        ws.once('unexpected-response', (req, res) => { resolve(res.statusCode); req.destroy(); });
        ws.once('open', () => { resolve('opened'); ws.terminate(); });
        ws.once('error', () => {});
      });
      assert.equal(status, 401);
    });
  }

  test('register, ping and the conversation list', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    try {
      ch.send({ type: 'register', role: 'mobile' });
      const hello = await ch.next('hello');
      assert.deepEqual(hello.status, { desktopOnline: true, launcherVersion: '1.6.2' });
      const pending = await ch.next('approval_pending');
      assert.equal(pending.items[0].id, 'ap_report');
      ch.send({ type: 'ping' });
      await ch.next('pong');
      ch.send({ type: 'convo_list' });
      const list = await ch.next('convo_list');
      assert.deepEqual(list.conversations.map((c) => c.id), ['c_welcome', 'nc_weekly', 'c_q3']);
      for (const c of list.conversations) assert.equal(typeof c.title, 'string');
      ch.send({ type: 'convo_history', conversationId: 'nc_weekly' });
      const h = await ch.next('convo_history');
      assert.equal(h.conversationId, 'nc_weekly');
      assert.equal(h.messages[0].fromLabel, '영업팀');
    } finally {
      ch.close();
    }
  });

  test('a first message creates the conversation, then steps and a streamed Markdown answer arrive in order', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    try {
      ch.send({ type: 'chat', id: 'c-1', text: '영업 현황을 알려줘', orgId: 'ws_acme', deptId: 'd_sales', conversationId: '', issuedAt: Date.now() });
      const created = await ch.next('convo_created');
      assert.equal(created.uid, 'u_demo');
      const step = await ch.next('agent_step');
      assert.equal(step.conversationId, created.id);
      const chunks = [];
      for (;;) {
        const c = await ch.next('chat_chunk');
        chunks.push(c);
        if (c.done) break;
      }
      const types = ch.frames.map((f) => f.type);
      assert.ok(types.indexOf('convo_created') < types.indexOf('agent_step'));
      assert.ok(types.lastIndexOf('agent_step') < types.indexOf('chat_chunk'));
      const ids = new Set(chunks.map((c) => c.streamId));
      assert.equal(ids.size, 1);
      for (const c of chunks) {
        assert.equal(c.conversationId, created.id);
        assert.equal(c.from, '영업');
        assert.equal(c.uid, 'u_demo');
        assert.equal(typeof c.delta, 'string');
      }
      assert.equal(chunks.at(-1).delta, '');
      assert.ok(chunks.slice(0, -1).every((c) => c.done === false && c.delta !== ''));
      const text = chunks.map((c) => c.delta).join('');
      for (const re of [/^## /m, /^1\. /m, /^- /m, /^\|---\|---\|$/m, /^```text$/m, /\*\*영업\*\*/, /`약 10분`/]) assert.match(text, re);
      ch.send({ type: 'convo_history', conversationId: created.id });
      const h = await ch.next('convo_history');
      assert.deepEqual(h.messages, [{ role: 'user', text: '영업 현황을 알려줘' }, { role: 'bot', text, fromLabel: '영업' }]);
    } finally {
      ch.close();
    }
  });

  test('"/both" brings two interleaved streams from two departments', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    try {
      ch.send({ type: 'chat', id: 'c-2', text: '/both 같이 봐줘', orgId: 'ws_acme', deptId: 'd_mgmt', conversationId: 'c_welcome', issuedAt: Date.now() });
      const done = new Map();
      const order = [];
      while (done.size < 2) {
        const c = await ch.next('chat_chunk');
        order.push(c.streamId);
        if (c.done) done.set(c.streamId, c.from);
      }
      assert.equal(new Set(done.values()).size, 2);
      assert.ok(done.has(order[0]) && done.has(order[1]) && order[0] !== order[1], 'the streams alternate from the start');
    } finally {
      ch.close();
    }
  });

  const refusals = [
    { name: 'an empty text', frame: { text: '   ', conversationId: '' }, message: 'empty_message' },
    { name: 'another workspace', frame: { text: 'hi', orgId: 'ws_globex', conversationId: '' }, message: 'workspace_mismatch' },
    { name: 'an unknown department', frame: { text: 'hi', deptId: 'd_nope', conversationId: '' }, message: 'department_not_found' },
    { name: 'someone else\'s conversation', frame: { text: 'hi', conversationId: 'c_mina_1' }, message: 'conversation_not_found' },
  ];
  for (const c of refusals) {
    test(`a chat message with ${c.name} gets an error frame`, async () => {
      const ch = await s.channel(await s.workerToken(jwt));
      try {
        ch.send({ type: 'chat', id: 'c-x', orgId: 'ws_acme', deptId: '', issuedAt: 1, ...c.frame });
        assert.equal((await ch.next('error')).message, c.message);
        assert.ok(!ch.frames.some((f) => f.type === 'convo_created'));
      } finally {
        ch.close();
      }
    });
  }

  test('the organisation-design chat streams an answer and proposes, for managers only', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    const jun = await s.admin('/token', { method: 'POST', body: { email: 'jun@tessel.test', kind: 'worker', orgId: 'ws_acme' } });
    const chJun = await s.channel(jun.json.token);
    try {
      ch.send({ type: 'chat', deptId: '__onboarding__', text: '우리는 IT 서비스 회사예요', conversationId: 'ob-abc12345' });
      const p = await ch.next('onboarding_proposal');
      assert.equal(p.conversationId, 'ob-abc12345');
      assert.ok(p.proposal.departments.length > 0);
      assert.ok(ch.frames.filter((f) => f.type === 'chat_chunk').every((f) => f.conversationId === 'ob-abc12345'));
      ch.send({ type: 'chat', deptId: '__onboarding__', text: '부서 이름을 수정해줘', conversationId: 'ob-abc12345' });
      const e = await ch.next('onboarding_edit_proposal');
      assert.ok(e.edits.length > 0 && e.edits.every((x) => ['rename', 'move', 'delete'].includes(x.op) && x.deptId));
      chJun.send({ type: 'chat', deptId: '__onboarding__', text: 'hi', conversationId: 'ob-x' });
      assert.equal((await chJun.next('error')).message, 'forbidden');
    } finally {
      ch.close();
      chJun.close();
    }
  });

  test('rename and delete answer with a fresh list', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    try {
      ch.send({ type: 'convo_rename', conversationId: 'c_q3', title: '  3분기 매출  ' });
      assert.equal((await ch.next('convo_list')).conversations.find((c) => c.id === 'c_q3').title, '3분기 매출');
      ch.send({ type: 'convo_delete', conversationId: 'c_q3' });
      assert.ok(!(await ch.next('convo_list')).conversations.some((c) => c.id === 'c_q3'));
    } finally {
      ch.close();
    }
  });

  test('approval decisions and settings reach every channel of the workspace', async () => {
    const a = await s.channel(await s.workerToken(jwt));
    const b = await s.channel(await s.workerToken(await s.login('mina@tessel.test', 'mina1234')));
    try {
      a.send({ type: 'approval_decision', id: 'ap_report', approve: true, approved: true, orgId: 'ws_acme' });
      assert.deepEqual((await b.next('approval_pending')).items, []);
      const st = (await s.admin('/state/workspaces/ws_acme')).json;
      assert.equal(st.approvalDecisions[0].approve, true);
      a.send({ type: 'set_auto_approve', value: true, orgId: 'ws_acme' });
      const os = await b.next('org_settings');
      assert.deepEqual({ autonomous: os.autonomous, autoApprove: os.autoApprove }, { autonomous: true, autoApprove: true });
      a.send({ type: 'set_autonomous', value: 'yes', orgId: 'ws_acme' });
      a.send({ type: 'launcher_update' });
      const ds = await b.next('desktop_status');
      assert.deepEqual(ds, { type: 'desktop_status', online: true, launcherVersion: '1.6.3' });
      assert.ok(!b.frames.some((f) => f.type === 'org_settings' && f.autonomous !== true), 'a non-boolean value changes nothing');
    } finally {
      a.close();
      b.close();
    }
  });

  test('every answer names its message; a message sent again is answered, not run again', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    try {
      const msg = { type: 'chat', id: 'c-again', text: '/whole 같은 질문', orgId: 'ws_acme', deptId: '', conversationId: '', issuedAt: Date.now() };
      ch.send(msg);
      const created = await ch.next('convo_created');
      const reply = await ch.next('chat');
      for (const f of ch.frames.filter((x) => ['convo_created', 'agent_step', 'chat'].includes(x.type))) assert.equal(f.replyTo, 'c-again', f.type);
      // Sent again with its id (the page never saw the answer): the answer again, nothing run twice.
      ch.send(msg);
      const again = await ch.next('chat');
      assert.deepEqual([again.text, again.replyTo, again.conversationId], [reply.text, 'c-again', created.id]);
      const state = (await s.admin('/state/workspaces/ws_acme')).json;
      const convos = state.conversations.u_demo.filter((c) => c.id === created.id);
      assert.equal(convos.length, 1);
      assert.deepEqual(convos[0].messages.map((m) => m.role), ['user', 'bot']);
    } finally {
      ch.close();
    }
  });

  test('silenced channels take frames and answer nothing; channels opened later and after the end answer', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    try {
      const table = [
        { mode: 'chat', frame: { type: 'chat', id: 'c-mute', text: 'hello', orgId: 'ws_acme', conversationId: '' }, answered: 'ping' },
        { mode: 'all', frame: { type: 'ping' }, answered: null },
      ];
      for (const c of table) {
        assert.equal((await s.admin('/silence-worker', { method: 'POST', body: { mode: c.mode } })).json.silenced, 1, c.mode);
        const seen = ch.frames.length;
        ch.send(c.frame);
        ch.send({ type: 'ping' });
        await s.admin('/push', { method: 'POST', body: { orgId: 'ws_acme', frame: { type: 'app_update' } } });
        const recorded = (await s.admin(`/frames?type=${c.frame.type}`)).json.frames;
        assert.deepEqual(recorded.at(-1).frame, c.frame, `${c.mode}: the frame was taken`);
        if (c.answered) await ch.next('pong');
        else await assert.rejects(ch.next('pong', 500), undefined, `${c.mode}: nothing is answered`);
        assert.equal(ch.frames.slice(seen).some((f) => f.type === 'agent_step' || f.type === 'convo_created'), false, c.mode);
        assert.equal(ch.frames.slice(seen).some((f) => f.type === 'app_update'), c.mode === 'chat', `${c.mode}: pushes`);
      }
      const other = await s.channel(await s.workerToken(jwt));
      other.send({ type: 'ping' });
      await other.next('pong');
      other.close();
      await s.admin('/silence-worker', { method: 'POST', body: { mode: null } });
      ch.send({ type: 'chat', id: 'c-mute', text: 'hello', orgId: 'ws_acme', conversationId: '' });
      assert.equal((await ch.next('convo_created')).replyTo, 'c-mute', 'the muted message, sent again, is run now');
    } finally {
      ch.close();
    }
  });

  test('the control surface pushes frames, records what clients sent and drops channels', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    ch.send({ type: 'register', role: 'mobile' });
    await ch.next('hello');
    const pushed = await s.admin('/push', { method: 'POST', body: { orgId: 'ws_acme', frame: { type: 'app_update' } } });
    assert.equal(pushed.json.sent, 1);
    await ch.next('app_update');
    const frames = (await s.admin('/frames?type=register')).json.frames;
    assert.deepEqual(frames.at(-1).frame, { type: 'register', role: 'mobile' });
    const closed = new Promise((r) => ch.socket.once('close', (code) => r(code)));
    assert.equal((await s.admin('/drop-worker', { method: 'POST', body: {} })).json.dropped, 1);
    assert.equal(await closed, 1012);
  });
});

describe('worker HTTP endpoints', () => {
  let s;
  let jwt;
  let token;
  before(async () => { s = await startService(); jwt = await s.login(); token = await s.workerToken(jwt); });
  after(() => s.close());

  test('an upload is stored under a key and read back with the same bytes', async () => {
    const bytes = Buffer.from('%PDF-1.4 demo 문서', 'utf8');
    const up = await s.workerHttp('/upload?orgId=ws_acme&name=%EB%B3%B4%EA%B3%A0%EC%84%9C.pdf&type=application%2Fpdf', {
      method: 'POST', jwt: token, raw: bytes, headers: { 'Content-Type': 'application/octet-stream' },
    });
    assert.equal(up.status, 200);
    assert.deepEqual({ ...up.json, key: undefined }, { key: undefined, name: '보고서.pdf', mediaType: 'application/pdf', size: bytes.length });
    const file = await s.workerHttp(`/file?orgId=ws_acme&key=${encodeURIComponent(up.json.key)}`, { jwt: token });
    assert.equal(file.status, 200);
    assert.equal(file.headers.get('content-type'), 'application/pdf');
    assert.deepEqual(file.buf, bytes);
  });

  const denied = [
    { name: 'no token', path: '/upload?orgId=ws_acme&name=a.txt', auth: () => undefined, status: 401 },
    { name: 'a session token', path: '/upload?orgId=ws_acme&name=a.txt', auth: () => jwt, status: 401 },
    { name: 'another workspace in the query', path: '/upload?orgId=ws_globex&name=a.txt', auth: () => token, status: 403 },
    { name: 'no name', path: '/upload?orgId=ws_acme&name=', auth: () => token, status: 400 },
  ];
  for (const c of denied) {
    test(`an upload with ${c.name} is refused`, async () => {
      const r = await s.workerHttp(c.path, { method: 'POST', jwt: c.auth(), raw: Buffer.from('x') });
      assert.equal(r.status, c.status);
      assert.equal(typeof r.json.error, 'string');
    });
  }

  test('a file of another workspace is not served', async () => {
    const up = await s.workerHttp('/upload?orgId=ws_acme&name=a.txt&type=text%2Fplain', { method: 'POST', jwt: token, raw: Buffer.from('secret') });
    const gx = await s.workerToken(jwt, 'ws_globex');
    const r = await s.workerHttp(`/file?orgId=ws_globex&key=${up.json.key}`, { jwt: gx });
    assert.equal(r.status, 404);
  });

  test('sub-department reading is switched by managers only', async () => {
    const body = { orgId: 'ws_acme', deptId: 'd_sales_team', userId: 'u_jun', enabled: true };
    assert.deepEqual((await s.workerHttp('/dept-members/subtree-read', { method: 'POST', jwt: token, body })).json.ok, true);
    const dept = (await s.api('/api/org/departments?ws=ws_acme', { jwt })).json.departments.find((d) => d.id === 'd_sales_team');
    assert.equal(dept.members[0].subtreeRead, true);
    const junToken = (await s.admin('/token', { method: 'POST', body: { email: 'jun@tessel.test', kind: 'worker', orgId: 'ws_acme' } })).json.token;
    assert.equal((await s.workerHttp('/dept-members/subtree-read', { method: 'POST', jwt: junToken, body })).status, 403);
    assert.equal((await s.workerHttp('/dept-members/subtree-read', { method: 'POST', jwt: token, body: { ...body, userId: 'u_sora' } })).status, 404);
  });

  test('sub-department reading finds members listed with the alternative field names and keeps their form', async () => {
    const mina = await s.login('mina@tessel.test', 'mina1234');
    const gx = await s.workerToken(mina, 'ws_globex');
    const r = await s.workerHttp('/dept-members/subtree-read', { method: 'POST', jwt: gx, body: { orgId: 'ws_globex', deptId: 'd_ops_wh', userId: 'u_demo', enabled: true } });
    assert.equal(r.status, 200);
    const dept = (await s.api('/api/org/departments?ws=ws_globex', { jwt: mina })).json.departments.find((d) => d.id === 'd_ops_wh');
    assert.deepEqual(dept.members[0], { id: 'u_demo', name: '김데모', subtree_read: 1 });
  });
});

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, decodeJwtPayload } from './helpers.js';

describe('account', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  after(() => s.close());

  test('the account lists one workspace in the usual fields and one in the alternative ones', async () => {
    const me = (await s.api('/api/me', { jwt })).json;
    assert.equal(me.activeWorkspaceId, 'ws_acme');
    assert.deepEqual(me.user, { id: 'u_demo', email: 'demo@tessel.test', name: '김데모' });
    const [acme, globex] = me.workspaces;
    assert.deepEqual(acme, {
      id: 'ws_acme', name: '테셀랩의 회사', role: 'owner', department: '경영지원', plan: 'team', planStatus: 'active', agentStatus: 'ready', locale: 'ko-KR',
    });
    assert.equal(globex.id, undefined);
    assert.equal(globex.org_id, 'ws_globex');
    assert.equal(globex.org_name, 'Globex Trading');
    assert.equal(globex.org_role, 'MEMBER', 'upper case, to be lower-cased by the client');
    assert.equal(globex.plan_status, 'none');
    assert.equal(globex.agent_status, 'provisioning');
    assert.equal(globex.locale, 'en-US');
    assert.deepEqual(me.active, { workspaceId: 'ws_acme', role: 'owner', deptIds: ['d_mgmt'] });
    assert.deepEqual(me.settings, { autonomous: true, autoApprove: false });
  });

  test('the ws query selects the active part; a foreign workspace is refused', async () => {
    const gx = (await s.api('/api/me?ws=ws_globex', { jwt })).json;
    assert.deepEqual(gx.active, { workspaceId: 'ws_globex', role: 'member', deptIds: ['d_ops_wh'] });
    assert.deepEqual(gx.settings, { autonomous: false, autoApprove: true });
    assert.equal(gx.activeWorkspaceId, 'ws_acme');
    const lone = await s.login('lone@tessel.test', 'lone1234');
    const r = await s.api('/api/me?ws=ws_acme', { jwt: lone });
    assert.equal(r.status, 403);
    assert.equal(r.json.error, 'not_a_member');
  });

  test('a user without a workspace has an empty list and no active workspace', async () => {
    const lone = await s.login('lone@tessel.test', 'lone1234');
    const me = (await s.api('/api/me', { jwt: lone })).json;
    assert.equal(me.activeWorkspaceId, '');
    assert.deepEqual(me.workspaces, []);
    assert.equal(me.active, null);
  });

  test('a created workspace is owned by its creator and listed', async () => {
    const bad = await s.api('/api/workspaces', { method: 'POST', jwt, body: { name: '   ' } });
    assert.equal(bad.status, 400);
    assert.equal(typeof bad.json.error, 'string');
    const r = await s.api('/api/workspaces', { method: 'POST', jwt, body: { name: '새 회사' } });
    const id = r.json.workspace.id;
    assert.equal(typeof id, 'string');
    const me = (await s.api('/api/me', { jwt })).json;
    assert.deepEqual(me.workspaces.find((w) => w.id === id), {
      id, name: '새 회사', role: 'owner', department: null, plan: 'free', planStatus: 'none', agentStatus: 'none', locale: null,
    });
    assert.equal((await s.api(`/api/org/departments?ws=${id}`, { jwt })).json.departments.length, 0);
  });

  test('a worker token carries the user id and workspace and is issued to members only', async () => {
    const token = await s.workerToken(jwt, 'ws_globex');
    const claims = decodeJwtPayload(token);
    assert.equal(claims.uid, 'u_demo');
    assert.equal(claims.orgId, 'ws_globex');
    assert.ok(claims.exp - claims.iat <= 600, 'short-lived');
    const lone = await s.login('lone@tessel.test', 'lone1234');
    const r = await s.api('/api/auth/worker-token', { method: 'POST', jwt: lone, body: { orgId: 'ws_acme' } });
    assert.equal(r.status, 403);
    assert.equal(r.json.token, undefined);
  });
});

describe('session token checks', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  after(() => s.close());

  const tamper = (t) => {
    const [h, p, sig] = t.split('.');
    const claims = JSON.parse(Buffer.from(p, 'base64url').toString());
    claims.uid = 'u_mina';
    return `${h}.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.${sig}`;
  };
  const cases = [
    { name: 'no Authorization header', auth: () => undefined },
    { name: 'a scheme other than Bearer', auth: () => `Basic ${jwt}` },
    { name: 'garbage', auth: () => 'Bearer not.a.token' },
    { name: 'a payload changed after signing', auth: () => `Bearer ${tamper(jwt)}` },
    { name: 'an expired token', auth: async () => `Bearer ${(await s.admin('/token', { method: 'POST', body: { email: 'demo@tessel.test', ttlSec: -5 } })).json.token}` },
    { name: 'a worker token', auth: async () => `Bearer ${await s.workerToken(jwt)}` },
    { name: 'an algorithm of none', auth: () => `Bearer ${Buffer.from('{"alg":"none"}').toString('base64url')}.${jwt.split('.')[1]}.` },
  ];
  for (const c of cases) {
    test(`${c.name} is answered 401 with a JSON error`, async () => {
      const auth = await c.auth();
      const r = await s.api('/api/me', { headers: auth ? { Authorization: auth } : {} });
      assert.equal(r.status, 401);
      assert.deepEqual(r.json, { error: 'unauthorized' });
    });
  }

  test('tokens do not outlive the process that issued them', async () => {
    const other = await startService();
    try {
      assert.equal((await other.api('/api/me', { jwt })).status, 401);
      assert.equal((await s.api('/api/me', { jwt })).status, 200);
    } finally {
      await other.close();
    }
  });
});

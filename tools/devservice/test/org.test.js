import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './helpers.js';

describe('organisation', () => {
  let s;
  let owner;
  let member;
  before(async () => {
    s = await startService();
    owner = await s.login();
    member = await s.login('mina@tessel.test', 'mina1234'); // admin in ws_acme, owner in ws_globex
  });
  beforeEach(() => s.admin('/reset', { method: 'POST' }));
  after(() => s.close());

  const depts = async (ws = 'ws_acme') => (await s.api(`/api/org/departments?ws=${ws}`, { jwt: owner })).json.departments;

  test('departments carry parent links, a detached one and one whose parent is missing', async () => {
    const list = await depts();
    const by = Object.fromEntries(list.map((d) => [d.id, d]));
    assert.equal(by.d_sales_team.parentId, 'd_sales');
    assert.equal(by.d_lab.parentId, '__detached__');
    assert.equal(by.d_cs.parentId, 'd_gone');
    assert.ok(!list.some((d) => d.id === 'd_gone'));
    assert.deepEqual(by.d_mgmt.members, [{ userId: 'u_demo', name: '김데모', role: 'lead', subtreeRead: true }]);
    const gx = Object.fromEntries((await depts('ws_globex')).map((d) => [d.id, d]));
    assert.deepEqual(gx.d_ops.members[0], { user_id: 'u_mina', name: 'Mina Park', role: 'lead', subtree_read: 1 });
  });

  const parentCases = [
    { name: 'to no parent', dept: 'd_sales_team', parentId: null, status: 200, after: null },
    { name: 'a missing parentId means no parent', dept: 'd_sales_team', omit: true, status: 200, after: null },
    { name: 'detached', dept: 'd_dev', parentId: '__detached__', status: 200, after: '__detached__' },
    { name: 'under another department', dept: 'd_lab', parentId: 'd_dev', status: 200, after: 'd_dev' },
    { name: 'under its own child', dept: 'd_sales', parentId: 'd_sales_team', status: 409, error: 'cycle' },
    { name: 'under itself', dept: 'd_sales', parentId: 'd_sales', status: 409, error: 'cycle' },
    { name: 'under a department that does not exist', dept: 'd_sales', parentId: 'd_nope', status: 404, error: 'parent_not_found' },
    { name: 'of a department that does not exist', dept: 'd_nope', parentId: null, status: 404, error: 'department_not_found' },
    { name: 'with an encoded slash in the id (one path segment)', dept: 'd_sales%2Fx', parentId: null, status: 404, error: 'department_not_found', raw: true },
    { name: 'by a plain member', dept: 'd_sales', parentId: null, status: 403, error: 'forbidden', as: 'jun' },
  ];
  for (const c of parentCases) {
    test(`re-parenting ${c.name}`, async () => {
      let jwt = owner;
      if (c.as === 'jun') jwt = (await s.admin('/token', { method: 'POST', body: { email: 'jun@tessel.test' } })).json.token;
      const path = `/api/org/departments/${c.raw ? c.dept : encodeURIComponent(c.dept)}?ws=ws_acme`;
      const r = await s.api(path, { method: 'PATCH', jwt, body: c.omit ? {} : { parentId: c.parentId } });
      assert.equal(r.status, c.status);
      if (c.error) assert.equal(r.json.error, c.error);
      else assert.equal((await depts()).find((d) => d.id === c.dept).parentId, c.after);
    });
  }

  test('department detail has the head prompt; a department without one has none', async () => {
    const d = (await s.api('/api/org/departments/d_mgmt?ws=ws_acme', { jwt: owner })).json;
    assert.equal(d.name, '경영지원');
    assert.match(d.agentPrompt, /부서장/);
    const fe = (await s.api('/api/org/departments/d_dev_fe?ws=ws_acme', { jwt: owner })).json;
    assert.equal('agentPrompt' in fe, false);
    const other = await s.api('/api/org/departments/d_ops?ws=ws_acme', { jwt: owner });
    assert.equal(other.status, 404, 'departments of another workspace are not reachable');
  });

  test('positions are kept per workspace and only finite coordinates are taken', async () => {
    const ok = await s.api('/api/org/positions?ws=ws_acme', { method: 'POST', jwt: owner, body: { nodeId: 'd_sales', x: 12.0, y: -40.5 } });
    assert.equal(ok.status, 200);
    for (const body of [{ nodeId: 'd_sales', x: '1', y: 2 }, { nodeId: '', x: 1, y: 2 }, { nodeId: 'd_sales', x: 1 }]) {
      assert.equal((await s.api('/api/org/positions?ws=ws_acme', { method: 'POST', jwt: owner, body })).status, 400);
    }
    assert.deepEqual((await s.api('/api/org/positions?ws=ws_acme', { jwt: owner })).json, { positions: { d_sales: { x: 12, y: -40.5 } } });
    assert.deepEqual((await s.api('/api/org/positions?ws=ws_globex', { jwt: member })).json, { positions: {} });
  });

  test('a structure proposal creates departments with parents and agents and skips existing names', async () => {
    const proposal = {
      industry: '제조업',
      departments: [
        { tempId: 'a', name: '생산', parentTempId: null, leadPrompt: 'p', agents: [{ name: '공정 관리', prompt: 'x' }, { name: '품질' }] },
        { tempId: 'b', name: '생산 1팀', parentTempId: 'a', leadPrompt: '', agents: [] },
        { tempId: 'c', name: '영업', parentTempId: null, agents: [] },
      ],
    };
    const r = await s.api('/api/org/provision?ws=ws_acme', { method: 'POST', jwt: owner, body: proposal });
    assert.deepEqual(r.json, { ok: true, created: 2, skipped: 1, agentsCreated: 2, industry: '제조업' });
    const list = await depts();
    const made = list.find((d) => d.name === '생산');
    assert.equal(list.find((d) => d.name === '생산 1팀').parentId, made.id);
    assert.deepEqual(made.agents.map((a) => a.name), ['공정 관리', '품질']);
    const arr = await s.api('/api/org/provision?ws=ws_acme', { method: 'POST', jwt: owner, body: [] });
    assert.equal(arr.status, 400);
  });

  test('an edit list applies whole or not at all', async () => {
    const bad = await s.api('/api/org/apply-edits?ws=ws_acme', {
      method: 'POST', jwt: owner,
      body: { edits: [{ op: 'rename', deptId: 'd_sales', newName: '세일즈' }, { op: 'move', deptId: 'd_sales', newParentId: 'd_sales_team' }] },
    });
    assert.equal(bad.status, 200);
    assert.equal(bad.json.ok, false);
    assert.match(bad.json.error, /cycle/);
    assert.equal((await depts()).find((d) => d.id === 'd_sales').name, '영업', 'nothing applied');

    const good = await s.api('/api/org/apply-edits?ws=ws_acme', {
      method: 'POST', jwt: owner,
      body: { edits: [{ op: 'rename', deptId: 'd_sales', newName: '세일즈' }, { op: 'move', deptId: 'd_lab', newParentId: 'd_dev' }, { op: 'delete', deptId: 'd_dev' }] },
    });
    assert.deepEqual(good.json, { ok: true, applied: 3 });
    const by = Object.fromEntries((await depts()).map((d) => [d.id, d]));
    assert.equal(by.d_sales.name, '세일즈');
    assert.equal(by.d_dev, undefined);
    assert.equal(by.d_lab.parentId, null, 'children of a deleted department move up');
    assert.equal(by.d_dev_fe.parentId, null);
  });
});

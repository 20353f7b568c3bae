import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { WebSocket } from 'ws';
import { startService } from './helpers.js';

const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));

describe('CORS', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  after(() => s.close());

  const origins = [
    { origin: 'tessel://app', allowed: true },
    { origin: 'http://127.0.0.1:5173', allowed: true },
    { origin: 'http://localhost:41000', allowed: true },
    { origin: 'http://localhost', allowed: true },
    { origin: 'https://evil.test', allowed: false },
    { origin: 'http://127.0.0.1.evil.test', allowed: false },
    { origin: 'http://localhost:80@evil.test', allowed: false },
    { origin: 'tessel://app.evil', allowed: false },
    { origin: 'null', allowed: false },
  ];
  for (const c of origins) {
    test(`${c.origin} is ${c.allowed ? 'reflected' : 'not allowed'}`, async () => {
      const pre = await s.api('/api/events', { method: 'OPTIONS', headers: { Origin: c.origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization,x-workspace-id' } });
      assert.equal(pre.status, 204);
      const got = await s.workerHttp('/file?orgId=ws_acme&key=x', { headers: { Origin: c.origin } });
      const plain = await s.api('/api/events', { jwt, ws: 'ws_acme', headers: { Origin: c.origin } });
      for (const r of [pre, got, plain]) {
        assert.equal(r.headers.get('access-control-allow-origin'), c.allowed ? c.origin : null);
        assert.match(r.headers.get('vary') || '', /Origin/);
      }
      if (c.allowed) {
        assert.equal(pre.headers.get('access-control-allow-headers'), 'authorization,x-workspace-id');
        assert.match(pre.headers.get('access-control-allow-methods'), /PATCH/);
        assert.match(plain.headers.get('access-control-expose-headers'), /Content-Range/);
      }
    });
  }
});

describe('errors, hand-off and events', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  after(() => s.close());

  test('unknown paths and methods answer JSON errors', async () => {
    const a = await s.api('/api/nothing-here', { jwt });
    assert.deepEqual([a.status, a.json], [404, { error: 'not_found' }]);
    const b = await s.api('/api/me', { method: 'DELETE', jwt });
    assert.deepEqual([b.status, b.json], [405, { error: 'method_not_allowed' }]);
  });

  test('a one-time token opens the web page once, framed only when embedded', async () => {
    const ott = async () => (await s.api('/api/auth/ott', { method: 'POST', jwt, body: { orgId: 'ws_acme' } })).json.ott;
    const t1 = await ott();
    const page = await s.api(`/api/auth/handoff?ott=${t1}&ws=ws_acme&next=mail&locale=ko&embed=1`);
    assert.equal(page.status, 200);
    assert.match(page.text, /data-next="mail" data-embedded="1"/);
    assert.equal(page.headers.get('x-frame-options'), null);
    const again = await s.api(`/api/auth/handoff?ott=${t1}&ws=ws_acme&next=mail&locale=ko&embed=1`);
    assert.equal(again.status, 401);
    const t2 = await ott();
    const browser = await s.api(`/api/auth/handoff?ott=${t2}&ws=ws_acme&next=billing&locale=en`);
    assert.equal(browser.status, 200);
    assert.equal(browser.headers.get('x-frame-options'), 'DENY');
    const t3 = await ott();
    assert.equal((await s.api(`/api/auth/handoff?ott=${t3}&ws=ws_globex&next=app&locale=en`)).status, 401, 'the token is for one workspace');
    const lone = await s.login('lone@tessel.test', 'lone1234');
    assert.equal((await s.api('/api/auth/ott', { method: 'POST', jwt: lone, body: { orgId: 'ws_acme' } })).status, 403);
  });

  test('events of the workspace; marking one read', async () => {
    const list = (await s.api('/api/events', { jwt, ws: 'ws_acme' })).json.events;
    assert.deepEqual(list.map((e) => e.type).sort(), ['approval', 'billing', 'invite', 'payment', 'system']);
    const unread = list.find((e) => !e.read);
    assert.equal((await s.api(`/api/events/${encodeURIComponent(unread.id)}/read`, { method: 'POST', jwt, ws: 'ws_acme' })).status, 200);
    assert.equal((await s.api('/api/events', { jwt, ws: 'ws_acme' })).json.events.find((e) => e.id === unread.id).read, true);
    assert.equal((await s.api('/api/events/ev_nope/read', { method: 'POST', jwt, ws: 'ws_acme' })).status, 404);
    assert.equal((await s.api('/api/events', { jwt })).status, 400, 'the workspace header is needed');
  });
});

describe('control surface', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  after(() => s.close());

  test('the next call fails as told, once, then the endpoint works again', async () => {
    await s.admin('/fail', { method: 'POST', body: { path: '/api/org/positions', status: 200, body: '', contentType: 'application/json' } });
    const empty = await s.api('/api/org/positions?ws=ws_acme', { jwt });
    assert.deepEqual([empty.status, empty.text], [200, '']);
    await s.admin('/fail', { method: 'POST', body: { path: '/api/org/departments/*', method: 'PATCH', status: 500, body: '<html>oops</html>', contentType: 'text/html' } });
    const html = await s.api('/api/org/departments/d_sales?ws=ws_acme', { method: 'PATCH', jwt, body: { parentId: null } });
    assert.deepEqual([html.status, html.headers.get('content-type'), html.text], [500, 'text/html', '<html>oops</html>']);
    assert.equal((await s.api('/api/org/departments/d_sales?ws=ws_acme', { method: 'PATCH', jwt, body: { parentId: null } })).status, 200);
  });

  test('a dropped connection and a delayed answer', async () => {
    await s.admin('/fail', { method: 'POST', body: { path: '/api/me', drop: true } });
    await assert.rejects(fetch(`${s.origins.service}/api/me`));
    await s.admin('/delay', { method: 'POST', body: { path: '/api/me', ms: 150 } });
    const t0 = Date.now();
    assert.equal((await s.api('/api/me', { jwt })).status, 200);
    assert.ok(Date.now() - t0 >= 140);
  });

  test('the request log keeps what the client sent, headers and body', async () => {
    await s.api('/api/workspaces', { method: 'POST', jwt, body: { name: '로그 확인' } });
    const [entry] = (await s.admin('/requests?path=/api/workspaces')).json.requests;
    assert.equal(entry.method, 'POST');
    assert.equal(entry.headers.authorization, `Bearer ${jwt}`);
    assert.equal(entry.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(entry.body), { name: '로그 확인' });
    assert.equal(entry.status, 201);
  });

  test('the control surface is not on the service port, and not there at all unless asked for', async () => {
    assert.equal((await s.api('/push', { method: 'POST', body: {} })).status, 404);
    const plain = await startService({ admin: false });
    try {
      assert.equal(plain.origins.admin, null);
    } finally {
      await plain.close();
    }
  });
});

describe('command line', () => {
  test('starts on free ports, prints one JSON line, logs without credentials and stops on SIGTERM', async () => {
    const child = spawn(process.execPath, [MAIN, '--port', '0', '--log', '--seed', 'minimal', '--throwaway-key'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const line = await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(out.split('\n')[0]);
      });
      child.once('exit', (code) => reject(new Error(`exited ${code}: ${err}`)));
    });
    const o = JSON.parse(line);
    assert.match(o.service, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.match(o.worker, /^ws:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(o.service.split(':')[2], '8787');
    assert.equal(o.admin, null);
    assert.equal(o.manifest, `${o.service}/updates/latest.json`);
    assert.equal(o.googleAuthorize, `${o.service}/demo/google/authorize`);
    const login = await fetch(`${o.service}/api/auth/password/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: 'demo@tessel.test', password: 'demo1234' }) });
    const { jwt } = await login.json();
    await fetch(`${o.service}/api/auth/handoff?ott=SECRETOTT&ws=ws_acme&next=apps`);
    const tok = await (await fetch(`${o.service}/api/auth/worker-token`, { method: 'POST', headers: { Authorization: `Bearer ${jwt}`, 'Content-Type': 'application/json' }, body: '{"orgId":"ws_acme"}' })).json();
    assert.equal((await fetch(`${o.service}/api/org/departments?ws=ws_acme`, { headers: { Authorization: `Bearer ${jwt}` } }).then((r) => r.json())).departments.length, 0, 'minimal seed');
    const ws = new WebSocket(`${o.worker}/ws/v2?token=${tok.token}`);
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    ws.close();
    const exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.kill('SIGTERM');
    assert.deepEqual(await exit, { code: 0, signal: null });
    assert.equal(out.trim().split('\n').length, 1, 'nothing else on standard output');
    assert.match(err, /service POST \/api\/auth\/password\/login 200/);
    assert.match(err, /handoff\?ott=%E2%80%A6/);
    assert.match(err, /worker GET \/ws\/v2\?token=%E2%80%A6 101/);
    for (const secret of ['SECRETOTT', jwt, tok.token, 'demo1234']) assert.ok(!err.includes(secret));
  });

  test('a port in use is reported and the process exits non-zero', async () => {
    const s = await startService();
    try {
      const port = new URL(s.origins.service).port;
      const child = spawn(process.execPath, [MAIN, '--port', port, '--throwaway-key'], { stdio: ['ignore', 'pipe', 'pipe'] });
      let err = '';
      child.stderr.on('data', (d) => { err += d; });
      const code = await new Promise((resolve) => child.once('exit', resolve));
      assert.equal(code, 1);
      assert.match(err, /cannot start/);
    } finally {
      await s.close();
    }
  });
});

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { startService } from './helpers.js';

const b64url = (b) => b.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

// A one-request loopback listener like the app's sign-in listener.
function listener() {
  return new Promise((resolve) => {
    let got;
    const server = http.createServer((req, res) => {
      got(req.url);
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<p>done</p>');
    });
    const first = new Promise((r) => { got = r; });
    server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, first, close: () => server.close() }));
  });
}

function pkce() {
  const verifier = b64url(crypto.randomBytes(48));
  return { verifier, challenge: b64url(crypto.createHash('sha256').update(verifier).digest()) };
}

describe('password sign-in', () => {
  let s;
  before(async () => { s = await startService(); });
  after(() => s.close());

  const cases = [
    { name: 'right password', email: 'demo@tessel.test', password: 'demo1234', status: 200, user: 'u_demo' },
    { name: 'address in other case and with blanks', email: '  Demo@Tessel.TEST ', password: 'demo1234', status: 200, user: 'u_demo' },
    { name: 'second user', email: 'mina@tessel.test', password: 'mina1234', status: 200, user: 'u_mina' },
    { name: 'unknown address', email: 'nobody@tessel.test', password: 'demo1234', status: 404, error: /no_account/ },
    { name: 'wrong password', email: 'demo@tessel.test', password: 'demo12345', status: 401, error: /invalid_credentials/ },
    { name: 'colleague without a password', email: 'jun@tessel.test', password: '', status: 400, error: /required/ },
    { name: 'another user\'s password', email: 'demo@tessel.test', password: 'mina1234', status: 401, error: /invalid_credentials/ },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const r = await s.api('/api/auth/password/login', { method: 'POST', body: { email: c.email, password: c.password, client: 'native' } });
      assert.equal(r.status, c.status);
      if (c.user) {
        assert.equal(typeof r.json.jwt, 'string');
        assert.equal(r.json.user.id, c.user);
        const me = await s.api('/api/me', { jwt: r.json.jwt });
        assert.equal(me.json.user.id, c.user);
      } else {
        assert.match(r.json.error, c.error);
        assert.equal(r.json.jwt, undefined);
      }
    });
  }

  test('a body that is not JSON is refused with a JSON error', async () => {
    const r = await s.api('/api/auth/password/login', { method: 'POST', raw: 'email=demo', headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
    assert.equal(r.status, 400);
    assert.equal(r.json.error, 'invalid_json');
  });
});

describe('Google sign-in with PKCE', () => {
  let s;
  before(async () => { s = await startService(); });
  after(() => s.close());

  async function authorize(redirectUri, { challenge, state = 'st4te-~._', method = 'S256', clientId = 'demo-client' } = {}) {
    const q = `client_id=${clientId}&redirect_uri=${encodeURIComponent(redirectUri)}&response_type=code`
      + `&scope=openid%20email%20profile&state=${state}&code_challenge=${challenge}&code_challenge_method=${method}`
      + '&access_type=online&prompt=select_account';
    return s.api(`/demo/google/authorize?${q}`);
  }

  test('the browser lands on the loopback listener with state and code, and the verifier trades the code once', async () => {
    const l = await listener();
    try {
      const { verifier, challenge } = pkce();
      const redirectUri = `http://127.0.0.1:${l.port}`;
      const q = `client_id=demo-client&redirect_uri=${encodeURIComponent(redirectUri)}&response_type=code&scope=openid%20email%20profile`
        + `&state=abc&code_challenge=${challenge}&code_challenge_method=S256`;
      const page = await fetch(`${s.origins.service}/demo/google/authorize?${q}`); // follows the redirect like a browser
      assert.equal(await page.text(), '<p>done</p>');
      const target = await l.first;
      const params = new URLSearchParams(target.split('?')[1]);
      assert.equal(params.get('state'), 'abc');
      assert.match(target, /code=4%2F0/, 'the code arrives percent-encoded');
      const code = params.get('code');
      const body = { code, code_verifier: verifier, redirect_uri: redirectUri, client_id: 'demo-client' };
      const ok = await s.api('/api/auth/google/desktop', { method: 'POST', body });
      assert.equal(ok.status, 200);
      assert.equal(ok.json.user.email, 'demo@tessel.test');
      const again = await s.api('/api/auth/google/desktop', { method: 'POST', body });
      assert.equal(again.json.error, 'google_exchange_failed');
      assert.match(again.json.google_error_description, /invalid_grant/);
    } finally {
      l.close();
    }
  });

  const exchangeCases = [
    { name: 'a verifier that does not match the challenge', change: (b) => ({ ...b, code_verifier: pkce().verifier }), detail: /Invalid code verifier/ },
    { name: 'another redirect URI', change: (b) => ({ ...b, redirect_uri: 'http://127.0.0.1:1' }), detail: /redirect_uri_mismatch/ },
    { name: 'another client', change: (b) => ({ ...b, client_id: 'other' }), detail: /invalid_client/ },
    { name: 'a verifier shorter than 43 characters', change: (b) => ({ ...b, code_verifier: 'abc' }), detail: /Invalid code verifier/ },
  ];
  for (const c of exchangeCases) {
    test(`the exchange refuses ${c.name}, and the code is then spent`, async () => {
      const { verifier, challenge } = pkce();
      const redirectUri = 'http://127.0.0.1:45999';
      const r = await authorize(redirectUri, { challenge });
      assert.equal(r.status, 302);
      const code = new URL(r.headers.get('location')).searchParams.get('code');
      const good = { code, code_verifier: verifier, redirect_uri: redirectUri, client_id: 'demo-client' };
      const bad = await s.api('/api/auth/google/desktop', { method: 'POST', body: c.change(good) });
      assert.equal(bad.json.jwt, undefined);
      assert.equal(bad.json.error, 'google_exchange_failed');
      assert.match(bad.json.google_error_description, c.detail);
      const retry = await s.api('/api/auth/google/desktop', { method: 'POST', body: good });
      assert.equal(retry.json.jwt, undefined);
    });
  }

  test('refused consent and bad requests come back to the redirect URI with an error and the state', async () => {
    const { challenge } = pkce();
    const plain = await authorize('http://127.0.0.1:45998', { challenge, method: 'plain' });
    const p = new URL(plain.headers.get('location')).searchParams;
    assert.equal(p.get('error'), 'invalid_request');
    assert.equal(p.get('state'), 'st4te-~._');
    await s.admin('/settings', { method: 'POST', body: { googleConsent: 'deny' } });
    try {
      const denied = await authorize('http://127.0.0.1:45998', { challenge });
      const d = new URL(denied.headers.get('location'));
      assert.equal(d.origin, 'http://127.0.0.1:45998');
      assert.equal(d.searchParams.get('error'), 'access_denied');
      assert.equal(d.searchParams.get('code'), null);
      assert.equal(d.searchParams.get('state'), 'st4te-~._');
    } finally {
      await s.admin('/settings', { method: 'POST', body: { googleConsent: 'allow' } });
    }
  });

  test('a redirect URI off the loopback interface is never redirected to', async () => {
    const { challenge } = pkce();
    for (const uri of ['https://evil.test/cb', 'http://127.0.0.1/', 'http://192.0.2.1:8080']) {
      const r = await authorize(uri, { challenge });
      assert.equal(r.status, 400, uri);
      assert.equal(r.headers.get('location'), null);
    }
  });
});

describe('Apple sign-in', () => {
  let s;
  before(async () => { s = await startService(); });
  after(() => s.close());

  test('the check tells whether Apple sign-in is configured', async () => {
    assert.deepEqual((await s.api('/api/auth/apple/start?check=1')).json, { configured: true });
    await s.admin('/settings', { method: 'POST', body: { appleConfigured: false } });
    assert.deepEqual((await s.api('/api/auth/apple/start?check=1')).json, { configured: false });
    await s.admin('/settings', { method: 'POST', body: { appleConfigured: true } });
  });

  test('the start page sends the browser to the loopback port with a one-time token that signs in once', async () => {
    const l = await listener();
    try {
      const page = await fetch(`${s.origins.service}/api/auth/apple/start?mode=desktop&port=${l.port}&state=s-1.~_`);
      assert.equal(page.status, 200);
      const query = new URLSearchParams((await l.first).split('?')[1]);
      assert.equal(query.get('state'), 's-1.~_', 'the app\'s state comes back with the token');
      const ott = query.get('ott');
      assert.ok(ott && /^[A-Za-z0-9_-]+$/.test(ott));
      const ok = await s.api('/api/auth/apple/desktop/exchange', { method: 'POST', body: { ott } });
      assert.equal(ok.json.user.email, 'demo@tessel.test');
      assert.equal(typeof ok.json.jwt, 'string');
      const again = await s.api('/api/auth/apple/desktop/exchange', { method: 'POST', body: { ott } });
      assert.equal(again.json.error, 'invalid_ott');
    } finally {
      l.close();
    }
  });

  test('the start page refuses a port that is not a port', async () => {
    for (const port of ['0', '70000', 'abc', '']) {
      const r = await s.api(`/api/auth/apple/start?mode=desktop&port=${port}`);
      assert.equal(r.status, 400, port);
    }
  });
});

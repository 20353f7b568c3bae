// The embedded page in Debian's chromium, served by `tessel-cli serve`: the policy the page
// runs under, the bridge as the page uses it, and the token that keeps everyone else out.
import fs from 'node:fs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, chromiumMissing, chromiumPath, cli, suiteUnless } from './e2e/harness.js';

let server;
let served; // { url, token, origin }
let browser;

function startServe() {
  return new Promise((resolve, reject) => {
    const child = spawn(cli, ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`tessel-cli serve ended early (${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      const info = JSON.parse(line);
      resolve({ child, info: { ...info, origin: new URL(info.url).origin } });
    });
  });
}

// Sends one raw request (any Host header) and answers { status, body }.
function rawRequest(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (data += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

suiteUnless('tessel-cli serve in chromium', fs.existsSync(cli) ? chromiumMissing() : `no tessel-cli at ${cli} (build the test preset)`, () => {
  before(async () => {
    const started = await startServe();
    server = started.child;
    served = started.info;
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: CHROMIUM_ARGS,
    });
  });

  after(async () => {
    await browser?.close();
    server?.removeAllListeners('exit');
    server?.kill('SIGTERM');
  });

  async function openPage() {
    const page = await browser.newPage();
    const violations = [];
    page.on('console', (m) => {
      if (m.type() === 'error') violations.push(m.text());
    });
    const response = await page.goto(served.url);
    assert.equal(response.status(), 200);
    return { page, violations };
  }

  test('the page runs its module script and no inline script', async () => {
    const { page } = await openPage();
    // The module script draws into the app element.
    await page.waitForFunction(() => document.getElementById('app')?.children.length > 0);
    const result = await page.evaluate(async () => {
      const blocked = [];
      document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.violatedDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.append(s);
      const img = document.createElement('img');
      img.setAttribute('onerror', 'window.__handlerRan = true');
      img.src = '/missing.png';
      document.body.append(img);
      let dataModule = 'loaded';
      try {
        await import('data:text/javascript,export default 1');
      } catch {
        dataModule = 'refused';
      }
      await new Promise((r) => setTimeout(r, 200));
      return {
        inline: window.__inlineRan === true,
        handler: window.__handlerRan === true,
        dataModule,
        blocked: blocked.some((d) => d.startsWith('script-src')),
        shell: typeof globalThis.tesselShell?.invoke,
      };
    });
    assert.deepEqual(result, { inline: false, handler: false, dataModule: 'refused', blocked: true, shell: 'function' });
    await page.close();
  });

  test('the bridge as the page uses it', async () => {
    const { page } = await openPage();
    const result = await page.evaluate(async () => {
      const bridge = await import('/core/bridge.js');
      const out = {};
      try {
        out.unknown = ['resolved', await bridge.invoke('nope')];
      } catch (e) {
        out.unknown = [typeof e, e instanceof Error, e];
      }
      out.envelope = await globalThis.tesselShell.invoke('nope', {});
      out.badArgs = await globalThis.tesselShell.invoke('nope', [1]);
      out.app = bridge.appInfo();
      await bridge.setTitle('제목');
      out.title = document.title;
      out.shown = await bridge.showWindow();
      return out;
    });
    assert.deepEqual(result.unknown, ['string', false, 'Command nope not found']);
    assert.deepEqual(result.envelope, { ok: false, error: 'Command nope not found' });
    assert.deepEqual(result.badArgs, { ok: false, error: 'bridge arguments are not an object' });
    assert.equal(result.app.name, 'TESSEL');
    assert.match(result.app.version, /^\d+\.\d+\.\d+$/);
    assert.equal(result.title, '제목');
    assert.equal(result.shown, null);
    await page.close();
  });

  test('nobody without the token drives the bridge or gets the page', async (t) => {
    const bridgeUrl = `${served.origin}/_tessel/bridge`;
    const message = JSON.stringify({ cmd: 'nope', args: {} });

    await t.test('a call from the page without the token is refused', async () => {
      const { page } = await openPage();
      const status = await page.evaluate(
        async ([url, body]) => (await fetch(url, { method: 'POST', body, headers: { 'Content-Type': 'application/json' } })).status,
        [bridgeUrl, message],
      );
      assert.equal(status, 403);
      await page.close();
    });

    await t.test('raw requests', async () => {
      const cases = [
        { what: 'no token', url: bridgeUrl, method: 'POST', headers: {}, status: 403 },
        { what: 'wrong token', url: bridgeUrl, method: 'POST', headers: { 'X-Tessel-Token': served.token.slice(1) + 'x' }, status: 403 },
        { what: 'token, foreign origin', url: bridgeUrl, method: 'POST', headers: { 'X-Tessel-Token': served.token, Origin: 'http://127.0.0.1:1' }, status: 403 },
        { what: 'token, other host name', url: bridgeUrl, method: 'POST', headers: { 'X-Tessel-Token': served.token, Host: `localhost:${new URL(served.origin).port}` }, status: 403 },
        { what: 'preflight', url: bridgeUrl, method: 'OPTIONS', headers: { Origin: 'http://127.0.0.1:1', 'Access-Control-Request-Method': 'POST' }, status: 405 },
        { what: 'token', url: bridgeUrl, method: 'POST', headers: { 'X-Tessel-Token': served.token }, status: 200 },
        { what: 'page without token', url: `${served.origin}/`, method: 'GET', headers: {}, status: 403 },
        { what: 'page with a wrong token', url: `${served.origin}/index.html?token=x`, method: 'GET', headers: {}, status: 403 },
        { what: 'page with the token', url: served.url, method: 'GET', headers: {}, status: 200 },
      ];
      for (const c of cases) {
        const r = await rawRequest(c.url, { method: c.method, headers: c.headers, body: c.method === 'POST' ? message : undefined });
        assert.equal(r.status, c.status, c.what);
        assert.equal(r.headers['access-control-allow-origin'], undefined, c.what);
      }
    });

    await t.test('another page on this machine cannot call it even knowing the token', async () => {
      const other = http.createServer((req, res) => {
        res.setHeader('Content-Type', 'text/html');
        res.end('<!doctype html><title>other</title>');
      });
      await new Promise((r) => other.listen(0, '127.0.0.1', r));
      try {
        const page = await browser.newPage();
        await page.goto(`http://127.0.0.1:${other.address().port}/`);
        const outcome = await page.evaluate(
          async ([url, body, token]) => {
            try {
              const r = await fetch(url, { method: 'POST', body, headers: { 'Content-Type': 'application/json', 'X-Tessel-Token': token } });
              return `answered ${r.status}`;
            } catch {
              return 'refused';
            }
          },
          [bridgeUrl, message, served.token],
        );
        assert.equal(outcome, 'refused');
        await page.close();
      } finally {
        other.close();
      }
    });
  });
});

// The token signing key across restarts, through the command line as scripts/run-demo starts the
// service: a session issued before a restart is still accepted after it; a throwaway key (tests)
// and a token the service cannot verify are answered 401.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));

/** Starts the service on free ports; answers its origins and a stop function. */
async function start(args, env = process.env) {
  const child = spawn(process.execPath, [MAIN, '--port', '0', '--seed', 'minimal', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  const origins = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(JSON.parse(out.split('\n')[0]));
    });
    exited.then((code) => reject(Object.assign(new Error(`exited ${code}: ${err}`), { code, err })));
  });
  return {
    origins,
    /** Stops it; answers what it wrote to stderr. */
    async stop() {
      child.kill('SIGTERM');
      await exited;
      return err;
    },
  };
}

async function signIn(service) {
  const r = await fetch(`${service}/api/auth/password/login`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: 'demo@tessel.test', password: 'demo1234' }),
  });
  return (await r.json()).jwt;
}

async function workerTokenStatus(service, jwt) {
  const r = await fetch(`${service}/api/auth/worker-token`, {
    method: 'POST', headers: { Authorization: `Bearer ${jwt}`, 'Content-Type': 'application/json' }, body: '{"orgId":"ws_acme"}',
  });
  return r.status;
}

describe('the signing key', () => {
  let dir;
  before(() => { dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-key-')); });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('is made on first start (0600) and keeps sessions valid across a restart', async () => {
    const data = path.join(dir, 'kept');
    const first = await start(['--data-dir', data]);
    const jwt = await signIn(first.origins.service);
    assert.equal(await workerTokenStatus(first.origins.service, jwt), 200);
    await first.stop();
    const file = path.join(data, 'signing-key');
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.equal(fs.statSync(file).size, 32);
    const bytes = fs.readFileSync(file);

    const second = await start(['--data-dir', data]);
    try {
      assert.equal(await workerTokenStatus(second.origins.service, jwt), 200, 'the stored session is accepted after a restart');
      const [h, p, mac] = jwt.split('.');
      const forged = `${h}.${p}.${mac.slice(0, -2)}${mac.endsWith('AA') ? 'BB' : 'AA'}`;
      assert.equal(await workerTokenStatus(second.origins.service, forged), 401, 'a token it cannot verify');
    } finally {
      await second.stop();
    }
    assert.deepEqual(fs.readFileSync(file), bytes, 'the key is never replaced');
  });

  test('the default folder is under XDG_STATE_HOME; --throwaway-key writes nothing and ends sessions with the process', async () => {
    const state = path.join(dir, 'state');
    const env = { ...process.env, XDG_STATE_HOME: state };
    const first = await start(['--throwaway-key'], env);
    const jwt = await signIn(first.origins.service);
    await first.stop();
    assert.equal(fs.existsSync(state), false);
    const second = await start([], env);
    try {
      assert.equal(await workerTokenStatus(second.origins.service, jwt), 401);
      assert.ok(fs.existsSync(path.join(state, 'tessel-devservice', 'signing-key')));
    } finally {
      await second.stop();
    }
  });

  test('two starts at the same moment on an empty folder come up with one key', async () => {
    const data = path.join(dir, 'race');
    const [a, b] = await Promise.all([start(['--data-dir', data]), start(['--data-dir', data])]);
    try {
      const fromA = await signIn(a.origins.service);
      const fromB = await signIn(b.origins.service);
      assert.equal(await workerTokenStatus(b.origins.service, fromA), 200, 'a session of the first is good on the second');
      assert.equal(await workerTokenStatus(a.origins.service, fromB), 200, 'and the other way round');
    } finally {
      await a.stop();
      await b.stop();
    }
    assert.deepEqual(fs.readdirSync(data), ['signing-key'], 'no temporary file is left behind');
    assert.equal(fs.statSync(path.join(data, 'signing-key')).size, 32);
  });

  test('a key file that is not a whole key is replaced with a log line; a folder in its place stops the start', async () => {
    const cases = [
      { name: 'empty', content: '', said: /signing key .* was empty; replaced/ },
      { name: 'cut-short', content: 'short', said: /signing key .* was 5 bytes long, not 32; replaced/ },
    ];
    for (const c of cases) {
      const data = path.join(dir, c.name);
      fs.mkdirSync(data);
      const file = path.join(data, 'signing-key');
      fs.writeFileSync(file, c.content);
      const s = await start(['--data-dir', data]);
      let log = '';
      try {
        const jwt = await signIn(s.origins.service);
        assert.equal(await workerTokenStatus(s.origins.service, jwt), 200, c.name);
      } finally {
        log = await s.stop();
      }
      assert.match(log, c.said, c.name);
      assert.equal(fs.statSync(file).size, 32, c.name);
      assert.equal(fs.statSync(file).mode & 0o777, 0o600, c.name);
      // The replacement is kept: the next start uses it.
      const kept = fs.readFileSync(file);
      const again = await start(['--data-dir', data]);
      await again.stop();
      assert.deepEqual(fs.readFileSync(file), kept, c.name);
    }
    const data = path.join(dir, 'folder');
    fs.mkdirSync(path.join(data, 'signing-key'), { recursive: true });
    await assert.rejects(start(['--data-dir', data]), (e) => e.code === 1 && /signing key .* is not a regular file/.test(e.err));
  });
});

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
    async stop() {
      child.kill('SIGTERM');
      await exited;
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

  test('a damaged key file stops the start with a message instead of signing everyone out', async () => {
    const data = path.join(dir, 'damaged');
    fs.mkdirSync(data);
    fs.writeFileSync(path.join(data, 'signing-key'), 'short');
    await assert.rejects(start(['--data-dir', data]), (e) => e.code === 1 && /signing key .* is not a 32-byte file/.test(e.err));
    assert.equal(fs.readFileSync(path.join(data, 'signing-key'), 'utf8'), 'short');
  });
});

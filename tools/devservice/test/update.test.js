import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startService } from './helpers.js';

const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));

// `minisign -V` is the reference verifier of the signature files.
function minisignVerify(dir, pkg, sigText, pubFile, extra = []) {
  fs.writeFileSync(path.join(dir, 'pkg.tar.gz'), pkg);
  fs.writeFileSync(path.join(dir, 'pkg.tar.gz.minisig'), sigText);
  return spawnSync('minisign', ['-V', ...extra, '-p', pubFile, '-m', path.join(dir, 'pkg.tar.gz'), '-x', path.join(dir, 'pkg.tar.gz.minisig')], { encoding: 'utf8' });
}

describe('update channel', () => {
  let s;
  let dir;
  let pubFile;
  before(async () => {
    s = await startService();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-update-'));
    pubFile = path.join(dir, 'demo.pub');
    execFileSync(process.execPath, [MAIN, '--write-pubkey', pubFile]);
  });
  after(async () => {
    await s.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  async function offered() {
    const m = (await s.api(`/updates/latest.json?t=${Date.now()}`)).json;
    const pkg = (await s.api(new URL(m.mac).pathname)).buf;
    return { m, pkg, sig: Buffer.from(m.macSignature, 'base64').toString('utf8') };
  }

  test('the manifest names a package of over a megabyte with its digest and a signature minisign accepts', async () => {
    const { m, pkg, sig } = await offered();
    assert.equal(m.version, '0.1.74');
    assert.ok(pkg.length >= 1_000_000);
    assert.equal(m.macSha256, `sha256:${crypto.createHash('sha256').update(pkg).digest('hex')}`);
    assert.equal(m.sha256, m.macSha256.slice('sha256:'.length));
    const lines = sig.split('\n');
    assert.equal(lines.length, 5, 'four lines and a final line break');
    assert.match(lines[0], /^untrusted comment: /);
    assert.match(lines[2], /^trusted comment: /);
    assert.equal(Buffer.from(lines[1], 'base64').subarray(0, 2).toString('ascii'), 'ED', 'pre-hashed (BLAKE2b-512) form');
    const r = minisignVerify(dir, pkg, sig, pubFile, ['-H']);
    assert.equal(r.status, 0, r.stderr + r.stdout);
    assert.match(r.stdout, /Signature and comment signature verified/);
    const list = execFileSync('tar', ['tzf', path.join(dir, 'pkg.tar.gz')], { encoding: 'utf8' }).split('\n');
    assert.ok(list.includes('TESSEL.app/Contents/MacOS/TESSEL'));
  });

  test('the printed public key is the one in the .pub file and in the start line', async () => {
    const printed = execFileSync(process.execPath, [MAIN, '--print-pubkey'], { encoding: 'utf8' }).trim();
    assert.equal(printed.length, 56);
    assert.equal(fs.readFileSync(pubFile, 'utf8').split('\n')[1], printed);
    assert.equal(s.origins.updatePublicKey, printed);
    const other = execFileSync(process.execPath, [MAIN, '--print-pubkey', '--update-key-seed', '11'.repeat(32)], { encoding: 'utf8' }).trim();
    assert.notEqual(other, printed, 'the key follows the seed setting');
  });

  const tampered = [
    { tamper: 'signature', check: ({ pkg, sig }) => assert.notEqual(minisignVerify(dir, pkg, sig, pubFile).status, 0) },
    { tamper: 'legacy', check: ({ pkg, sig }) => {
      assert.equal(minisignVerify(dir, pkg, sig, pubFile).status, 0, 'valid, but over the raw file');
      assert.notEqual(minisignVerify(dir, pkg, sig, pubFile, ['-H']).status, 0);
    } },
    { tamper: 'digest', check: ({ m, pkg }) => assert.notEqual(m.macSha256, `sha256:${crypto.createHash('sha256').update(pkg).digest('hex')}`) },
    { tamper: 'small', check: ({ pkg, sig }) => {
      assert.ok(pkg.length < 1_000_000);
      assert.equal(minisignVerify(dir, pkg, sig, pubFile, ['-H']).status, 0);
    } },
  ];
  for (const c of tampered) {
    test(`a "${c.tamper}" offer is wrong in exactly that way`, async () => {
      await s.admin('/settings', { method: 'POST', body: { updateTamper: c.tamper } });
      try {
        c.check(await offered());
      } finally {
        await s.admin('/settings', { method: 'POST', body: { updateTamper: null } });
      }
    });
  }

  test('an offer without the mac fields, and another version on demand', async () => {
    await s.admin('/settings', { method: 'POST', body: { updateTamper: 'no-mac', updateVersion: '0.2.0' } });
    const m = (await s.api('/updates/latest.json')).json;
    assert.equal(m.version, '0.2.0');
    assert.equal(m.mac, undefined);
    assert.equal(m.macSignature, undefined);
    assert.match(m.url, /TESSEL-0\.2\.0\.app\.tar\.gz$/);
    await s.admin('/settings', { method: 'POST', body: { updateTamper: null, updateVersion: '0.1.74' } });
  });
});

describe('a release folder served in place of the demo package', () => {
  let s;
  let dir;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-release-'));
    s = await startService({ releaseDir: dir });
  });
  after(async () => {
    await s.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const write = (version, bytes) => {
    const name = `tessel-${version}-linux-x86_64.tar.gz`;
    fs.writeFileSync(path.join(dir, name), bytes);
    fs.writeFileSync(path.join(dir, 'portable-latest.json'), JSON.stringify({
      version,
      'linux-x86_64': { url: `https://updates.example/desktop/${name}`, sha256: 'ab', signature: 'c2ln' },
    }));
    return name;
  };

  test('the manifest points at this service, the package is served as written, read anew each time', async () => {
    const name = write('0.1.80', Buffer.from('first'));
    const m = (await s.api('/desktop/portable-latest.json')).json;
    assert.equal(m.version, '0.1.80');
    assert.deepEqual(m['linux-x86_64'], { url: `${s.origins.service}/updates/${name}`, sha256: 'ab', signature: 'c2ln' });
    assert.equal((await s.api(`/updates/${name}`)).text, 'first');
    fs.writeFileSync(path.join(dir, name), 'tampered');
    assert.equal((await s.api(`/updates/${name}`)).text, 'tampered');
    const next = write('0.1.81', Buffer.from('second'));
    assert.equal((await s.api('/updates/latest.json')).json.version, '0.1.81');
    assert.equal((await s.api(`/updates/${next}`)).text, 'second');
  });

  test('only files the manifest names are served', async () => {
    write('0.1.82', Buffer.from('x'));
    fs.writeFileSync(path.join(dir, 'secret.txt'), 'no');
    for (const p of ['/updates/secret.txt', '/updates/portable-latest.json', '/updates/..%2Fsecret.txt']) {
      assert.equal((await s.api(p)).status, 404, p);
    }
  });
});

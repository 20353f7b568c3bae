// The demo update channel: a gzip-compressed tar archive holding an
// application bundle, its SHA-256 and minisign signature, and the manifest
// that names them.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const MTIME = 1700000000;

function tarHeader(name, size, mode, type) {
  const h = Buffer.alloc(512, 0);
  if (Buffer.byteLength(name) > 100) throw new Error(`tar name too long: ${name}`);
  h.write(name, 0, 'utf8');
  h.write(`${mode.toString(8).padStart(7, '0')}\0`, 100, 'ascii');
  h.write('0000000\0', 108, 'ascii');
  h.write('0000000\0', 116, 'ascii');
  h.write(`${size.toString(8).padStart(11, '0')}\0`, 124, 'ascii');
  h.write(`${MTIME.toString(8).padStart(11, '0')}\0`, 136, 'ascii');
  h.write('        ', 148, 'ascii');
  h.write(type, 156, 'ascii');
  h.write('ustar\0', 257, 'ascii');
  h.write('00', 263, 'ascii');
  let sum = 0;
  for (const b of h) sum += b;
  h.write(`${sum.toString(8).padStart(6, '0')}\0 `, 148, 'ascii');
  return h;
}

// entries: [{name, data?: Buffer, mode?, dir?: true}]
export function tar(entries) {
  const blocks = [];
  for (const e of entries) {
    if (e.dir) {
      blocks.push(tarHeader(e.name.endsWith('/') ? e.name : `${e.name}/`, 0, e.mode ?? 0o755, '5'));
      continue;
    }
    blocks.push(tarHeader(e.name, e.data.length, e.mode ?? 0o644, '0'));
    blocks.push(e.data);
    const pad = (512 - (e.data.length % 512)) % 512;
    if (pad) blocks.push(Buffer.alloc(pad, 0));
  }
  blocks.push(Buffer.alloc(1024, 0));
  return Buffer.concat(blocks);
}

// Incompressible but reproducible filler (AES-256-CTR keystream of a label).
function filler(label, size) {
  const key = crypto.createHash('sha256').update(label).digest();
  const c = crypto.createCipheriv('aes-256-ctr', key, Buffer.alloc(16, 0));
  return Buffer.concat([c.update(Buffer.alloc(size, 0)), c.final()]);
}

const APP = 'TESSEL.app';

export function buildPackage(version, { payloadBytes = 1_200_000 } = {}) {
  const plist = `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>test.tessel.desktop.demo</string>
<key>CFBundleName</key><string>TESSEL</string>
<key>CFBundleShortVersionString</key><string>${version}</string>
<key>CFBundleExecutable</key><string>TESSEL</string>
</dict></plist>
`;
  const launcher = `#!/bin/sh\n# Demo update package ${version}: a stand-in bundle, not a working application.\necho "TESSEL demo ${version}"\n`;
  const archive = tar([
    { name: APP, dir: true },
    { name: `${APP}/Contents`, dir: true },
    { name: `${APP}/Contents/Info.plist`, data: Buffer.from(plist, 'utf8') },
    { name: `${APP}/Contents/MacOS`, dir: true },
    { name: `${APP}/Contents/MacOS/TESSEL`, data: Buffer.from(launcher, 'utf8'), mode: 0o755 },
    { name: `${APP}/Contents/Resources`, dir: true },
    { name: `${APP}/Contents/Resources/payload.bin`, data: filler(`tessel demo payload ${version}`, payloadBytes) },
    { name: `${APP}/Contents/Resources/VERSION`, data: Buffer.from(`${version}\n`, 'utf8') },
  ]);
  return zlib.gzipSync(archive, { level: 6 });
}

export function sha256Hex(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

// Builds (and caches) what the manifest offers for a version. `tamper`
// makes one part of the offer wrong on purpose, for refusal tests:
//   "digest"    the manifest's digest does not match the package
//   "signature" the signature belongs to other bytes
//   "legacy"    a valid signature of the raw file (not pre-hashed)
//   "small"     a package under one megabyte (still signed and digested)
//   "no-mac"    the manifest lacks the mac fields
export class UpdateChannel {
  constructor(key, version) {
    this.key = key;
    this.version = version;
    this.tamper = null;
    this.cache = new Map();
  }

  fileName(version) { return `TESSEL-${version}.app.tar.gz`; }

  artifact(version = this.version, tamper = this.tamper) {
    const id = `${version}|${tamper || ''}`;
    if (!this.cache.has(id)) {
      const bytes = buildPackage(version, tamper === 'small' ? { payloadBytes: 200_000 } : {});
      const name = this.fileName(version);
      // The trusted comment the release script signs: the app installs only the version and
      // platform (this demo package is a macOS bundle) that it names.
      const tc = `TESSEL ${version} macos file:${name}`;
      let minisig;
      if (tamper === 'signature') minisig = this.key.sign(Buffer.concat([bytes, Buffer.from('x')]), { trustedComment: tc });
      else if (tamper === 'legacy') minisig = this.key.sign(bytes, { trustedComment: `timestamp:${MTIME}\tfile:${name}`, prehashed: false });
      else minisig = this.key.sign(bytes, { trustedComment: tc });
      let digest = sha256Hex(bytes);
      if (tamper === 'digest') digest = sha256Hex(Buffer.concat([bytes, Buffer.from('x')]));
      this.cache.set(id, { name, bytes, minisig, digest });
    }
    return this.cache.get(id);
  }

  manifest(origin) {
    const a = this.artifact();
    const url = `${origin}/updates/${encodeURIComponent(a.name)}`;
    const sig = Buffer.from(a.minisig, 'utf8').toString('base64');
    const m = {
      version: this.version,
      notes: `TESSEL ${this.version} (demo update)`,
      pub_date: new Date(MTIME * 1000).toISOString(),
      url,
      sha256: a.digest,
      signature: sig,
    };
    if (this.tamper !== 'no-mac') Object.assign(m, { mac: url, macSha256: `sha256:${a.digest}`, macSignature: sig });
    return m;
  }

  // The package by file name, when it is the one currently offered.
  byName(name) {
    const a = this.artifact();
    return a.name === name ? a : null;
  }
}

// A release made by scripts/release, served from its folder in place of the built-in demo
// package: the folder's portable-latest.json with each package address moved to this service
// (`<origin>/updates/<file name>`), and the packages it names. Read again on every request, so
// a release written (or tampered with) while the service runs is what it serves next.
export class ReleaseFolder {
  constructor(dir) {
    this.dir = dir;
  }

  read() {
    return JSON.parse(fs.readFileSync(path.join(this.dir, 'portable-latest.json'), 'utf8'));
  }

  // The manifest's package entries: the top level and every "<platform>" object with a url.
  static entries(m) {
    const list = [m, ...Object.values(m).filter((v) => v && typeof v === 'object' && !Array.isArray(v))];
    return list.filter((e) => typeof e.url === 'string');
  }

  manifest(origin) {
    const m = this.read();
    for (const e of ReleaseFolder.entries(m)) e.url = `${origin}/updates/${encodeURIComponent(path.basename(new URL(e.url).pathname))}`;
    return m;
  }

  // A package the manifest names, by file name (with its signature file when there is one).
  byName(name) {
    let m;
    try {
      m = this.read();
    } catch {
      return null;
    }
    const named = ReleaseFolder.entries(m).some((e) => path.basename(new URL(e.url).pathname) === name);
    if (!named) return null;
    try {
      const bytes = fs.readFileSync(path.join(this.dir, name));
      let minisig = '';
      try {
        minisig = fs.readFileSync(path.join(this.dir, `${name}.minisig`), 'utf8');
      } catch {
        /* the manifest carries the signature */
      }
      return { name, bytes, minisig };
    } catch {
      return null;
    }
  }
}

#!/usr/bin/env node
// Command line of the demo service. Prints one JSON line with its origins on
// standard output once it listens; log lines (with --log) go to standard error.

import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { DEFAULTS } from './settings.js';
import { createDevService } from './app.js';
import { MinisignKey } from './minisign.js';
import { KEY_FILE_NAME, defaultDataDir } from './signing-key.js';

const USAGE = `usage: node tools/devservice/src/main.js [options]

  --port N              service port (default ${DEFAULTS.servicePort}; 0 picks free ports)
  --worker-port M       worker port (default ${DEFAULTS.workerPort}; N+1 with --port N; free with --port 0)
  --seed NAME           demo (default) or minimal (users and workspaces only)
  --admin               enable the control surface for tests (own loopback port)
  --admin-port P        port of the control surface (default: a free port)
  --data-dir DIR        where the token signing key is kept across starts
                        (default ${defaultDataDir()})
  --throwaway-key       sign tokens with a key that dies with the process (tests)
  --log                 one line per request on standard error
  --stream-delay MS     pause between streamed chunks (default ${DEFAULTS.streamDelayMs})
  --update-version V    version offered by the update manifest (default ${DEFAULTS.updateVersion})
  --update-key-seed HEX demo update signing seed (or TESSEL_DEV_UPDATE_KEY_SEED)
  --envelope-labels O,C,S  the launcher's domain labels (offer, credential, safety number);
                        the app's build settings of the same names must match
  --release-dir DIR     serve the release scripts/release wrote there instead of the demo package
  --print-pubkey        print the demo update public key (minisign base64) and exit
  --write-pubkey FILE   write the demo update public key as a minisign .pub file and exit
  --help                this text`;

function fail(message) {
  process.stderr.write(`${message}\n${USAGE}\n`);
  process.exit(2);
}

function port(text, name) {
  if (text === undefined) return undefined;
  if (!/^\d+$/.test(text) || Number(text) > 65535) fail(`${name} must be a port number`);
  return Number(text);
}

let args;
try {
  ({ values: args } = parseArgs({
    options: {
      port: { type: 'string' },
      'worker-port': { type: 'string' },
      'admin-port': { type: 'string' },
      seed: { type: 'string' },
      admin: { type: 'boolean' },
      log: { type: 'boolean' },
      'data-dir': { type: 'string' },
      'throwaway-key': { type: 'boolean' },
      'stream-delay': { type: 'string' },
      'update-version': { type: 'string' },
      'update-key-seed': { type: 'string' },
      'envelope-labels': { type: 'string' },
      'release-dir': { type: 'string' },
      'print-pubkey': { type: 'boolean' },
      'write-pubkey': { type: 'string' },
      help: { type: 'boolean' },
    },
    strict: true,
  }));
} catch (e) {
  fail(e.message);
}
if (args.help) {
  process.stdout.write(`${USAGE}\n`);
  process.exit(0);
}

const updateKeySeedHex = args['update-key-seed'] || process.env.TESSEL_DEV_UPDATE_KEY_SEED || DEFAULTS.updateKeySeedHex;
if (args['print-pubkey'] || args['write-pubkey']) {
  const key = new MinisignKey(updateKeySeedHex);
  if (args['write-pubkey']) fs.writeFileSync(args['write-pubkey'], key.publicKeyFile());
  if (args['print-pubkey']) process.stdout.write(`${key.publicKeyBase64()}\n`);
  process.exit(0);
}

const servicePort = port(args.port, '--port') ?? DEFAULTS.servicePort;
let workerPort = port(args['worker-port'], '--worker-port');
if (workerPort === undefined) {
  if (args.port === undefined) workerPort = DEFAULTS.workerPort;
  else workerPort = servicePort === 0 ? 0 : servicePort + 1;
}
const streamDelayMs = args['stream-delay'] === undefined ? undefined : Number(args['stream-delay']);
if (streamDelayMs !== undefined && !(streamDelayMs >= 0)) fail('--stream-delay must be a number of milliseconds');

if (args['data-dir'] !== undefined && !args['data-dir']) fail('--data-dir must name a folder');
const signingKeyFile = args['throwaway-key'] ? undefined : path.join(path.resolve(args['data-dir'] || defaultDataDir()), KEY_FILE_NAME);
let envelopeLabels;
if (args['envelope-labels'] !== undefined) {
  const [offer, credential, safety, ...rest] = args['envelope-labels'].split(',');
  if (!offer || !credential || !safety || rest.length) fail('--envelope-labels takes three non-empty labels separated by commas');
  envelopeLabels = { offer, credential, safety };
}

let service;
try {
  service = await createDevService({
    servicePort,
    workerPort,
    adminPort: port(args['admin-port'], '--admin-port') ?? 0,
    admin: Boolean(args.admin),
    seed: args.seed ?? DEFAULTS.seed,
    log: Boolean(args.log),
    streamDelayMs,
    updateVersion: args['update-version'],
    updateKeySeedHex,
    envelopeLabels,
    releaseDir: args['release-dir'],
    signingKeyFile,
  });
} catch (e) {
  process.stderr.write(`devservice: cannot start: ${e.message}\n`);
  process.exit(1);
}

process.stdout.write(`${JSON.stringify(service.origins)}\n`);

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await service.close();
  process.exit(0);
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

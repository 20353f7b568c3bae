// Measures what the dmmedia scheme handler adds: a 5 MB body and 100 small range requests
// through `tessel-cli session` scheme lines, against the same requests made directly with
// curl, both against one loopback upstream that honours Range. Prints a table.
//
//   node bench/media.mjs [path/to/tessel-cli]
//
// The scheme column includes the session transport (Base64 and a JSON line of the whole
// body, which the web view does not pay) as well as the handler.
import http from 'node:http';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

const BIG = 5 * 1024 * 1024;
const SMALL = 100;
const SMALL_SIZE = 4096;
const BIG_ROUNDS = Number(process.env.BENCH_BIG_ROUNDS ?? 10);

const cli =
  process.argv[2] ??
  ['build/bench/src/cli/tessel-cli', 'build/demo/src/cli/tessel-cli', 'build/test/src/cli/tessel-cli'].find(existsSync);
if (!cli || !existsSync(cli)) {
  console.error('tessel-cli not found; build it first or pass its path');
  process.exit(2);
}

const body = Buffer.alloc(BIG);
for (let i = 0; i < BIG; i++) body[i] = (i * 7 + 3) & 0xff;

const server = http.createServer((req, res) => {
  const m = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? '');
  if (m) {
    const a = Number(m[1]);
    const b = Math.min(Number(m[2]), BIG - 1);
    res.writeHead(206, {
      'Content-Type': 'audio/mp4',
      'Content-Length': b - a + 1,
      'Content-Range': `bytes ${a}-${b}/${BIG}`,
    });
    res.end(body.subarray(a, b + 1));
  } else {
    res.writeHead(200, { 'Content-Type': 'audio/mp4', 'Content-Length': BIG });
    res.end(body);
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;
const mediaUrl = `${origin}/api/dm/messages/image?msg=voice`;

// ---- through the scheme -------------------------------------------------------------
const child = spawn(cli, ['session', '--service-origin', origin], {
  stdio: ['pipe', 'pipe', 'inherit'],
  env: { ...process.env, TESSEL_MEDIA_LOG: '0' },
});
const waiting = new Map();
// Answer lines can be megabytes long: split on newlines by hand (readline slows down badly
// after a few multi-megabyte lines).
let pending = [];
child.stdout.on('data', (chunk) => {
  let start = 0;
  for (let nl = chunk.indexOf(10); nl !== -1; nl = chunk.indexOf(10, start)) {
    pending.push(chunk.subarray(start, nl));
    const msg = JSON.parse(Buffer.concat(pending).toString());
    pending = [];
    start = nl + 1;
    const w = waiting.get(msg.id);
    if (w) {
      waiting.delete(msg.id);
      w(msg);
    }
  }
  if (start < chunk.length) pending.push(chunk.subarray(start));
});
let nextId = 1;
function send(obj) {
  const id = nextId++;
  const p = new Promise((r) => waiting.set(id, r));
  child.stdin.write(JSON.stringify({ ...obj, id }) + '\n');
  return p;
}
const scheme = (headers = {}) => send({ scheme: 'dmmedia', url: 'dmmedia://localhost/voice', headers });

await send({ cmd: 'dm_media_auth', args: { jwt: 'bench.jwt', workspaceId: 'bench-ws' } });
await scheme({ Range: 'bytes=0-0' });
// (warm-up above: process, pool, connection)

const viaScheme = { big: [], small: [], smallWall: 0, parallelWall: 0 };
for (let i = 0; i < BIG_ROUNDS; i++) {
  const t0 = performance.now();
  const a = await scheme();
  viaScheme.big.push(performance.now() - t0);
  if (a.status !== 200 || Buffer.from(a.bodyBase64, 'base64').length !== BIG) throw new Error('bad big answer');
}
let t0 = performance.now();
for (let i = 0; i < SMALL; i++) {
  const from = i * SMALL_SIZE;
  const t = performance.now();
  const a = await scheme({ Range: `bytes=${from}-${from + SMALL_SIZE - 1}` });
  viaScheme.small.push(performance.now() - t);
  if (a.status !== 206) throw new Error('bad range answer ' + a.status);
}
viaScheme.smallWall = performance.now() - t0;
t0 = performance.now();
await Promise.all(
  Array.from({ length: SMALL }, (_, i) => scheme({ Range: `bytes=${i * SMALL_SIZE}-${i * SMALL_SIZE + SMALL_SIZE - 1}` })),
);
viaScheme.parallelWall = performance.now() - t0;
child.stdin.end();
await new Promise((r) => child.on('exit', r));

// ---- directly with curl (one process, connection reused, per-transfer times) ------------
// Asynchronously: the upstream runs in this process and must keep answering.
async function curlTimes(args) {
  const { stdout } = await promisify(execFile)('curl', ['-s', ...args], { maxBuffer: 1 << 20 });
  return stdout.trim().split('\n').map((s) => Number(s) * 1000);
}
const w = ['-o', '/dev/null', '-w', '%{time_total}\\n'];
const bigArgs = [];
for (let i = 0; i < BIG_ROUNDS; i++) bigArgs.push(...(i ? ['--next'] : []), ...w, mediaUrl);
const direct = { big: await curlTimes(bigArgs) };
const smallArgs = [];
for (let i = 0; i < SMALL; i++) {
  const from = i * SMALL_SIZE;
  smallArgs.push(...(i ? ['--next'] : []), ...w, '-H', `Range: bytes=${from}-${from + SMALL_SIZE - 1}`, mediaUrl);
}
t0 = performance.now();
direct.small = await curlTimes(smallArgs);
direct.smallWall = performance.now() - t0;
server.close();

// ---- report -------------------------------------------------------------------------
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f = (x) => x.toFixed(2).padStart(9);
const mbps = (ms) => ((BIG / (1024 * 1024)) / (ms / 1000)).toFixed(1).padStart(7);
console.log(`dmmedia bench — tessel-cli: ${cli}`);
console.log('(scheme times include the session line round trip and Base64 of the body)\n');
console.log('                               scheme ms    curl ms   added ms   scheme MB/s  curl MB/s');
const bs = median(viaScheme.big), bd = median(direct.big);
console.log(`5 MB body, median of ${BIG_ROUNDS}        ${f(bs)}  ${f(bd)}  ${f(bs - bd)}       ${mbps(bs)}    ${mbps(bd)}`);
const ss = median(viaScheme.small), sd = median(direct.small);
console.log(`4 KB range, median of ${SMALL}      ${f(ss)}  ${f(sd)}  ${f(ss - sd)}`);
console.log(`${SMALL} ranges one after another    ${f(viaScheme.smallWall)}  ${f(direct.smallWall)}  ${f(viaScheme.smallWall - direct.smallWall)}   (wall, curl includes its start)`);
console.log(`${SMALL} ranges all at once          ${f(viaScheme.parallelWall)}`);

#!/usr/bin/env node
// Measures how long the demo service takes from process start to its JSON
// start line, and to the first answered request. Prints one line per run and
// the median.

import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));
const RUNS = Number(process.argv[2] || 5);

function once() {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(process.execPath, [MAIN, '--port', '0', '--throwaway-key'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', async (d) => {
      out += d;
      if (!out.includes('\n')) return;
      const ready = Number(process.hrtime.bigint() - t0) / 1e6;
      const { service } = JSON.parse(out.split('\n')[0]);
      await fetch(`${service}/api/auth/apple/start?check=1`);
      const answered = Number(process.hrtime.bigint() - t0) / 1e6;
      child.once('exit', () => resolve({ ready, answered }));
      child.kill('SIGTERM');
    });
    child.once('error', reject);
  });
}

// The bare start of a Node process, measured the same way, for comparison.
function bare() {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    spawn(process.execPath, ['-e', '0']).once('exit', () => resolve(Number(process.hrtime.bigint() - t0) / 1e6));
  });
}

const results = [];
for (let i = 0; i < RUNS; i += 1) {
  const r = await once();
  results.push(r);
  console.log(`run ${i + 1}: start line after ${r.ready.toFixed(0)} ms, first answer after ${r.answered.toFixed(0)} ms`);
}
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const bares = [];
for (let i = 0; i < RUNS; i += 1) bares.push(await bare());
console.log(`bare node start: median ${median(bares).toFixed(0)} ms`);
console.log(`median: start line ${median(results.map((r) => r.ready)).toFixed(0)} ms, first answer ${median(results.map((r) => r.answered)).toFixed(0)} ms`);

#!/usr/bin/env node
// Measures the page on the restore path (a session stored in the keychain) in Chromium, served by
// tessel-cli serve against the demo service: the time from browser launch to the first drawing
// of the main frame, and the page's script heap after an idle period with the channel open.
//
//   node bench/page-start.js [--runs N] [--idle-seconds S]
//
// Needs the test build (tessel-cli), Debian's chromium, dbus-run-session and gnome-keyring, and
// the npm packages of tests/web and tools/devservice (scripts/deps.sh).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Stack, CHROMIUM_ARGS, unavailable, until } from '../tests/web/e2e/harness.js';
import { chromium } from '../tests/web/node_modules/playwright-core/index.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : def;
};
const runs = opt('--runs', 5);
const idleSeconds = opt('--idle-seconds', 300);

const why = unavailable();
if (why) {
  console.error(`page-start: cannot run: ${why}`);
  process.exit(2);
}

const stack = new Stack();
await stack.start();
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-bench-'));
try {
  // Sign in once; the keychain (in serve) and local storage (in the profile) keep the session.
  let ctx = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, viewport: { width: 1040, height: 720 } });
  let page = ctx.pages()[0] ?? (await ctx.newPage());
  await page.goto(stack.serve.url);
  await page.click('#login-email');
  await page.fill('#login-email-field', 'demo@tessel.test');
  await page.fill('#login-pw-field', 'demo1234');
  await page.click('#login-submit');
  await page.waitForSelector('#app > .shell', { timeout: 15000 });
  await ctx.close();

  const times = [];
  const inPage = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.timeOrigin + performance.now();
    ctx = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, viewport: { width: 1040, height: 720 } });
    page = ctx.pages()[0] ?? (await ctx.newPage());
    await page.goto(stack.serve.url);
    const mark = await until(
      () => page.evaluate(() => {
        const m = performance.getEntriesByName('tessel:frame')[0];
        return m ? performance.timeOrigin + m.startTime : null;
      }),
      15000,
      'the frame',
    );
    times.push(mark - t0);
    inPage.push(await page.evaluate(() => performance.getEntriesByName('tessel:frame')[0].startTime));
    if (i < runs - 1) await ctx.close();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  inPage.sort((a, b) => a - b);
  console.log(`chromium restore: launch → main frame drawn: median ${median.toFixed(0)} ms over ${runs} runs (min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)}); of which navigation → frame: median ${inPage[Math.floor(inPage.length / 2)].toFixed(0)} ms`);

  // Idle with the channel open, then the script heap after a collection.
  await until(async () => (await stack.frames('register')).length > 0, 10000, 'the channel');
  await new Promise((r) => setTimeout(r, idleSeconds * 1000));
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const pings = (await stack.frames('ping')).length;
  console.log(`chromium idle ${idleSeconds} s with the channel open: script heap used ${(heap.usedSize / 1048576).toFixed(2)} MiB of ${(heap.totalSize / 1048576).toFixed(2)} MiB (${pings} pings seen by the worker)`);
  await ctx.close();
} finally {
  await stack.stop();
  fs.rmSync(profile, { recursive: true, force: true });
}

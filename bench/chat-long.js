#!/usr/bin/env node
// Long replies and long histories in Chromium, served by tessel-cli serve against the demo
// service, signed in as long@tessel.test (the demo's workspace with long histories):
//
//  - stream: the demo agent streams a 100 KB code listing ("/listing", 20-character pieces),
//    then 100 KB of prose on one single line ("/oneline"); prints the longest main-thread task
//    and the total main-thread time from the send until the whole reply is shown, how many tasks
//    took over 50 ms, and the long tasks the page itself saw (PerformanceObserver);
//  - open: opening the 5,000-message conversation and the 5,000-message direct thread for the
//    first time; prints the time from the click to the first paint of the open history, split
//    for the conversation into the click until the history frame arrived (request, service and
//    transfer), reading the frame (JSON) and the page's part from the frame to the first paint;
//    the longest task meanwhile, and the DOM node count of the page afterwards (after a garbage
//    collection) next to the element count of the message list.
//
// Main-thread figures come from a Chromium trace (every task of the page's main thread), so they
// count work (thread time), not waiting; the machine's load is printed with them.
//
//   node bench/chat-long.js [--runs N] [--stream-limit SECONDS] [--detail] [--profile] [--only WORD]
//
// --detail adds where the main thread's CPU time went, by the trace's event names (their own
// time), over each case and in its longest task; --profile the page's functions that took the
// most (V8's sampling profiler, which adds its own cost to the figures).
//
// A stream that has not ended within the limit (default 600 s) is reported as it stood then.
//
// Needs the test build (tessel-cli), Debian's chromium, dbus-run-session and gnome-keyring, and
// the npm packages of tests/web and tools/devservice (scripts/deps.sh).
import os from 'node:os';
import { Stack, signIn, unavailable } from '../tests/web/e2e/harness.js';

const argv = process.argv.slice(2);
const opt = (name, def) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) || def : def);
const runs = opt('--runs', 1);
const streamLimitMs = opt('--stream-limit', 600) * 1000;
const detail = argv.includes('--detail');
const profile = argv.includes('--profile');
/** Only the cases whose name contains this (--only WORD), say "one-line" or "open". */
const only = argv.includes('--only') ? argv[argv.indexOf('--only') + 1] ?? '' : '';
const wanted = (/** @type {string} */ name) => name.includes(only);
/** @type {string[]} */
const detailLines = [];

const why = unavailable();
if (why) {
  console.error(`chat-long: cannot run: ${why}`);
  process.exit(2);
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'];

/**
 * The complete events of the page's main thread in a trace, in start order.
 * @param {Buffer} buf
 */
function mainThreadEvents(buf) {
  const events = JSON.parse(buf.toString('utf8')).traceEvents ?? [];
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  return events.filter((e) => e.ph === 'X' && mains.has(`${e.pid}:${e.tid}`)).sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
}

/**
 * Tasks of the page's main thread: {start, dur, cpu} in milliseconds, and per task the CPU time
 * spent in each kind of event itself (its own time, without the events nested in it).
 * @param {any[]} events  from mainThreadEvents
 */
function mainThreadTasks(events) {
  const tasks = [];
  /** @type {{ e: any, end: number, own: number }[]} */
  const open = [];
  /** @type {Map<string, number> | null} */
  let kinds = null;
  const close = (top) => {
    if (kinds) kinds.set(top.e.name, (kinds.get(top.e.name) ?? 0) + Math.max(0, top.own) / 1000);
  };
  for (const e of events) {
    const cpu = e.tdur ?? e.dur ?? 0;
    while (open.length && open[open.length - 1].end <= e.ts) close(/** @type {any} */ (open.pop()));
    if (e.name === 'RunTask' && open.length === 0) {
      kinds = new Map();
      tasks.push({ start: e.ts / 1000, dur: (e.dur ?? 0) / 1000, cpu: cpu / 1000, kinds });
    } else if (!open.length) continue;
    if (open.length) open[open.length - 1].own -= cpu;
    open.push({ e, end: e.ts + (e.dur ?? 0), own: cpu });
  }
  while (open.length) close(/** @type {any} */ (open.pop()));
  return tasks;
}

/** The kinds of work that took the most of the tasks' CPU time, as "name ms" (--detail). */
function topKinds(tasks, n = 6) {
  const sum = new Map();
  for (const t of tasks) for (const [k, v] of t.kinds) sum.set(k, (sum.get(k) ?? 0) + v);
  return [...sum].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
}

/**
 * With --profile, starts V8's sampling profiler on the page; the answer stops it and adds the
 * functions with the most samples of their own to the detail lines.
 * @param {import('playwright-core').Page} page
 */
async function profiled(page) {
  if (!profile) return async () => {};
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 250 });
  await cdp.send('Profiler.start');
  return async () => {
    const { profile: p } = await cdp.send('Profiler.stop');
    await cdp.detach();
    const byId = new Map(p.nodes.map((n) => [n.id, n]));
    const own = new Map();
    (p.samples ?? []).forEach((id, i) => {
      const f = byId.get(id)?.callFrame;
      if (!f) return;
      const name = `${f.functionName || '(anonymous)'} ${f.url.replace(/^.*\/(?=[^/]+\/[^/]+$)/, '')}:${f.lineNumber + 1}`;
      own.set(name, (own.get(name) ?? 0) + (p.timeDeltas?.[i] ?? 0) / 1000);
    });
    const top = [...own].sort((a, b) => b[1] - a[1]).slice(0, 14);
    detailLines.push(`  JS samples, own ms: ${top.map(([k, v]) => `${k} ${v.toFixed(0)}`).join('; ')}`);
  };
}

/** What a case's trace shows: its figures, and with --detail where the time went. */
function traced(buf) {
  const tasks = mainThreadTasks(mainThreadEvents(buf));
  if (detail) {
    const longest = tasks.reduce((a, t) => (t.cpu > (a?.cpu ?? -1) ? t : a), null);
    detailLines.push(`  all tasks: ${topKinds(tasks)}`);
    if (longest) detailLines.push(`  longest task (${longest.cpu.toFixed(1)} ms CPU): ${topKinds([longest])}`);
  }
  return taskFigures(tasks);
}

// On a busy machine a task's wall time includes waiting for a core: its thread (CPU) time is
// the work; both are printed, "longest" and "over 50 ms" by CPU time.
function taskFigures(tasks) {
  let longest = 0;
  let longestWall = 0;
  let total = 0;
  let over50 = 0;
  for (const t of tasks) {
    longest = Math.max(longest, t.cpu);
    longestWall = Math.max(longestWall, t.dur);
    total += t.cpu;
    if (t.cpu > 50) over50++;
  }
  return { longest, longestWall, total, over50, count: tasks.length };
}

/** The columns of a result row. */
const figures = (f) => ({ 'longest task ms (CPU / wall)': `${f.longest.toFixed(1)} / ${f.longestWall.toFixed(0)}`, 'main thread CPU ms': f.total.toFixed(0), 'tasks > 50 ms CPU': f.over50 });

async function nodeCounts(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { nodes } = await cdp.send('Memory.getDOMCounters');
  await cdp.detach();
  return nodes;
}

/**
 * Clicks `row` and measures until the first message of `list` is painted: the time, the tasks
 * meanwhile, and the page's node count after it.
 */
async function openHistory(page, what, row, list, item, note) {
  const stopProfile = await profiled(page);
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  // The history frame is seen where the page reads it: the first JSON text naming it.
  const times = await page.evaluate(([rowSel, itemSel]) => new Promise((resolve) => {
    const parse = JSON.parse;
    const seen = { frame: -1, parsed: -1 };
    JSON.parse = function timed(text, ...rest) {
      if (seen.frame < 0 && typeof text === 'string' && text.includes('"convo_history"')) {
        seen.frame = performance.now();
        const out = parse.call(JSON, text, ...rest);
        seen.parsed = performance.now();
        return out;
      }
      return parse.call(JSON, text, ...rest);
    };
    const t0 = performance.now();
    /** @type {HTMLElement} */ (document.querySelector(rowSel)).click();
    const check = () => {
      if (document.querySelector(itemSel)) {
        requestAnimationFrame(() => setTimeout(() => {
          JSON.parse = parse;
          resolve({ paint: performance.now() - t0, frame: seen.frame - t0, parsed: seen.parsed - seen.frame, page: performance.now() - seen.frame, saw: seen.frame >= 0 });
        }));
      } else requestAnimationFrame(check);
    };
    check();
  }), [row, `${list} ${item}`]);
  const paint = times.paint;
  if (times.saw) note = `click → frame ${times.frame.toFixed(0)} ms, JSON ${times.parsed.toFixed(0)} ms, frame → first paint ${times.page.toFixed(0)} ms; ${note}`;
  detailLines.push(`open ${what}:`);
  await stopProfile();
  const f = traced(await browser.stopTracing());
  const elements = await page.evaluate((sel) => document.querySelectorAll(`${sel} *`).length, list);
  return { case: `open ${what}`, ...figures(f), 'first paint ms': paint.toFixed(0), 'DOM nodes': await nodeCounts(page), note: `${elements} elements in the list${note ? `; ${note}` : ''}` };
}

const stack = new Stack();
await stack.start();
const browser = /** @type {import('playwright-core').Browser} */ (stack.browser);
const results = [];
try {
  for (let run = 0; run < runs; run++) {
    // ---- stream ----
    for (const [what, ask] of [['100 KB code listing', '/listing 전체 파일을 보여 줘'], ['100 KB one-line reply', '/oneline 한 줄로 길게 답해 줘']]) {
      if (!wanted(`stream ${what}`)) continue;
      const { context, page } = await stack.openSignedIn('long@tessel.test', 'long1234');
      await page.click('#newchat');
      await page.fill('#inp', ask);
      await page.evaluate(() => {
        /** @type {any} */ (window).longTasks = [];
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) /** @type {any} */ (window).longTasks.push(e.duration);
        }).observe({ type: 'longtask' });
      });
      const stopProfile = await profiled(page);
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
      const t0 = Date.now();
      await page.click('#send');
      const ended = await page.waitForFunction(() => {
        const bodies = document.querySelectorAll('#msgs .msg.bot');
        const last = bodies[bodies.length - 1];
        return !!last && last.textContent.includes('끝까지 확인해 주세요.');
      }, null, { timeout: streamLimitMs, polling: 200 }).then(() => true, () => false);
      const wall = Date.now() - t0;
      detailLines.push(`stream ${what}:`);
      await stopProfile();
      const f = traced(await browser.stopTracing());
      const chars = await page.evaluate(() => document.querySelector('#msgs .msg.bot:last-child')?.textContent.length ?? 0);
      const long = await page.evaluate(() => /** @type {number[]} */ (/** @type {any} */ (window).longTasks));
      const seen = long.length ? `; page saw ${long.length} long task(s), longest ${Math.max(...long).toFixed(0)} ms` : '; page saw no long task';
      results.push({ case: `stream ${what}`, ...figures(f), 'first paint ms': '-', 'DOM nodes': '-', note: `${chars} chars shown after ${(wall / 1000).toFixed(1)} s${ended ? '' : ' (not finished: stopped at the limit)'}${seen}` });
      await context.close();
    }
    // ---- open the long conversation and the long thread ----
    if (wanted('open 5,000-message conversation')) {
      const { context, page } = await stack.openSignedIn('long@tessel.test', 'long1234');
      await page.waitForSelector('.convo-row[data-id="c_long"]');
      const nodesBefore = await nodeCounts(page);
      results.push(await openHistory(page, '5,000-message conversation', '.convo-row[data-id="c_long"]', '#msgs', '.msg', `${nodesBefore} nodes before`));
      await page.click('#dmbtn');
      await page.waitForSelector('.dm-row[data-id="t_long"]');
      results.push(await openHistory(page, '5,000-message DM thread', '.dm-row[data-id="t_long"]', '#dmmsgs', '.dm-msg', ''));
      await context.close();
    }
  }
} finally {
  await stack.stop();
}
console.log(`chromium on tessel-cli serve + demo service, ${runs} run(s), load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
console.table(results);
if (detail || profile) console.log(`CPU ms by trace event (own time):\n${detailLines.join('\n')}`);

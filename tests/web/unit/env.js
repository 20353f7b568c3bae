// A DOM for unit tests of the page's modules: a jsdom window whose globals the modules use, and a
// fake shell bridge whose answers each test sets. Import this before any page module.
import { JSDOM } from 'jsdom';

const dom = new JSDOM('<!doctype html><html lang="ko"><body><div id="app"></div></body></html>', {
  url: 'http://127.0.0.1/',
  pretendToBeVisual: true,
});
const w = dom.window;
for (const name of [
  'window', 'document', 'localStorage', 'HTMLElement', 'HTMLInputElement', 'HTMLButtonElement',
  'HTMLTextAreaElement', 'Node', 'KeyboardEvent', 'MouseEvent', 'Event', 'requestAnimationFrame',
  'cancelAnimationFrame', 'getComputedStyle',
]) {
  Object.defineProperty(globalThis, name, { value: w[name], configurable: true, writable: true });
}
if (!('navigator' in globalThis)) {
  Object.defineProperty(globalThis, 'navigator', { value: w.navigator, configurable: true });
}
w.alert = (msg) => alerts.push(String(msg));

/** Messages given to window.alert. */
export const alerts = [];

/**
 * The fake shell: `answers[cmd]` is a value, or a function of the arguments returning a value or
 * a promise; a function that throws (or a rejected promise) is the command's failure.
 */
export const bridge = {
  /** @type {Record<string, any>} */
  answers: {},
  /** @type {Array<{cmd: string, args: any}>} */
  calls: [],
  reset() {
    this.answers = {};
    this.calls = [];
  },
  /** @param {string} cmd */
  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  },
};

// Answers travel as envelopes ({ok, value} or {ok: false, error}) and never reject, as the
// shell's bootstrap sends them.
globalThis.tesselShell = {
  config: { serviceOrigin: 'http://127.0.0.1:9', workerOrigin: 'ws://127.0.0.1:10' },
  app: { name: 'TESSEL', version: '0.1.73' },
  async setTitle(t) {
    titles.push(t);
    return { ok: true, value: null };
  },
  async showWindow() {
    return { ok: true, value: null };
  },
  async invoke(cmd, args) {
    bridge.calls.push({ cmd, args });
    if (!(cmd in bridge.answers)) return { ok: false, error: `Command ${cmd} not found` };
    const a = bridge.answers[cmd];
    try {
      return { ok: true, value: typeof a === 'function' ? await a(args) : a };
    } catch (err) {
      return { ok: false, error: String(err) };
    }
  },
};

/** Window titles the page set. */
export const titles = [];

/** Lets queued promise callbacks run (a few turns of the event loop; immune to mocked timers). */
export async function flush(turns = 5) {
  for (let i = 0; i < turns; i++) await new Promise((r) => setImmediate(r));
}

/**
 * Polls until fn answers truthy, for steps that take a few turns (HTTP round trips); immune to
 * mocked timers. @template T @param {() => T} fn @param {string} [what] @param {number} [ms]
 */
export async function until(fn, what = 'condition', ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setImmediate(r));
  }
}

export { dom };

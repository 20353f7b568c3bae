// Real parts for the page's end-to-end tests: the demo service (service, worker and its control
// surface on free ports), `tessel-cli serve` inside a private D-Bus session with an unlocked
// gnome-keyring (so the session store uses the real secret store), and Debian's chromium.
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
export const cli = process.env.TESSEL_CLI ?? path.join(root, 'build/test/src/cli/tessel-cli');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Why the suite cannot run here, or null. */
export function unavailable() {
  if (!fs.existsSync(cli)) return `no tessel-cli at ${cli} (build the test preset)`;
  const probe = spawnSync(cli, ['serve'], { encoding: 'utf8', timeout: 10000 });
  if (/not available in this build/.test(`${probe.stderr}${probe.stdout}`)) return 'tessel-cli has no serve command in this build';
  for (const tool of ['dbus-run-session', 'gnome-keyring-daemon']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `${tool} is missing`;
  }
  return chromiumMissing();
}

/** The browser the end-to-end tests drive (Debian's chromium unless TESSEL_CHROMIUM names another). */
export const chromiumPath = process.env.TESSEL_CHROMIUM || '/usr/bin/chromium';

/**
 * Registers what stands for a suite (or test) that cannot run for `reason` (null: it can) and
 * answers the reason, or false. Outside CI that is one skipped test named after the suite with the
 * reason (so the totals show it, once); under CI=true a missing tool is never a quiet skip: that
 * test fails with the reason instead. A suite that cannot run must then register nothing else (a
 * skipped `describe` counts as no test at all): `suiteUnless` does both.
 * @param {string} name @param {string|null} reason @returns {string|false}
 */
export function skipUnless(name, reason) {
  if (!reason) return false;
  console.log(`# ${name} skipped: ${reason}`);
  if (process.env.CI === 'true') {
    test(`${name} can run here`, () => assert.fail(`${reason} (under CI=true a suite may not skip)`));
  } else {
    test(`${name} can run here`, { skip: reason }, () => {});
  }
  return reason;
}

/**
 * `describe(name, body)` where the suite can run (`reason` null); else only `skipUnless`'s one
 * named skip (or, under CI=true, its failure).
 * @param {string} name @param {string|null} reason @param {() => void} body
 */
export function suiteUnless(name, reason, body) {
  if (skipUnless(name, reason)) return;
  describe(name, body);
}

/** Why Chromium cannot be driven here, or null. */
export function chromiumMissing() {
  return fs.existsSync(chromiumPath) ? null : `no ${chromiumPath}`;
}

/** Why the account commands cannot run here (not in this build), or null. */
export function accountCommandsMissing() {
  const probe = spawnSync(cli, ['invoke', 'get_worker_token', '{}'], { encoding: 'utf8', timeout: 10000 });
  return /Command get_worker_token not found/.test(probe.stdout) ? 'the account commands are not in this build' : null;
}

/**
 * Starts a child whose first stdout line is JSON; answers the parsed line and the child.
 * @param {string} cmd @param {string[]} args @param {object} [opts]
 */
function startJsonLine(cmd, args, opts = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true, ...opts });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    const onExit = (code) => reject(new Error(`${path.basename(cmd)} ended early (${code}): ${err}`));
    child.on('exit', onExit);
    createInterface({ input: child.stdout }).once('line', (line) => {
      child.off('exit', onExit);
      try {
        resolve({ child, info: JSON.parse(line) });
      } catch (e) {
        reject(e);
      }
    });
  });
}

/** Ends a child and everything it started (its own process group). */
function stopGroup(child) {
  if (!child || child.exitCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    /* already gone */
  }
}

export class Stack {
  /**
   * @param {{env?: Record<string, string>, args?: (demo: any) => string[]}} [opts] `env`: more
   *   environment for tessel-cli serve; `args`: more options for it, from the demo's origins
   */
  constructor(opts = {}) {
    this.extraEnv = opts.env ?? {};
    this.extraArgs = opts.args ?? (() => []);
  }

  /** @type {any} */ demo = null;
  /** @type {any} */ serve = null;
  /** @type {import('playwright-core').Browser|null} */ browser = null;
  home = '';

  async start() {
    const d = await startJsonLine(process.execPath, [path.join(root, 'tools/devservice/src/main.js'), '--port', '0', '--admin', '--throwaway-key']);
    this.demoChild = d.child;
    this.demo = d.info;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-e2e-'));
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, 'data'),
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      XDG_CACHE_HOME: path.join(this.home, 'cache'),
      XDG_RUNTIME_DIR: this.home,
      ...this.extraEnv,
    };
    const worker = this.demo.worker;
    const extra = [this.demo.service, this.demo.workerHttp, worker].join(' ');
    const inner =
      'printf %s e2e-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || { echo "the keyring did not come up (gnome-keyring-daemon --unlock failed)" >&2; exit 1; }; exec "$0" "$@"';
    const s = await startJsonLine(
      'dbus-run-session',
      ['--', 'sh', '-c', inner, cli, 'serve', '--service-origin', this.demo.service, '--worker-origin', worker,
        '--extra-connect-src', extra, '--config-dir', path.join(this.home, 'config'), ...this.extraArgs(this.demo), '--port', '0'],
      { env },
    );
    this.serveChild = s.child;
    this.serve = s.info;
    this.browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: CHROMIUM_ARGS });
  }

  async stop() {
    await this.browser?.close().catch(() => {});
    stopGroup(this.serveChild);
    stopGroup(this.demoChild);
    if (this.home) fs.rmSync(this.home, { recursive: true, force: true });
  }

  /** The demo service's control surface. @param {string} p @param {any} [body] @param {string} [method] */
  async admin(p, body, method) {
    const res = await fetch(`${this.demo.admin}${p}`, {
      method: method ?? (body === undefined ? 'GET' : 'POST'),
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  }

  /** Worker frames of a type received after `since`. */
  async frames(type, since = 0) {
    return (await this.admin(`/frames?type=${encodeURIComponent(type)}&since=${since}`)).frames;
  }

  async lastFrameSeq() {
    const all = (await this.admin('/frames')).frames;
    return all.length ? all[all.length - 1].seq : 0;
  }

  /** A fresh browser context (its own local storage) with a page on the served app. */
  async open() {
    const context = await this.browser.newContext({ viewport: { width: 1040, height: 720 }, locale: 'ko-KR' });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(this.serve.url);
    return { context, page, errors };
  }

  /** A fresh page signed in with e-mail and password, once the main frame is drawn. */
  async openSignedIn(email = 'demo@tessel.test', password = 'demo1234') {
    const opened = await this.open();
    await signIn(opened.page, email, password);
    return opened;
  }
}

/**
 * Signs in with e-mail and password on the login screen and waits for the frame.
 * @param {import('playwright-core').Page} page
 */
export async function signIn(page, email = 'demo@tessel.test', password = 'demo1234') {
  await page.waitForSelector('.login-card');
  await page.click('#login-email');
  await page.fill('#login-email-field', email);
  await page.fill('#login-pw-field', password);
  await page.click('#login-submit');
  await page.waitForSelector('#app > .shell', { timeout: 10000 });
}

/** Polls until fn answers truthy. */
export async function until(fn, ms = 8000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Serious and critical accessibility findings of axe-core on the page as it stands. */
export async function axeFindings(page) {
  // Colours are judged once transitions have ended: an element fading in or out (a toast, say)
  // is drawn with part of its opacity and would be reported for that moment's contrast.
  await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'), null, { timeout: 5000 });
  const source = fs.readFileSync(path.join(here, '../node_modules/axe-core/axe.min.js'), 'utf8');
  // The page's policy allows no foreign script; the test injects axe through the devtools protocol.
  await page.evaluate(source);
  const result = await page.evaluate(async () => {
    const r = await globalThis.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 3) }));
  });
  return result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

/**
 * @typedef {{stack: Stack, page: import('playwright-core').Page, context: import('playwright-core').BrowserContext,
 *            errors: string[]}} SignedIn
 */

/**
 * A suite on a page signed in (as the demo user unless `account` names another): skipped with a note where the stack or the account
 * commands are missing; the stack starts before its tests and stops after them. `body` gets the
 * holder whose page, context and page errors are set once its own `before` hooks run.
 * @param {string} name @param {(s: SignedIn) => void} body
 */
export function signedInSuite(name, body, account = { email: 'demo@tessel.test', password: 'demo1234' }) {
  suiteUnless(name, unavailable() ?? accountCommandsMissing(), () => {
    const s = /** @type {SignedIn} */ ({ stack: new Stack(), errors: [] });
    before(async () => {
      await s.stack.start();
      Object.assign(s, await s.stack.openSignedIn(account.email, account.password));
    });
    after(async () => {
      await s.context?.close();
      await s.stack.stop();
    });
    body(s);
  });
}

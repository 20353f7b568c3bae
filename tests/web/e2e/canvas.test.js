// The chart canvas controllers in Debian's chromium with a real mouse: a fixture page (served
// with the page's own files from a loopback server) mounts both controllers on a few nodes and
// edges. Wheel zoom eases around the pointer, the canvas pans under a drag, a node drag saves its
// place, a connection is drawn between two nodes, and buttons inside the viewport still work.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, chromiumMissing, chromiumPath, root, suiteUnless, until } from './harness.js';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css' };
const SERVED = ['web', 'tests/web/e2e', 'tests/web/org'].map((d) => path.join(root, d) + path.sep);

/** The page's files and the fixture's, by their paths in the repository; nothing else. */
function serve(req, res) {
  const file = path.join(root, path.normalize(new URL(req.url ?? '/', 'http://127.0.0.1').pathname));
  if (!SERVED.some((d) => file.startsWith(d)) || !fs.existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
}

suiteUnless('canvas controls in chromium', chromiumMissing(), () => {
  /** @type {http.Server} */ let server;
  /** @type {import('playwright-core').Browser} */ let browser;
  /** @type {import('playwright-core').Page} */ let page;
  let origin = '';

  before(async () => {
    server = http.createServer(serve);
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    origin = `http://127.0.0.1:${/** @type {any} */ (server.address()).port}`;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: CHROMIUM_ARGS });
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });
  beforeEach(async () => {
    await page?.context().close();
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${origin}/tests/web/e2e/canvas-fixture.html`);
    await page.waitForFunction(() => window.ready === true);
    assert.deepEqual(errors, []);
  });

  const calls = (name) => page.evaluate((n) => window.calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
  const transform = () => page.evaluate(() => window.pz.getTransform());
  const box = async (sel) => /** @type {{x: number, y: number, width: number, height: number}} */ (await page.locator(sel).boundingBox());
  const centre = async (sel) => {
    const b = await box(sel);
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  /** A real drag in small steps. */
  async function drag([x0, y0], [x1, y1], steps = 12) {
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move(x1, y1, { steps });
    await page.mouse.up();
  }

  test('wheel zoom eases around the pointer and settles on its target', async () => {
    const pointer = [700, 480]; // over empty canvas
    await page.mouse.move(...pointer);
    const under = await page.evaluate(([x, y]) => window.pz.clientToCanvas(x, y), pointer);
    await page.evaluate(() => {
      window.deltas = [];
      document.getElementById('vp').addEventListener('wheel', (e) => window.deltas.push([e.deltaY, e.deltaMode]));
      window.transforms.length = 0;
    });
    await page.mouse.wheel(0, -100);
    const [[deltaY, mode]] = await until(() => page.evaluate(() => window.deltas.length && window.deltas), 4000, 'the wheel event');
    assert.equal(mode, 0);
    const target = Math.exp(-0.006 * deltaY);
    await until(async () => (await transform()).scale === target, 4000, 'the easing to settle');
    const steps = await page.evaluate(() => window.transforms);
    assert.ok(steps.length > 5, `eased over ${steps.length} frames`);
    for (const t of steps) {
      // the canvas point first under the pointer stays there in every frame
      const cx = (pointer[0] - 60 - t.x) / t.scale;
      const cy = (pointer[1] - 40 - t.y) / t.scale;
      assert.ok(Math.abs(cx - under.x) < 1e-6 && Math.abs(cy - under.y) < 1e-6, `frame at scale ${t.scale}`);
    }
    // What is drawn agrees: node c (canvas 500, 200, 180 wide) sits where the transform puts it.
    const t = await transform();
    const c = await box('#c');
    assert.ok(Math.abs(c.x - (60 + t.x + 500 * t.scale)) < 0.6 && Math.abs(c.width - 180 * t.scale) < 0.6, JSON.stringify(c));
    assert.deepEqual(await page.evaluate(() => window.calls), []);
  });

  test('a drag on empty canvas pans it and selects nothing; the next click selects', async () => {
    const start = [640, 520];
    const before = await box('#a');
    await page.mouse.move(...start);
    await page.mouse.down();
    await page.mouse.move(start[0] - 60, start[1] - 30, { steps: 6 });
    assert.equal(await page.evaluate(() => document.getElementById('vp').classList.contains('is-panning')), true);
    await page.mouse.move(start[0] - 120, start[1] - 70, { steps: 6 });
    await page.mouse.up();
    assert.deepEqual(await transform(), { x: -120, y: -70, scale: 1 });
    const after = await box('#a');
    assert.deepEqual([after.x - before.x, after.y - before.y], [-120, -70]);
    assert.equal(await page.evaluate(() => document.getElementById('vp').classList.contains('is-panning')), false);
    assert.deepEqual(await calls('onSelect'), [], 'the click ending the pan is swallowed');
    await page.mouse.click(...(await centre('#b')));
    assert.deepEqual(await calls('onSelect'), [['b']]);
  });

  test('a node drag moves the node and saves its place; a small press selects and the talk button talks', async () => {
    const [x, y] = await centre('#c');
    await drag([x, y], [x + 73, y + 41]);
    assert.deepEqual(await calls('onPositionSave'), [['c', 573, 241]]);
    assert.deepEqual((await calls('onNodeMove')).at(-1), ['c', 573, 241]);
    assert.deepEqual(await calls('onSelect'), []);
    const b = await box('#c');
    assert.deepEqual([b.x, b.y], [60 + 573, 40 + 241]);
    const [bx, by] = await centre('#b');
    await drag([bx, by], [bx + 3, by], 3);
    assert.deepEqual(await calls('onSelect'), [['b']]);
    assert.deepEqual(await calls('onPositionSave'), [['c', 573, 241]]);
    await page.click('#b [data-talk]');
    assert.deepEqual(await calls('onTalkToDept'), [['b', 'Beta']]);
  });

  test('a connection drawn from a bottom handle to another node', async () => {
    const from = await centre('#c [data-handle="bottom"]');
    const to = await centre('#b');
    await page.mouse.move(...from);
    await page.mouse.down();
    await page.mouse.move(to[0], to[1], { steps: 10 });
    const during = await page.evaluate(() => ({
      ghost: !!document.querySelector('#cv svg.dept-connect-ghost path')?.getAttribute('d'),
      target: [...document.querySelectorAll('.connect-target')].map((n) => n.id),
    }));
    assert.deepEqual(during, { ghost: true, target: ['b'] });
    await page.mouse.up();
    assert.deepEqual(await calls('onConnect'), [['b', 'c']]);
    assert.equal(await page.locator('.dept-connect-ghost, .connect-target').count(), 0);
    assert.deepEqual(await calls('onSelect'), []);
    // onto its own child: refused
    await drag(await centre('#a [data-handle="bottom"]'), await centre('#b'));
    assert.deepEqual(await calls('onConnect'), [['b', 'c']]);
    // a double-click on a top handle detaches that node, once
    await page.mouse.dblclick(...(await centre('#b [data-handle="top"]')));
    assert.deepEqual(await calls('onDetach'), [['b']]);
  });

  test('buttons inside the viewport and the background menu work with a real mouse', async () => {
    await page.evaluate(() => window.ui.renderEmptyCta(true, () => window.calls.push(['cta']), { title: 'Nothing yet', btn: 'Start' }));
    await page.click('.dept-empty-cta button');
    assert.deepEqual(await calls('cta'), [[]]);
    await page.mouse.click(700, 500, { button: 'right' });
    const menu = page.locator('body > .dept-menu');
    assert.equal(await menu.textContent(), 'AI department setup');
    await page.click('.dept-menu button');
    assert.deepEqual(await calls('onOpenAiSetup'), [[]]);
    assert.equal(await page.locator('.dept-menu').count(), 0);
  });
});

// The pan and zoom controller in jsdom: zoom math about a point, limits, wheel units and easing,
// fit, drag-to-pan with its threshold and the swallowed click, and a destroy that leaves nothing.
import { VIEW, frames, mountChart, gesture, installHitTest, clientOf, pointerEvent } from './canvas-fixture.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPanZoom } from '../../../web/org/pan-zoom.js';

/** A client point over empty canvas. */
const EMPTY = [VIEW.left + 600, VIEW.top + 500];
const near = (a, b, what, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} is not ${b}`);

/** @type {ReturnType<typeof createPanZoom> | null} */
let current = null;

function setup(opts = {}) {
  current?.destroy();
  const { viewport, canvas } = mountChart([['a', 100, 100]], []);
  const seen = [];
  const pz = createPanZoom(viewport, canvas, { onTransform: (t) => seen.push(t), ...opts });
  current = pz;
  installHitTest(pz.clientToCanvas);
  return { viewport, canvas, pz, seen };
}

function wheel(viewport, x, y, deltaY, deltaMode = 0) {
  const e = new window.WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: x, clientY: y, deltaY, deltaMode });
  viewport.dispatchEvent(e);
  return e;
}

test('zoom about a point', async (t) => {
  await t.test('the buttons zoom by 1.2 about the centre, which stays in place, within the limits', () => {
    const { pz, canvas, seen } = setup();
    const centre = [VIEW.left + VIEW.width / 2, VIEW.top + VIEW.height / 2];
    const under = pz.clientToCanvas(...centre);
    pz.zoomIn();
    near(pz.getTransform().scale, 1.2, 'scale');
    const after = pz.clientToCanvas(...centre);
    near(after.x, under.x, 'x');
    near(after.y, under.y, 'y');
    assert.deepEqual(seen.at(-1), pz.getTransform());
    const { x, y, scale } = pz.getTransform();
    assert.equal(canvas.style.transform, `translate(${x}px, ${y}px) scale(${scale})`);
    for (let i = 0; i < 10; i++) pz.zoomIn();
    assert.equal(pz.getTransform().scale, 2);
    for (let i = 0; i < 20; i++) pz.zoomOut();
    assert.equal(pz.getTransform().scale, 0.5);
    const still = pz.clientToCanvas(...centre);
    near(still.x, under.x, 'x at the limit');
    near(still.y, under.y, 'y at the limit');
  });

  await t.test('clientToCanvas undoes translation and scale', () => {
    const { pz } = setup({ minZoom: 0.25, maxZoom: 4 });
    pz.fit(1440, 1040); // scale 0.5, x = (800 - 720) / 2, y = (600 - 520) / 2
    assert.deepEqual(pz.getTransform(), { x: 40, y: 40, scale: 0.5 });
    for (const [cx, cy, want] of [
      [100, 50, { x: -80, y: -80 }],
      [300, 190, { x: 320, y: 200 }],
      [900, 650, { x: 1520, y: 1120 }],
    ]) {
      assert.deepEqual(pz.clientToCanvas(cx, cy), want);
    }
  });

  await t.test('fit centres the drawing with 40 px all round, clamped, and resets when there is nothing to fit', () => {
    const { pz } = setup();
    for (const [w, h, want] of [
      [400, 260, { scale: 1.8, x: 40, y: 66 }], // width-bound: (800 - 80) / 400
      [200, 1040, { scale: 0.5, x: 350, y: 40 }], // height-bound: (600 - 80) / 1040
      [4000, 100, { scale: 0.5, x: -600, y: 275 }], // clamped, still centred
      [100, 100, { scale: 2, x: 300, y: 200 }],
    ]) {
      pz.fit(w, h);
      const got = pz.getTransform();
      near(got.scale, want.scale, `${w}×${h} scale`);
      near(got.x, want.x, `${w}×${h} x`);
      near(got.y, want.y, `${w}×${h} y`);
    }
    for (const [w, h] of [[0, 0], [0, 300], [300, -1], [NaN, 10]]) {
      pz.fit(400, 260);
      pz.fit(w, h);
      assert.deepEqual(pz.getTransform(), { x: 0, y: 0, scale: 1 }, `${w}×${h}`);
    }
  });

  await t.test('a viewport without size fits by resetting', () => {
    const { pz, viewport } = setup();
    pz.zoomIn();
    viewport.getBoundingClientRect = () => /** @type {DOMRect} */ ({ left: 0, top: 0, width: 0, height: 0, right: 0, bottom: 0 });
    pz.fit(400, 300);
    assert.deepEqual(pz.getTransform(), { x: 0, y: 0, scale: 1 });
  });
});

test('wheel zoom', async (t) => {
  await t.test('units of pixels, lines and pages', () => {
    for (const [deltaY, mode, factor] of [
      [-100, 0, Math.exp(0.6)],
      [3, 1, Math.exp(-0.006 * 48)],
      [0.1, 2, Math.exp(-0.006 * 60)], // a page is the viewport's 600 px
    ]) {
      const { pz, viewport } = setup();
      const e = wheel(viewport, 300, 200, deltaY, mode);
      assert.ok(e.defaultPrevented, 'the page does not scroll');
      frames.settle();
      near(pz.getTransform().scale, factor, `delta ${deltaY} in mode ${mode}`, 1e-12);
    }
  });

  await t.test('easing keeps the canvas point under the pointer and settles exactly on the target', () => {
    const { pz, viewport, seen } = setup();
    pz.fit(1000, 700); // some translation to start from
    const pointer = [420, 333];
    const under = pz.clientToCanvas(...pointer);
    const from = pz.getTransform().scale;
    wheel(viewport, ...pointer, -60);
    wheel(viewport, ...pointer, -60); // a second notch raises the same target
    const target = Math.min(2, from * Math.exp(0.72));
    const scales = [];
    seen.length = 0;
    while (frames.pending) {
      frames.step();
      const now = pz.clientToCanvas(...pointer);
      near(now.x, under.x, 'x while easing', 1e-9);
      near(now.y, under.y, 'y while easing', 1e-9);
      scales.push(pz.getTransform().scale);
    }
    near(scales[0], from + (target - from) * 0.25, 'the first frame moves a quarter of the way');
    assert.ok(scales.length > 5, 'it eases over several frames');
    near(scales.at(-1), target, 'the last frame', 1e-12);
    assert.equal(seen.length, scales.length, 'every frame reports the transform');
  });

  await t.test('a turn past the limits stops at 2 and at 0.5', () => {
    const { pz, viewport } = setup();
    wheel(viewport, 300, 300, -5000);
    frames.settle();
    assert.equal(pz.getTransform().scale, 2);
    wheel(viewport, 300, 300, -100);
    assert.equal(frames.pending, 0, 'nothing to ease at the limit');
    wheel(viewport, 300, 300, 20, 2);
    frames.settle();
    assert.equal(pz.getTransform().scale, 0.5);
  });

  await t.test('a button zoom during easing stops the easing', () => {
    const { pz, viewport } = setup();
    wheel(viewport, 300, 300, -100);
    frames.step();
    pz.zoomOut();
    const after = pz.getTransform();
    frames.settle();
    assert.deepEqual(pz.getTransform(), after);
  });
});

test('drag to pan', async (t) => {
  const empty = EMPTY;

  await t.test('3 px moves nothing; from 4 px the canvas follows the pointer, captured, with is-panning', () => {
    const { pz, viewport } = setup();
    const [x, y] = empty;
    const classes = [];
    viewport.addEventListener('pointermove', () => classes.push([viewport.classList.contains('is-panning'), viewport.hasPointerCapture(1)]));
    gesture([[x, y], [x + 3, y], [x + 4, y], [x + 30, y - 20]], { noClick: true });
    assert.deepEqual(classes, [[false, false], [true, true], [true, true]]);
    assert.deepEqual(pz.getTransform(), { x: 30, y: -20, scale: 1 });
    assert.equal(viewport.classList.contains('is-panning'), false);
    assert.equal(viewport.hasPointerCapture(1), false, 'released');
  });

  await t.test('no pan from a node or with another button', () => {
    const { pz, canvas } = setup();
    const node = canvas.querySelector('[data-dept="a"]');
    const [nx, ny] = clientOf(pz.getTransform(), 150, 120);
    gesture([[nx, ny], [nx + 50, ny + 50]], { on: node, noClick: true });
    gesture([empty, [empty[0] + 50, empty[1]]], { button: 1 });
    assert.deepEqual(pz.getTransform(), { x: 0, y: 0, scale: 1 });
  });

  await t.test('the click ending a pan is swallowed; later clicks and plain presses are not', async () => {
    const { viewport } = setup();
    const clicks = [];
    document.body.addEventListener('click', (e) => clicks.push(e.target.id || e.target.className));
    gesture([empty, [empty[0] + 40, empty[1]]]);
    assert.deepEqual(clicks, []);
    await new Promise((r) => setTimeout(r, 5));
    gesture([empty]);
    assert.deepEqual(clicks, ['cv']);
    assert.equal(viewport.hasPointerCapture(1), false, 'a press without a pan takes no capture');
    // A pan whose click never comes leaves no trap for the next one.
    gesture([empty, [empty[0] + 40, empty[1]]], { noClick: true });
    await new Promise((r) => setTimeout(r, 5));
    gesture([empty]);
    assert.deepEqual(clicks, ['cv', 'cv']);
  });

  await t.test('a pan during wheel easing is kept', () => {
    const { pz, viewport } = setup();
    const pointer = [400, 300];
    const under = pz.clientToCanvas(...pointer);
    wheel(viewport, ...pointer, -100);
    frames.step();
    gesture([empty, [empty[0] + 50, empty[1] + 10]], { noClick: true });
    frames.settle();
    const now = pz.clientToCanvas(pointer[0] + 50, pointer[1] + 10);
    near(now.x, under.x, 'x');
    near(now.y, under.y, 'y');
  });
});

test('panBy moves the drawing as a pan does, also while a wheel zoom eases', () => {
  const { pz, viewport, seen } = setup();
  pz.panBy(-30, 12);
  assert.deepEqual(pz.getTransform(), { x: -30, y: 12, scale: 1 });
  assert.deepEqual(seen.at(-1), pz.getTransform());
  const pointer = [400, 300];
  const under = pz.clientToCanvas(...pointer);
  wheel(viewport, ...pointer, -100);
  frames.step();
  pz.panBy(20, -5);
  frames.settle();
  const now = pz.clientToCanvas(pointer[0] + 20, pointer[1] - 5);
  near(now.x, under.x, 'x');
  near(now.y, under.y, 'y');
});

test('destroy leaves nothing behind', () => {
  const { pz, viewport, canvas, seen } = setup();
  const [x, y] = EMPTY;
  gesture([[x, y], [x + 40, y]], { noClick: true }); // its click trap is still set
  wheel(viewport, 300, 300, -100);
  frames.step();
  viewport.dispatchEvent(pointerEvent('pointerdown', x, y));
  viewport.dispatchEvent(pointerEvent('pointermove', x + 20, y));
  assert.ok(viewport.classList.contains('is-panning'));
  pz.destroy();
  assert.equal(viewport.classList.contains('is-panning'), false);
  assert.equal(frames.pending, 0, 'the easing is cancelled');
  const frozen = pz.getTransform();
  const style = canvas.style.transform;
  const count = seen.length;
  const clicks = [];
  document.body.addEventListener('click', () => clicks.push(1));
  gesture([[x, y], [x + 100, y + 100]]);
  assert.ok(!wheel(viewport, 300, 300, -100).defaultPrevented);
  assert.equal(frames.pending, 0);
  assert.deepEqual(pz.getTransform(), frozen);
  assert.equal(canvas.style.transform, style);
  assert.equal(seen.length, count);
  assert.equal(viewport.classList.contains('is-panning'), false);
  assert.deepEqual(clicks, [1], 'the click trap went with it');
});

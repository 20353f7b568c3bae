// The interaction controller in jsdom, mounted with the pan and zoom controller as the chart
// mounts them: handles, click versus drag, node drags and their reports, connections and
// detaches, selection and the talk button, double-clicks, menus, the empty state, and destroy.
import { VIEW, NODE_W, NODE_H, frames, mountChart, gesture, press, installHitTest, clientOf, pointerEvent } from './canvas-fixture.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isAncestor } from '../../../web/org/interactions.js';
import { mountControllers } from './mount-controllers.mjs';

const MEMBERS =
  '<span class="dept-agent-dot"></span><span class="dept-agent-dot" data-agent="ag1"></span>' +
  '<span class="dept-member on" data-member="u1" data-dept="a" data-name="Kim" data-subtree="1"></span>' +
  '<span class="dept-member" data-member="u2" data-dept="a" data-name="Lee" data-subtree="0"></span>' +
  '<span class="dept-member" data-dept="a" data-name="Nobody"></span>';

// owner ─┬─ a ── b        d: detached        e ⇄ f: a loop in the parent data
//        └─ c
const NODES = [
  ['__owner__', 300, 0],
  ['a', 40, 150, MEMBERS],
  ['b', 40, 320],
  ['c', 300, 150],
  ['d', 560, 150],
  ['e', 300, 320],
  ['f', 560, 320],
];
const EDGES = [['__owner__', 'a'], ['a', 'b'], ['__owner__', 'c'], ['e', 'f'], ['f', 'e']];

/** @type {Array<() => void>} */
let teardown = [];

function setup(opts = {}) {
  for (const fn of teardown) fn();
  const { viewport, canvas } = mountChart(NODES, EDGES);
  const pristine = canvas.innerHTML;
  const { pz, ui, calls } = mountControllers(viewport, canvas, opts);
  installHitTest(pz.clientToCanvas);
  teardown = [() => ui.destroy(), () => pz.destroy()];
  const node = (id) => /** @type {HTMLElement} */ (id === '__owner__' ? canvas.querySelector('.owner') : canvas.querySelector(`[data-dept="${id}"]`));
  /** The client point of a spot on a node: its handles by side, else its middle. */
  const at = (id, side = 'middle', [dx, dy] = [0, 0]) => {
    const n = node(id);
    const l = parseFloat(n.style.left);
    const t = parseFloat(n.style.top);
    const spot = {
      middle: [l + NODE_W / 2, t + NODE_H / 2],
      top: [l + NODE_W / 2, t],
      bottom: [l + NODE_W / 2, t + NODE_H],
      left: [l, t + NODE_H / 2],
      right: [l + NODE_W, t + NODE_H / 2],
    }[side];
    const [x, y] = clientOf(pz.getTransform(), spot[0], spot[1]);
    return [x + dx, y + dy];
  };
  const named = (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  const clear = () => (calls.length = 0);
  return { viewport, canvas, pz, ui, calls, named, clear, node, at, pristine };
}

const EMPTY = [VIEW.left + 700, VIEW.top + 560];
const OUTSIDE = [VIEW.left + VIEW.width + 30, VIEW.top + 100];
const menu = () => document.querySelector('.dept-menu');
const dbl = (el) => el.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
const ctx = (el, x = 200, y = 200) => {
  const e = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y });
  el.dispatchEvent(e);
  return e;
};

test('handles', async (t) => {
  await t.test('the owner gets a bottom handle, every other node four; none when disabled', () => {
    for (const [enabled, owner, dept] of [
      [true, ['bottom'], ['top', 'left', 'bottom', 'right']],
      [undefined, ['bottom'], ['top', 'left', 'bottom', 'right']],
      [false, [], []],
    ]) {
      const { node } = setup({ handlesEnabled: enabled });
      const sides = (id) => [...node(id).querySelectorAll('span.dept-handle')].map((h) => (h.classList.contains(h.dataset.handle) ? h.dataset.handle : '?'));
      assert.deepEqual(sides('__owner__'), owner, `owner, handles ${enabled}`);
      assert.deepEqual(sides('c'), dept, `department, handles ${enabled}`);
    }
  });
});

test('press, click and drag', async (t) => {
  await t.test('3 px is a click that selects; 4 px drags and selects nothing', () => {
    for (const [dx, dragged] of [[3, false], [4, true]]) {
      const { at, node, named, canvas } = setup();
      const [x, y] = at('a');
      gesture([[x, y], [x + dx, y]]);
      assert.equal(node('a').style.left, dragged ? '44px' : '40px', `${dx} px`);
      assert.deepEqual(named('onSelect'), dragged ? [] : [['a']], `${dx} px`);
      assert.deepEqual(named('onPositionSave'), dragged ? [['a', 44, 150]] : [], `${dx} px`);
      assert.equal(node('a').classList.contains('selected'), !dragged);
      assert.equal(canvas.querySelectorAll('[data-talk]').length, dragged ? 0 : 1);
      assert.equal(node('a').classList.contains('dragging'), false);
    }
  });

  await t.test('a drag follows the pointer in canvas pixels, reports once a frame, saves rounded values', () => {
    const { at, node, named, pz, clear } = setup();
    pz.zoomIn();
    pz.zoomIn(); // scale 1.44
    clear();
    const [x, y] = at('a');
    const n = node('a');
    n.dispatchEvent(pointerEvent('pointerdown', x, y));
    for (const dx of [5, 20, 50]) n.dispatchEvent(pointerEvent('pointermove', x + dx, y + dx / 2));
    assert.ok(n.classList.contains('dragging'));
    assert.ok(n.hasPointerCapture(1));
    assert.deepEqual(named('onNodeMove'), [], 'nothing before the frame');
    frames.step();
    const left = 40 + 50 / 1.44;
    const top = 150 + 25 / 1.44;
    assert.deepEqual(named('onNodeMove'), [['a', left, top]], 'one report with the latest place');
    n.dispatchEvent(pointerEvent('pointermove', x + 70, y + 35));
    n.dispatchEvent(pointerEvent('pointerup', x + 70, y + 35));
    const saved = ['a', Math.round(40 + 70 / 1.44), Math.round(150 + 35 / 1.44)];
    assert.deepEqual(named('onPositionSave'), [saved]);
    assert.deepEqual(named('onNodeMove').at(-1), saved, 'reported at once with the saved values');
    assert.equal(n.style.left, `${saved[1]}px`);
    frames.settle();
    assert.equal(named('onNodeMove').length, 2, 'the pending frame went');
    assert.equal(n.hasPointerCapture(1), false);
    assert.equal(n.classList.contains('dragging'), false);
  });

  await t.test('a cancelled drag reports where the node is and saves nothing', () => {
    const { at, named, node } = setup();
    const [x, y] = at('c');
    gesture([[x, y], [x + 30, y + 9]], { cancel: true });
    assert.deepEqual(named('onNodeMove'), [['c', 330, 159]]);
    assert.deepEqual(named('onPositionSave'), []);
    assert.equal(node('c').classList.contains('dragging'), false);
    frames.settle();
    assert.equal(named('onNodeMove').length, 1);
  });

  await t.test('the owner node and the background do not drag', () => {
    const { at, node, named } = setup();
    const [x, y] = at('__owner__');
    gesture([[x, y], [x + 60, y + 60]]);
    assert.equal(node('__owner__').style.left, '300px');
    assert.deepEqual(named('onPositionSave'), []);
    assert.deepEqual(named('onSelect'), [], 'the moved press is no click');
  });

  await t.test('a pan selects nothing and leaves the next click alone', () => {
    const { at, named, pz } = setup();
    const [x, y] = EMPTY;
    gesture([[x, y], [x - 60, y - 30]]);
    assert.equal(pz.getTransform().x, -60);
    assert.deepEqual(named('onSelect'), []);
    gesture([at('b')]);
    assert.deepEqual(named('onSelect'), [['b']]);
    gesture([EMPTY]);
    assert.deepEqual(named('onSelect'), [['b'], [null]], 'a click on the background clears');
  });
});

test('connect and detach', async (t) => {
  await t.test('which drops connect, with the highlight on valid targets only', () => {
    for (const [from, side, to, ok] of [
      ['a', 'bottom', 'c', true],
      ['a', 'right', 'd', true],
      ['a', 'bottom', 'e', true], // e sits in a loop of the parent data
      ['__owner__', 'bottom', 'd', true],
      ['a', 'bottom', 'b', false], // own child
      ['b', 'right', 'a', false], // own parent
      ['__owner__', 'bottom', 'b', false], // the owner is everybody's ancestor
      ['d', 'bottom', '__owner__', false], // the owner is nobody's target
      ['a', 'bottom', 'a', false],
    ]) {
      const { at, named, canvas } = setup();
      const start = at(from, side);
      const p = press(...start).move(start[0] + 10, start[1] + 10).move(...at(to, 'middle', [12, 10]));
      const highlighted = [...canvas.querySelectorAll('.connect-target')].map((n) => n.dataset.dept ?? 'owner');
      const ghost = canvas.querySelector('svg.dept-connect-ghost path')?.getAttribute('d');
      p.release();
      const what = `${from}.${side} → ${to}`;
      assert.deepEqual(named('onConnect'), ok ? [[to, from]] : [], what);
      assert.deepEqual(highlighted, ok ? [to] : [], what);
      assert.match(ghost ?? '', /^M [\d.]+ [\d.]+ C /, what);
      assert.equal(canvas.querySelector('.dept-connect-ghost, .connect-target'), null, `${what}: cleaned up`);
      assert.deepEqual(named('onSelect'), [], `${what}: the gesture's click selects nothing`);
      assert.deepEqual(named('onDetach'), [], what);
    }
  });

  await t.test('the ghost runs from the handle to the pointer as the edges do', () => {
    const { at, node, canvas } = setup();
    const h = node('c').querySelector('[data-handle="right"]');
    h.dispatchEvent(pointerEvent('pointerdown', ...at('c', 'right')));
    h.dispatchEvent(pointerEvent('pointermove', VIEW.left + 600, VIEW.top + 400));
    const ghost = canvas.querySelector('svg.dept-connect-ghost');
    assert.equal(ghost.style.pointerEvents, 'none');
    assert.equal(ghost.querySelector('path').getAttribute('d'), 'M 480 191 C 480 295.5, 600 295.5, 600 400');
    h.dispatchEvent(pointerEvent('pointercancel', VIEW.left + 600, VIEW.top + 400));
    assert.equal(canvas.querySelector('.dept-connect-ghost'), null, 'a cancel removes it');
  });

  await t.test('a detach ends on empty canvas inside the viewport, nowhere else', () => {
    for (const [side, end, detached] of [
      ['top', EMPTY, true],
      ['left', EMPTY, true],
      ['top', OUTSIDE, false],
      ['left', 'd', false],
      ['top', 'own', false],
    ]) {
      const { at, named } = setup();
      const stop = end === 'd' ? at('d') : end === 'own' ? at('c', 'middle') : end;
      const start = at('c', side);
      gesture([start, [start[0] - 20, start[1] - 20], stop]);
      assert.deepEqual(named('onDetach'), detached ? [['c']] : [], `${side} → ${end}`);
      assert.deepEqual(named('onConnect'), []);
      assert.deepEqual(named('onSelect'), []);
    }
  });

  await t.test('Escape during a gesture drops it: the release does nothing', () => {
    const { at, named, canvas } = setup();
    const start = at('a', 'bottom');
    const h = canvas.querySelector('[data-dept="a"] [data-handle="bottom"]');
    h.dispatchEvent(pointerEvent('pointerdown', ...start));
    h.dispatchEvent(pointerEvent('pointermove', ...at('c')));
    document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape' }));
    assert.equal(canvas.querySelector('.connect-target'), null);
    h.dispatchEvent(pointerEvent('pointerup', ...at('c')));
    assert.deepEqual(named('onConnect'), []);
  });

  await t.test('the ancestor walk ends in a loop', () => {
    const loop = new Map([['x', 'y'], ['y', 'z'], ['z', 'x']]);
    assert.equal(isAncestor(loop, 'y', 'x'), true);
    assert.equal(isAncestor(loop, 'q', 'x'), false);
    assert.equal(isAncestor(loop, 'x', 'x'), true);
  });
});

test('selection and the talk button', async (t) => {
  await t.test('one selected node, the talk button on departments only; setSelected reports nothing', () => {
    const { at, node, named, canvas, ui, clear } = setup();
    gesture([at('a')]);
    const talk = node('a').querySelector('[data-talk]');
    assert.equal(talk.textContent, 'Talk to this department');
    gesture([at('__owner__')]);
    assert.deepEqual(named('onSelect'), [['a'], ['__owner__']]);
    assert.ok(node('__owner__').classList.contains('selected'));
    assert.equal(canvas.querySelectorAll('.selected').length, 1);
    assert.equal(canvas.querySelector('[data-talk]'), null, 'no talk button on the owner');
    clear();
    ui.setSelected('b');
    assert.deepEqual([...canvas.querySelectorAll('.selected')], [node('b')]);
    assert.ok(node('b').querySelector('[data-talk]'));
    ui.setSelected(null);
    assert.equal(canvas.querySelector('.selected, [data-talk]'), null);
    assert.deepEqual(named('onSelect'), []);
  });

  await t.test('the talk button talks to its department and closes the menu; its press starts nothing', () => {
    const { node, named, ui, viewport, at } = setup();
    ui.setSelected('a');
    ctx(viewport);
    assert.ok(menu());
    const talk = node('a').querySelector('[data-talk]');
    const [x, y] = at('a');
    gesture([[x, y], [x + 30, y]], { on: talk, noClick: true });
    talk.click();
    assert.deepEqual(named('onTalkToDept'), [['a', 'Dept a']]);
    assert.equal(menu(), null);
    assert.equal(node('a').style.left, '40px', 'a press on the talk button drags nothing');
    assert.deepEqual(named('onSelect'), []);
  });
});

test('double-clicks', async (t) => {
  await t.test('each spot and its action', () => {
    for (const [what, target, want] of [
      ['a bottom handle detaches the children', (n) => n('a').querySelector('[data-handle="bottom"]'), [['onDetach', 'b']]],
      ['a right handle too', (n) => n('a').querySelector('[data-handle="right"]'), [['onDetach', 'b']]],
      ['the owner handle detaches every top department', (n) => n('__owner__').querySelector('[data-handle="bottom"]'), [['onDetach', 'a'], ['onDetach', 'c']]],
      ['a top handle detaches the node', (n) => n('b').querySelector('[data-handle="top"]'), [['onDetach', 'b']]],
      ['a left handle too', (n) => n('b').querySelector('[data-handle="left"]'), [['onDetach', 'b']]],
      ['the head dot', (n) => n('a').querySelector('.dept-agent-dot'), [['onAgentPrompt', 'a', null]]],
      ['an agent dot', (n) => n('a').querySelector('[data-agent]'), [['onAgentPrompt', 'a', 'ag1']]],
      ['the department', (n) => n('a'), [['onDeptPrompt', 'a']]],
      ['the owner', (n) => n('__owner__'), []],
      ['the background', () => document.getElementById('cv'), []],
    ]) {
      const { node, calls } = setup();
      dbl(target(node));
      assert.deepEqual(calls, want, what);
    }
  });

  await t.test('with handles disabled nothing happens; selection, talk, drags and the background menu still work', () => {
    const { node, calls, named, at, viewport, canvas } = setup({ handlesEnabled: false });
    dbl(node('a'));
    dbl(node('a').querySelector('[data-agent]'));
    assert.deepEqual(calls, []);
    assert.equal(canvas.querySelector('.dept-handle'), null);
    gesture([at('c')]);
    node('c').querySelector('[data-talk]').click();
    const [x, y] = at('b');
    gesture([[x, y], [x + 10, y + 10]]);
    ctx(viewport);
    menu().querySelector('button').click();
    assert.deepEqual(calls, [
      ['onSelect', 'c'],
      ['onTalkToDept', 'c', 'Dept c'],
      ['onPositionSave', 'b', 50, 330],
      ['onNodeMove', 'b', 50, 330],
      ['onOpenAiSetup'],
    ]);
  });
});

test('menus', async (t) => {
  await t.test('the background menu: one fixed element at the pointer on the body, one item', () => {
    const { viewport, named, canvas } = setup();
    const e = ctx(canvas, 321, 222);
    assert.ok(e.defaultPrevented);
    ctx(viewport, 330, 230);
    assert.equal(document.querySelectorAll('.dept-menu').length, 1);
    const m = menu();
    assert.equal(m.parentElement, document.body);
    assert.deepEqual([m.style.left, m.style.top], ['330px', '230px']);
    assert.equal(m.textContent, 'AI department setup');
    m.querySelector('button').click();
    assert.deepEqual(named('onOpenAiSetup'), [[]]);
    assert.equal(menu(), null);
  });

  await t.test('the member menu toggles sub-department reading for managers', () => {
    for (const [who, manage, want] of [
      ['u1', true, { on: true, call: ['a', 'u1', 'Kim', false] }],
      ['u2', true, { on: false, call: ['a', 'u2', 'Lee', true] }],
      ['u1', false, null],
      [undefined, true, null],
    ]) {
      const { node, named } = setup({ canManageMembers: manage });
      const icon = who ? node('a').querySelector(`[data-member="${who}"]`) : node('a').querySelector('.dept-member:not([data-member])');
      ctx(document.getElementById('vp')); // a menu already open is closed first
      const e = ctx(icon);
      assert.ok(e.defaultPrevented);
      const what = `${who}, manager ${manage}`;
      if (!want) {
        assert.equal(menu(), null, what);
        continue;
      }
      const check = menu().querySelector('.dept-menu-check');
      assert.equal(check.classList.contains('on'), want.on, what);
      assert.equal(menu().textContent, 'Allow viewing sub-departments');
      menu().querySelector('button').click();
      assert.deepEqual(named('onToggleSubtreeRead'), [want.call], what);
      assert.equal(menu(), null);
    }
  });

  await t.test('a node opens no menu but the browser menu stays off', () => {
    const { node } = setup();
    assert.ok(ctx(node('c')).defaultPrevented);
    assert.equal(menu(), null);
  });

  await t.test('Escape and a press outside close it; a press inside does not', () => {
    const { viewport } = setup();
    ctx(viewport);
    menu().dispatchEvent(pointerEvent('pointerdown', 0, 0));
    assert.ok(menu());
    document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape' }));
    assert.equal(menu(), null);
    ctx(viewport);
    document.getElementById('outside').dispatchEvent(pointerEvent('pointerdown', 0, 0));
    assert.equal(menu(), null);
  });
});

test('the empty state is added once, runs its action, and goes', () => {
  const { ui, viewport } = setup();
  let ran = 0;
  ui.renderEmptyCta(true, () => ran++, { title: 'No departments yet.', btn: 'Start building with AI' });
  ui.renderEmptyCta(true, () => ran++, { title: 'No departments yet.', btn: 'Start building with AI' });
  const blocks = viewport.querySelectorAll('.dept-empty-cta');
  assert.equal(blocks.length, 1);
  assert.equal(blocks[0].querySelector('p').textContent, 'No departments yet.');
  blocks[0].querySelector('button').click();
  assert.equal(ran, 1);
  ui.renderEmptyCta(false);
  assert.equal(viewport.querySelector('.dept-empty-cta'), null);
});

test('destroy removes what it added and stops listening', () => {
  const { ui, pz, viewport, canvas, calls, clear, at, node, pristine } = setup();
  ui.setSelected('a');
  ui.renderEmptyCta(true, () => {}, { title: 't', btn: 'b' });
  ctx(viewport);
  const [x, y] = at('c');
  node('c').dispatchEvent(pointerEvent('pointerdown', x, y));
  node('c').dispatchEvent(pointerEvent('pointermove', x + 20, y)); // a report waits for its frame
  const h = node('b').querySelector('[data-handle="bottom"]');
  h.dispatchEvent(pointerEvent('pointerdown', ...at('b', 'bottom'), { id: 2 })); // a ghost is drawn
  clear();
  ui.destroy();
  pz.destroy();
  frames.settle();
  node('c').style.left = '300px';
  canvas.removeAttribute('style');
  assert.equal(canvas.innerHTML, pristine);
  assert.equal(document.querySelector('.dept-menu, .dept-empty-cta'), null);
  gesture([at('a')]);
  gesture([at('b', 'bottom'), at('c')]);
  dbl(node('a'));
  ctx(viewport);
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.deepEqual(calls, []);
  assert.equal(menu(), null);
  assert.equal(canvas.innerHTML, pristine);
});

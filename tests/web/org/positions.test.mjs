// The chart's position store: the service's positions mirrored locally, the local copy when the
// service cannot answer, saves that stay local when refused, and forgetting.
import { bridge, flush } from '../unit/env.js';
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setJwt } from '../../../web/core/session.js';
import { loadPositions, savePosition, forgetPositions, forgetAllPositions, readMirror } from '../../../web/org/positions.js';

const mirror = (ws) => JSON.parse(localStorage.getItem(`fz_org_pos_${ws}`) ?? 'null');
let warnings = [];

beforeEach(() => {
  localStorage.clear();
  forgetAllPositions();
  bridge.reset();
  setJwt('jwt');
  warnings = [];
  mock.method(console, 'warn', (...args) => warnings.push(args.map(String).join(' ')));
});

test('the service’s positions become the workspace’s map and its mirror', async () => {
  bridge.answers.get_positions = { positions: { __owner__: { x: 10, y: 20 }, d1: { x: 1, y: 2 } } };
  const p = await loadPositions('ws_a');
  assert.deepEqual(p, { __owner__: { x: 10, y: 20 }, d1: { x: 1, y: 2 } });
  assert.deepEqual(bridge.calls, [{ cmd: 'get_positions', args: { jwt: 'jwt', orgId: 'ws_a' } }]);
  assert.deepEqual(mirror('ws_a'), p);
  p.d1.x = 999;
  assert.equal(mirror('ws_a').d1.x, 1, 'the caller gets a copy');

  bridge.answers.get_positions = {};
  assert.deepEqual(await loadPositions('ws_a'), {}, 'no positions in the answer: none');
  assert.deepEqual(mirror('ws_a'), {});
});

test('without the service: memory, else the mirror (finite entries only), and a warning', async () => {
  localStorage.setItem('fz_org_pos_ws_b', JSON.stringify({ d1: { x: 5, y: 6 }, d2: { x: 'a', y: 1 }, d3: null }));
  const p = await loadPositions('ws_b');
  assert.deepEqual(p, { d1: { x: 5, y: 6 } });
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /^\[deptApi\] loadPositions 실패 — 로컬\(localStorage\) 폴백: Command get_positions not found/);

  localStorage.setItem('fz_org_pos_ws_c', '{not json');
  assert.deepEqual(await loadPositions('ws_c'), {});
});

test('a save updates the local copy first; a refusal keeps it there with a warning', async () => {
  bridge.answers.get_positions = { positions: { d1: { x: 1, y: 1 } } };
  await loadPositions('ws_a');
  bridge.answers.save_position = () => {
    throw 'http_500';
  };
  const saving = savePosition('ws_a', 'd2', 40.4, 79.6);
  assert.deepEqual(mirror('ws_a'), { d1: { x: 1, y: 1 }, d2: { x: 40, y: 80 } }, 'mirrored before the service answers');
  await saving;
  assert.deepEqual(bridge.callsOf('save_position').map((c) => c.args), [{ jwt: 'jwt', orgId: 'ws_a', nodeId: 'd2', x: 40, y: 80 }]);
  assert.deepEqual(warnings, ['[deptApi] savePosition(ws_a/d2) 실패 — 로컬(localStorage)에만 유지: http_500']);

  // The service is down now: the local copy answers, with the refused save in it.
  delete bridge.answers.get_positions;
  assert.deepEqual(await loadPositions('ws_a'), { d1: { x: 1, y: 1 }, d2: { x: 40, y: 80 } });
});

test('forgetting one workspace or all of them', async () => {
  bridge.answers.save_position = {};
  await savePosition('ws_a', 'd1', 1, 2);
  await savePosition('ws_b', 'd1', 3, 4);
  localStorage.setItem('fz_other', 'stays');
  forgetPositions('ws_a');
  assert.equal(mirror('ws_a'), null);
  assert.deepEqual(readMirror('ws_b'), { d1: { x: 3, y: 4 } });
  forgetAllPositions();
  assert.equal(mirror('ws_b'), null);
  assert.equal(localStorage.getItem('fz_other'), 'stays');
  await flush();
  // Memory went too: without the service nothing comes back.
  assert.deepEqual(await loadPositions('ws_b'), {});
});

test('a load does not take back a place saved while it was on its way; a later load is the service’s', async () => {
  /** The service's stored places, answered as they stood when each request arrived. */
  const stored = { d1: { x: 1, y: 1 } };
  /** @type {(() => void)[]} */
  const held = [];
  const hold = (value) => new Promise((resolve) => held.push(() => resolve(value)));
  bridge.answers.get_positions = () => hold({ positions: structuredClone(stored) });
  bridge.answers.save_position = (a) => {
    stored[a.nodeId] = { x: a.x, y: a.y };
    return hold({});
  };
  // The load reads the old place; the save is made after it began and answers after it.
  const loading = loadPositions('ws_a');
  const saving = savePosition('ws_a', 'd1', 5, 300);
  held.shift()();
  assert.deepEqual(await loading, { d1: { x: 5, y: 300 } });
  assert.deepEqual(mirror('ws_a'), { d1: { x: 5, y: 300 } });
  // A load that begins while the save is still unanswered lays it over the answer too.
  const second = loadPositions('ws_a');
  held.pop()();
  assert.deepEqual(await second, { d1: { x: 5, y: 300 } });
  held.shift()();
  await saving;
  // Once the save has settled, the service's answer wins again (someone moved the node since).
  stored.d1 = { x: 7, y: 8 };
  const third = loadPositions('ws_a');
  held.shift()();
  assert.deepEqual(await third, { d1: { x: 7, y: 8 } });
});

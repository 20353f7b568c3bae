// The department chart in the frame (jsdom, fake bridge): what a load draws and when it draws
// again, the skeleton, the failure text and the empty state, re-parenting and what a refusal
// restores, node positions, auto-arrange, the sub-department read right, the prompt viewers,
// the talk shortcut, the keyboard, a non-manager's chart and the workspace reset.
import { bridge, flush } from '../unit/env.js';
import '../unit/fake-socket.js';
import { frames, pointerEvent } from './canvas-fixture.mjs';
import { resetSignedInPage } from './frame-fixture.mjs';
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setOrgId, setWorkspaces } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { renderMainFrame, setViewMode, getViewMode } from '../../../web/core/frame.js';
import { cacheRead, cacheWrite } from '../../../web/core/cache.js';
import { closeOverlay, getOverlay } from '../../../web/core/overlay.js';
import { TEXTS } from '../../../web/core/texts.js';
import {
  installChart, chartState, reparent, arrangeChart, toggleSubtreeRead, markChartStale, setChartChips, relayoutChart,
} from '../../../web/org/chart.js';

import { installComposer } from '../../../web/chat/index.js';

installChart();
// As the chat installs it: the composer takes the chart's departments and its talk button.
installComposer();

const $ = (s) => /** @type {HTMLElement} */ (document.querySelector(s));
const $$ = (s) => /** @type {HTMLElement[]} */ ([...document.querySelectorAll(s)]);
const node = (id) => $(`#deptview .dept-node[data-dept="${id}"]`);
const edges = () => $$('#deptview svg.dept-edges path').map((p) => `${p.getAttribute('data-src')}>${p.getAttribute('data-tgt')}`);
/** The open prompt viewer (a replaced one lingers while it fades out). */
const prompt = () => {
  const card = $$('.prompt-card').at(-1);
  return { title: card?.querySelector('.prompt-title')?.textContent, body: card?.querySelector('.prompt-body')?.textContent, empty: !!card?.querySelector('.prompt-empty'), label: card?.getAttribute('aria-label') };
};
const toast = () => $('.dept-toast')?.textContent ?? '';

// 영업 ── 영업팀;  연구소 detached
const DEPTS = [
  { id: 'd_sales', name: '영업', parentId: null, agents: [{ id: 'a_res', name: '리서치', systemPrompt: '조사한다' }, { id: 'a_prop', name: '제안서' }], members: [{ userId: 'u_jun', name: '최준', role: 'member', subtreeRead: false }] },
  { id: 'd_team', name: '영업팀', parentId: 'd_sales', agents: [], members: [{ user_id: 'u_sora', name: '이소라', subtree_read: 1 }, { id: 'u_min', name: '민' }] },
  { id: 'd_lab', name: '연구소', parentId: '__detached__', agents: [], members: [] },
];

function deferred() {
  /** @type {(v?: any) => void} */ let resolve = () => {};
  /** @type {(e?: any) => void} */ let reject = () => {};
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

/** A signed-in frame in the chart view; answers as given over the defaults. */
async function start({ role = 'owner', answers = {}, view = true } = {}) {
  bridge.answers = {
    get_departments: { departments: structuredClone(DEPTS) },
    get_positions: { positions: {} },
    save_position: { ok: true },
    set_department_parent: { ok: true },
    get_my_dept_ids: [],
    get_worker_token: 'wt',
    ...answers,
  };
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩의 회사', role }]);
  renderMainFrame();
  if (view) setViewMode('dept');
  await flush();
}

/** @type {Array<{url: string, init: any}>} */
let fetches = [];
const realFetch = globalThis.fetch;

beforeEach(() => {
  resetSignedInPage();
  fetches = [];
});
afterEach(() => {
  closeOverlay('prompt-viewer');
  globalThis.fetch = realFetch;
  setChartChips(null);
});

describe('drawing', () => {
  test('the owner node, department nodes with agent dots and member icons, and the edges', async () => {
    await start();
    assert.deepEqual(bridge.calls.filter((c) => c.cmd !== 'get_my_dept_ids').map((c) => [c.cmd, c.args]), [
      ['get_departments', { jwt: 'jwt', orgId: 'ws_acme' }],
      ['get_positions', { jwt: 'jwt', orgId: 'ws_acme' }],
    ]);
    const owner = $('#deptview .dept-node.owner');
    assert.deepEqual([...owner.querySelectorAll('.dept-node-name, .dept-node-role')].map((e) => e.textContent), ['테셀랩', '워크스페이스 오너']);
    assert.deepEqual($$('#deptview .dept-node.dept').map((n) => [n.dataset.dept, n.dataset.name]), [['d_sales', '영업'], ['d_team', '영업팀'], ['d_lab', '연구소']]);

    const dots = [...node('d_sales').querySelectorAll('.dept-agent-dot')];
    assert.deepEqual(dots.map((d) => [d.getAttribute('data-agent'), d.title]), [[null, '영업'], ['a_res', '리서치'], ['a_prop', '제안서']]);
    const members = $$('#deptview .dept-member').map((m) => [m.dataset.dept, m.dataset.member, m.dataset.name, m.dataset.subtree, m.classList.contains('on'), m.textContent]);
    assert.deepEqual(members, [
      ['d_sales', 'u_jun', '최준', '0', false, '최'],
      ['d_team', 'u_sora', '이소라', '1', true, '이'],
      ['d_team', 'u_min', '민', '0', false, '민'],
    ]);
    assert.equal(node('d_lab').querySelector('.dept-members'), null, 'no member row without members');

    assert.deepEqual(edges(), ['__owner__>d_sales', 'd_sales>d_team'], 'the detached department has no edge');
    // owner (0,0), 영업 (0,120), 영업팀 (0,240), 연구소 (204,120); all plus 40; nothing measured in jsdom: 82
    assert.deepEqual(['d_sales', 'd_team', 'd_lab'].map((id) => [node(id).style.left, node(id).style.top]), [['40px', '160px'], ['40px', '280px'], ['244px', '160px']]);
    assert.equal($('#deptview svg.dept-edges path[data-tgt="d_team"]').getAttribute('d'), 'M 130 242 C 130 261, 130 261, 130 280');
    assert.equal($('#deptview .dept-canvas').style.width, `${244 + 180 + 40}px`);
    assert.equal($$('#deptview .dept-handle').length, 1 + 3 * 4, 'a manager gets handles');
    assert.deepEqual(cacheRead('ws_acme', 'depts').departments.map((d) => d.id), ['d_sales', 'd_team', 'd_lab']);
  });

  test('from the cache at once, then the service; drawn again only when something changed', async () => {
    cacheWrite('ws_acme', 'depts', { departments: [{ id: 'd_old', name: '옛 부서' }], positions: { d_old: { x: 300, y: 90 } } });
    const answer = deferred();
    await start({ answers: { get_departments: () => answer.promise } });
    assert.equal(node('d_old').style.left, '300px', 'drawn from the cache with its positions');
    answer.resolve({ departments: DEPTS });
    await flush();
    assert.equal(node('d_old'), null);
    assert.ok(node('d_team'));

    // Back to the view: drawn at once from memory (the controllers were gone), refreshed without a redraw.
    setViewMode('chat');
    setViewMode('dept');
    const canvas = $('#deptview .dept-canvas');
    assert.ok($('#deptview .dept-handle'), 'controllers again');
    await flush();
    assert.equal($('#deptview .dept-canvas'), canvas, 'same data: not drawn again');
    assert.equal(bridge.callsOf('get_departments').length, 2, 'every visit refreshes');
  });

  test('the skeleton while the first load runs; the failure text when it fails; a later failing refresh keeps the chart', async () => {
    const answer = deferred();
    await start({ answers: { get_departments: () => answer.promise } });
    assert.deepEqual($$('#deptview .dept-skel').map((b) => [b.style.left, b.style.top]), [['250px', '60px'], ['40px', '200px'], ['250px', '200px'], ['460px', '200px']]);
    setViewMode('chat');
    setViewMode('dept');
    assert.equal(bridge.callsOf('get_departments').length, 1, 'one load at a time');
    answer.reject('http_500');
    await flush();
    assert.equal($('#deptview').textContent, '부서 구조도를 불러오지 못했어요.');
    assert.equal($('#deptview .dept-canvas'), null);
    assert.equal(chartState().failed, true);

    bridge.answers.get_departments = { departments: DEPTS };
    setViewMode('chat');
    setViewMode('dept');
    await flush();
    assert.ok(node('d_sales'));
    bridge.answers.get_departments = () => {
      throw 'request_failed';
    };
    setViewMode('chat');
    setViewMode('dept');
    await flush();
    assert.ok(node('d_sales'), 'still drawn');
    assert.equal($('#deptview .dept-status'), null);
  });

  test('a load that finishes after the view was left draws nothing until the next visit', async () => {
    const answer = deferred();
    await start({ answers: { get_departments: () => answer.promise } });
    setViewMode('chat');
    answer.resolve({ departments: DEPTS });
    await flush();
    assert.equal($('#deptview .dept-canvas'), null);
    assert.equal($('#deptview .dept-handle'), null, 'no controllers outside the view');
    setViewMode('dept');
    assert.ok(node('d_sales'), 'drawn at once from memory');
  });

  test('no departments: the owner node alone and the empty-state block, whose button opens the agent view', async () => {
    await start({ answers: { get_departments: {} } });
    assert.equal($$('#deptview .dept-node').length, 1);
    assert.equal($('.dept-empty-cta p').textContent, '아직 부서가 없어요. AI와 대화하며 부서 구조를 구성해보세요.');
    const btn = $('.dept-empty-cta button');
    assert.equal(btn.textContent, 'AI로 부서 구성 시작');
    btn.click();
    assert.equal(getViewMode(), 'agent');
    assert.equal($('.dept-empty-cta'), null, 'leaving the view removes the block');
  });

  test('saved positions: a finite one wins, a broken one falls back to the layout, negatives shift everything', async () => {
    await start({ answers: { get_positions: { positions: { d_sales: { x: -60, y: 'top' }, d_team: { x: -20, y: 10 } } } } });
    // d_sales takes its layout place (40, 160); d_team is saved at (-20, 10): x shifts by 60, y by 30.
    assert.deepEqual([node('d_sales').style.left, node('d_sales').style.top], ['100px', '190px']);
    assert.deepEqual([node('d_team').style.left, node('d_team').style.top], ['40px', '40px']);
  });

  test('a language change draws the chart again in the new language', async () => {
    await start();
    const { chooseLang } = await import('../../../web/core/i18n.js');
    chooseLang('en');
    assert.equal($('#deptview .dept-node-role').textContent, 'Workspace Owner');
    chooseLang('ko');
  });

  test('connector chips go after the name line and can ask for a re-layout', async () => {
    let wired = 0;
    setChartChips({ markup: (id) => Object.assign(document.createElement('span'), { className: 'chip', textContent: id || 'all' }), wire: () => wired++ });
    await start();
    assert.equal(node('d_sales').children[1].textContent, 'd_sales');
    assert.equal($('#deptview .owner').children[2].textContent, 'all');
    assert.equal(wired, 1);
    relayoutChart();
  });
});

describe('re-parenting and detaching', () => {
  test('the edge moves at once, one call goes out, and a node beside its new parent moves under it', async () => {
    await start();
    // 연구소 sits in 영업's row (40, 160); under 영업 the first free column is right of 영업팀 (40, 280).
    assert.deepEqual(chartState().drawn.d_lab, { x: 244, y: 160 });
    const done = reparent('d_lab', 'd_sales');
    assert.deepEqual(edges(), ['__owner__>d_sales', 'd_sales>d_team', 'd_sales>d_lab']);
    assert.deepEqual(chartState().saved.d_lab, { x: 244, y: 280 }, 'pinned in memory');
    assert.deepEqual([node('d_lab').style.left, node('d_lab').style.top], ['244px', '280px']);
    await done;
    assert.deepEqual(bridge.callsOf('set_department_parent').map((c) => c.args), [{ jwt: 'jwt', orgId: 'ws_acme', deptId: 'd_lab', parentId: 'd_sales' }]);
    assert.deepEqual(bridge.callsOf('save_position'), [], 'a pinned place is not saved');
    assert.equal(cacheRead('ws_acme', 'depts').departments.find((d) => d.id === 'd_lab').parentId, 'd_sales');

    await reparent('d_team', null);
    assert.equal(bridge.callsOf('set_department_parent')[1].args.parentId, null, 'the owner node as parent: none');
    assert.deepEqual(edges(), ['__owner__>d_sales', '__owner__>d_team', 'd_sales>d_lab']);
    // 영업팀 was under 영업: a link from the owner node would have run under 영업's card.
    assert.deepEqual(chartState().drawn.d_team, { x: 244, y: 160 }, 'moved into the row under the owner node');
  });

  test('a refused re-parent puts a moved node back where it was', async () => {
    await start({ answers: { set_department_parent: { ok: false } } });
    const done = reparent('d_lab', 'd_sales');
    assert.deepEqual(chartState().drawn.d_lab, { x: 244, y: 280 });
    await done;
    assert.deepEqual(chartState().drawn.d_lab, { x: 244, y: 160 });
    assert.deepEqual([node('d_lab').style.left, node('d_lab').style.top], ['244px', '160px']);
    assert.deepEqual(chartState().saved.d_lab, { x: 244, y: 160 });
  });

  test('nothing is sent for the parent it already has, or for a change that closes a loop', async () => {
    await start();
    await reparent('d_team', 'd_sales');
    await reparent('d_sales', 'd_team');
    await reparent('d_sales', 'd_sales');
    await reparent('d_gone', null);
    assert.deepEqual(bridge.callsOf('set_department_parent'), []);
    assert.deepEqual(edges(), ['__owner__>d_sales', 'd_sales>d_team']);
  });

  const refusals = [
    ['a failure', () => { throw 'http_409'; }],
    ['an answer with ok false', { ok: false }],
  ];
  for (const [what, answer] of refusals) {
    test(`${what} puts the edge back on the old parent`, async () => {
      await start({ answers: { set_department_parent: answer } });
      const done = reparent('d_team', '__detached__');
      assert.deepEqual(edges(), ['__owner__>d_sales']);
      await done;
      assert.deepEqual(edges(), ['__owner__>d_sales', 'd_sales>d_team']);
      assert.equal(chartState().departments.find((d) => d.id === 'd_team').parentId, 'd_sales');
      assert.equal(toast(), '', 'no message');
    });
  }

  test('a refusal does not undo a later move of the same department', async () => {
    const first = deferred();
    let n = 0;
    await start({ answers: { set_department_parent: () => (++n === 1 ? first.promise : { ok: true }) } });
    const a = reparent('d_team', '__detached__');
    await reparent('d_team', null);
    first.reject('http_500');
    await a;
    assert.deepEqual(edges(), ['__owner__>d_sales', '__owner__>d_team']);
  });

  test('double-clicks on the handles detach through the controller', async () => {
    await start();
    node('d_team').querySelector('.dept-handle.top').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await flush();
    node('d_sales').querySelector('.dept-handle.bottom').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await flush();
    assert.deepEqual(bridge.callsOf('set_department_parent').map((c) => [c.args.deptId, c.args.parentId]), [['d_team', '__detached__']]);
    assert.deepEqual(edges(), ['__owner__>d_sales'], 'no child left to detach the second time');
  });

  test("from the keyboard: a department's menu (Shift+F10) moves it under another one or to the top", async () => {
    await start();
    const menuFor = (/** @type {string} */ id) => {
      const el = id === '__owner__' ? $('#deptview .dept-node.owner') : node(id);
      el.focus();
      // What the menu key or Shift+F10 sends to the focused node.
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      return /** @type {HTMLElement|null} */ (document.querySelector('.dept-menu .dept-menu-item'));
    };
    const rowsOpen = () => /** @type {HTMLElement[]} */ ([...(getOverlay('dept-move')?.card.querySelectorAll('.dept-move-row') ?? [])]);
    const choices = () => rowsOpen().map((r) => [r.dataset.parent, r.textContent]);
    const item = menuFor('d_team');
    assert.equal(item?.textContent, TEXTS.deptMoveItem[0]);
    assert.equal(document.activeElement, item);
    item?.click();
    assert.deepEqual(choices(), [['', TEXTS.deptMoveTop[0]], ['__detached__', TEXTS.deptMoveDetach[0]], ['d_lab', '연구소']], 'not itself, not its parent now');
    assert.equal(document.activeElement, rowsOpen()[0]);
    rowsOpen()[0].click();
    await flush();
    assert.deepEqual(bridge.callsOf('set_department_parent').map((c) => [c.args.deptId, c.args.parentId]), [['d_team', null]]);
    assert.deepEqual(edges(), ['__owner__>d_sales', '__owner__>d_team']);
    assert.equal(document.activeElement, node('d_team'), 'the keyboard stays on the department');

    menuFor('d_lab')?.click();
    assert.deepEqual(choices(), [['', TEXTS.deptMoveTop[0]], ['d_sales', '영업'], ['d_team', '영업팀']], 'a detached one is not offered detaching');
    closeOverlay('dept-move');
    await reparent('d_team', 'd_sales');
    menuFor('d_sales')?.click();
    assert.deepEqual(choices(), [['__detached__', TEXTS.deptMoveDetach[0]], ['d_lab', '연구소']], 'a top department: nothing below it, no top level');
    closeOverlay('dept-move');
    assert.equal(menuFor('__owner__'), null, 'the owner node does not move');
  });

  test('an answer after a workspace switch changes nothing', async () => {
    const answer = deferred();
    await start({ answers: { set_department_parent: () => answer.promise } });
    const done = reparent('d_team', null);
    workspaceSwitched();
    setOrgId('ws_other');
    answer.reject('http_500');
    await done;
    assert.deepEqual(chartState().departments, []);
  });
});

describe('positions and auto-arrange', () => {
  test('a node dragged and let go is saved rounded and kept across a redraw', async () => {
    await start();
    const n = node('d_lab');
    n.dispatchEvent(pointerEvent('pointerdown', 300, 200));
    n.dispatchEvent(pointerEvent('pointermove', 330.4, 260.2));
    frames.step();
    assert.equal(n.style.left, '274.4px');
    n.dispatchEvent(pointerEvent('pointerup', 330.4, 260.2));
    assert.deepEqual(bridge.callsOf('save_position').map((c) => c.args), [{ jwt: 'jwt', orgId: 'ws_acme', nodeId: 'd_lab', x: 274, y: 220 }]);
    assert.deepEqual(JSON.parse(localStorage.getItem('fz_org_pos_ws_acme')).d_lab, { x: 274, y: 220 });
    assert.deepEqual(chartState().saved.d_lab, { x: 274, y: 220 });
    setViewMode('chat');
    setViewMode('dept');
    assert.deepEqual([node('d_lab').style.left, node('d_lab').style.top], ['274px', '220px']);
  });

  test('auto-arrange places and saves every node; detached departments in a column to the right', async () => {
    await start();
    $('#deptarrange').click();
    const saved = Object.fromEntries(bridge.callsOf('save_position').map((c) => [c.args.nodeId, [c.args.x, c.args.y]]));
    // tree: owner over 영업 over 영업팀 at column 0; 연구소: 0 + 180 + 80 = 260, row 0
    assert.deepEqual(saved, { __owner__: [40, 40], d_sales: [40, 160], d_team: [40, 280], d_lab: [300, 40] });
    assert.deepEqual([node('d_lab').style.left, node('d_lab').style.top], ['300px', '40px']);
  });

  test('a member sees no arrange button, and arranging does nothing for them', async () => {
    await start({ role: 'member' });
    assert.equal($('#deptarrange'), null);
    arrangeChart();
    assert.deepEqual(bridge.callsOf('save_position'), []);
  });

  test('an applied structure elsewhere reloads the chart without the old positions', async () => {
    await start({ answers: { get_positions: { positions: { d_lab: { x: 600, y: 600 } } } } });
    bridge.answers.get_positions = { positions: {} };
    bridge.answers.get_departments = { departments: [...DEPTS, { id: 'd_new', name: '새 부서' }] };
    markChartStale();
    await flush();
    assert.ok(node('d_new'));
    // 영업, then 새 부서 under the owner; the detached 연구소 after them
    assert.deepEqual([node('d_new').style.left, node('d_lab').style.left], ['244px', '448px']);
  });
});

describe('sub-department read right', () => {
  /** The worker answers each call with the next status. */
  function worker(...statuses) {
    const pending = [...statuses];
    globalThis.fetch = async (url, init) => {
      fetches.push({ url: String(url), init });
      const s = pending.shift() ?? 200;
      if (s instanceof Promise) return s;
      return new Response('{}', { status: s });
    };
  }
  const icon = (user) => $(`#deptview .dept-member[data-member="${user}"]`);

  test('granted: the icon at once, one worker call, the toast', async () => {
    worker(200);
    await start();
    const done = toggleSubtreeRead('d_sales', 'u_jun', '최준', true);
    assert.equal(icon('u_jun').dataset.subtree, '1');
    assert.ok(icon('u_jun').classList.contains('on'));
    await done;
    assert.equal(fetches.length, 1);
    assert.equal(fetches[0].url, 'http://127.0.0.1:10/dept-members/subtree-read');
    assert.equal(fetches[0].init.method, 'POST');
    assert.deepEqual(fetches[0].init.headers, { 'Content-Type': 'application/json', Authorization: 'Bearer wt' });
    assert.deepEqual(JSON.parse(fetches[0].init.body), { orgId: 'ws_acme', deptId: 'd_sales', userId: 'u_jun', enabled: true });
    assert.equal(toast(), '최준님에게 하위 부서 열람을 허용했어요');
    await toggleSubtreeRead('d_sales', 'u_jun', '최준', true);
    assert.equal(fetches.length, 1, 'already so: nothing sent');
    await toggleSubtreeRead('d_team', 'u_sora', '이소라', false);
    assert.equal(toast(), '이소라님의 하위 부서 열람을 껐어요');
  });

  test('refused, or no worker token: the icon returns and the failure toast shows', async () => {
    worker(403);
    await start();
    await toggleSubtreeRead('d_team', 'u_sora', '이소라', false);
    assert.equal(icon('u_sora').dataset.subtree, '1');
    assert.ok(icon('u_sora').classList.contains('on'));
    assert.equal(toast(), '변경하지 못했어요. 잠시 후 다시 시도해주세요.');

    bridge.answers.get_worker_token = () => {
      throw 'no_session';
    };
    await toggleSubtreeRead('d_sales', 'u_jun', '최준', true);
    assert.equal(icon('u_jun').dataset.subtree, '0');
    assert.equal(fetches.length, 1, 'no worker call without a token');
  });

  // The first toggle's worker answer (a refusal) arrives after the second toggle's.
  const overlapping = [
    ['two quick toggles of different members each keep their own answer', ['d_team', 'u_min', '민', true], { u_jun: '0', u_min: '1' }, '변경하지 못했어요. 잠시 후 다시 시도해주세요.'],
    ['a later toggle of the same member wins over the earlier answer', ['d_sales', 'u_jun', '최준', false], { u_jun: '0', u_min: '0' }, '최준님의 하위 부서 열람을 껐어요'],
  ];
  for (const [what, second, icons, lastToast] of overlapping) {
    test(what, async () => {
      const first = deferred();
      worker(first.promise, 200);
      await start();
      const a = toggleSubtreeRead('d_sales', 'u_jun', '최준', true);
      await flush();
      await toggleSubtreeRead(...second);
      first.resolve(new Response('{}', { status: 500 }));
      await a;
      assert.deepEqual({ u_jun: icon('u_jun').dataset.subtree, u_min: icon('u_min').dataset.subtree }, icons);
      assert.equal(toast(), lastToast);
    });
  }

  test('the member menu from the keyboard: Enter on the icon, then its item', async () => {
    worker(200);
    await start();
    icon('u_sora').focus();
    icon('u_sora').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    const item = $('.dept-menu [role=menuitemcheckbox]');
    assert.equal(item.textContent, '하위 부서 열람 허용');
    assert.equal(item.getAttribute('aria-checked'), 'true');
    assert.equal(document.activeElement, item);
    item.click();
    await flush();
    assert.equal(JSON.parse(fetches[0].init.body).enabled, false);
    assert.equal(document.activeElement, icon('u_sora'), 'focus back on the icon');
  });
});

describe('prompts, talk and the keyboard', () => {
  test('the department head’s prompt from the service; an empty one when it fails', async () => {
    await start({ answers: { get_department_detail: { id: 'd_sales', name: '영업본부', agentPrompt: '너는 영업 부서장이다.' } } });
    node('d_sales').querySelector('.dept-node-name').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await flush();
    assert.deepEqual(bridge.callsOf('get_department_detail').map((c) => c.args), [{ jwt: 'jwt', orgId: 'ws_acme', deptId: 'd_sales' }]);
    assert.deepEqual(prompt(), { label: '영업본부 부서장 프롬프트', title: '영업본부 부서장 프롬프트', body: '너는 영업 부서장이다.', empty: false });
    closeOverlay('prompt-viewer');

    bridge.answers.get_department_detail = () => {
      throw 'http_404';
    };
    node('d_team').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await flush();
    assert.equal(prompt().title, '영업팀 부서장 프롬프트');
    assert.ok(prompt().empty);
  });

  test('an agent’s prompt comes from the list; the head’s dot opens the department’s', async () => {
    await start({ answers: { get_department_detail: { name: '영업' } } });
    const [head, research, proposal] = node('d_sales').querySelectorAll('.dept-agent-dot');
    research.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    assert.deepEqual([prompt().title, prompt().body], ['리서치 프롬프트', '조사한다']);
    proposal.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    assert.deepEqual([prompt().title, prompt().empty], ['제안서 프롬프트', true]);
    assert.deepEqual(bridge.callsOf('get_department_detail'), []);
    head.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await flush();
    assert.equal(bridge.callsOf('get_department_detail').length, 1);
  });

  test('the talk button pre-fills the composer with the department', async () => {
    await start();
    node('d_team').click();
    const talk = node('d_team').querySelector('.dept-talk');
    assert.equal(talk.textContent, '이 부서와 대화');
    talk.click();
    assert.equal(getViewMode(), 'chat');
    assert.equal(/** @type {HTMLTextAreaElement} */ ($('#inp')).value, '@영업팀 ');
  });

  test('keyboard: Enter selects a node, Enter again opens its prompt; Tab reaches the talk button', async () => {
    await start({ answers: { get_department_detail: { name: '영업' } } });
    const n = node('d_sales');
    assert.equal(n.tabIndex, 0);
    n.focus();
    n.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    assert.ok(n.classList.contains('selected'));
    assert.equal(n.querySelector('.dept-talk').tagName, 'BUTTON');
    n.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await flush();
    assert.equal(prompt().title, '영업 부서장 프롬프트');
  });

  test('a member: no handles, no member menu, no prompts; talk still works', async () => {
    await start({ role: 'member' });
    assert.equal($('#deptview .dept-handle'), null);
    assert.equal($('#deptview .dept-member[tabindex]'), null);
    assert.equal($('#deptview .dept-member').getAttribute('role'), 'img');
    $('#deptview .dept-member').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    assert.equal($('.dept-menu'), null);
    node('d_sales').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await toggleSubtreeRead('d_sales', 'u_jun', '최준', true);
    await flush();
    assert.deepEqual(bridge.callsOf('get_department_detail'), []);
    assert.equal($('.prompt-card'), null);
    node('d_sales').click();
    node('d_sales').querySelector('.dept-talk').click();
    assert.equal(getViewMode(), 'chat');
  });
});

test('a workspace switch destroys the controllers and forgets the data and every stored position', async () => {
  await start();
  localStorage.setItem('fz_org_pos_ws_other', '{}');
  await reparent('d_lab', 'd_sales');
  assert.ok(localStorage.getItem('fz_org_pos_ws_acme'));
  workspaceSwitched();
  assert.equal($('#deptview').childElementCount, 0);
  assert.equal(chartState().loaded, false);
  assert.deepEqual(Object.keys(localStorage).filter((k) => k.startsWith('fz_org_pos_')), []);
});

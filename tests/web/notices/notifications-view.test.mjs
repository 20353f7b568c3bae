// Notifications and approvals in the frame: the badge from the cache and from fetched events, the
// panel's list and detail views with read marks, the approval dialog and the pending list driven
// through a scripted worker socket, and the reset on workspace switch. The service is a real
// loopback HTTP server that records what the page sent.
import { bridge, dom, until } from '../unit/env.js';
import { FakeSocket } from '../unit/fake-socket.js';
import { test, describe, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { setLang } from '../../../web/core/i18n.js';
import { setConfig } from '../../../web/core/config.js';
import { setJwt, setOrgId, setWorkspaces, resetSession } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { renderMainFrame, setViewMode } from '../../../web/core/frame.js';
import { connect, detachChannel } from '../../../web/core/channel.js';
import { bootSequence } from '../../../web/core/boot.js';
import { cacheWrite, cacheRead } from '../../../web/core/cache.js';
import { isOverlayOpen } from '../../../web/core/overlay.js';
import {
  installNotifications, notificationsState, isPanelOpen, fetchEvents, limits,
} from '../../../web/core/notifications.js';

installNotifications();

const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const key = (k, opts = {}) => document.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts }));
const badge = () => ($('#notifbadge').hidden ? null : $('#notifbadge').textContent);
const rowTitles = () => $$('.notif-row .notif-row-title').map((e) => e.textContent);
const sent = (type) => FakeSocket.last().frames.filter((f) => f.type === type);

const settle = () => new Promise((r) => setTimeout(r, 30));

// ---- the service ------------------------------------------------------------------------------

/** @type {Array<{method: string, url: string, headers: http.IncomingHttpHeaders}>} */
let requests = [];
/** What GET /api/events answers: a status and a text, or a function giving a promise of one. */
let eventsAnswer;
let server;

const today = (h, m) => { const d = new Date(); d.setHours(h, m, 0, 0); return d.toISOString(); };
const EVENTS = [
  { id: 'ev_pay', type: 'payment', title: '결제 완료', body: '3월 결제', createdAt: '2024-03-03T03:00:00Z', read: true },
  { id: 'ev/inv', type: 'invite', title: '새 멤버', body: '이소라 님 합류', createdAt: today(9, 5), read: false, actionUrl: 'https://tessel.test/app/members' },
  { id: 'ev_sys', type: 'billing', title: '영수증', createdAt: today(10, 0), read: false },
];
const json = (body, status = 200) => ({ status, text: JSON.stringify(body) });

before(async () => {
  server = http.createServer(async (req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    let a = { status: 404, text: '{}' };
    if (req.method === 'GET' && req.url === '/api/events') a = typeof eventsAnswer === 'function' ? await eventsAnswer() : eventsAnswer;
    else if (req.method === 'POST' && /^\/api\/events\/[^/]+\/read$/.test(req.url)) a = json({ ok: true });
    if (a === 'drop') {
      req.socket.destroy();
      return;
    }
    res.writeHead(a.status, { 'Content-Type': 'application/json' });
    res.end(a.text);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  // The file's last hook closes it; until then it must not keep the test process alive.
  server.unref();
  setConfig({ serviceOrigin: `http://127.0.0.1:${server.address().port}`, workerOrigin: 'ws://127.0.0.1:10' });
});
after(() => {
  detachChannel();
  // A request the service never answered (the hung-fetch case) would keep the server open.
  server.closeAllConnections();
  server.close();
  dom.window.close();
});

/** Signs in to ws_acme, draws the frame and opens the worker channel. */
async function start({ open = true } = {}) {
  detachChannel();
  workspaceSwitched();
  resetSession();
  FakeSocket.all = [];
  requests = [];
  setJwt('jwt-1');
  setOrgId('ws_acme');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role: 'owner' }, { id: 'ws_globex', name: 'Globex', role: 'member' }]);
  connect('h.e30.s', true);
  renderMainFrame();
  if (open) {
    FakeSocket.last().open();
    await until(() => requests.some((r) => r.url === '/api/events'), 'the first fetch');
    await settle();
  }
  return FakeSocket.last();
}

beforeEach(() => {
  localStorage.clear();
  setLang('ko');
  bridge.reset();
  bridge.answers = { open_external: null };
  document.body.innerHTML = '<div id="app"></div>';
  setViewMode('chat');
  requests = [];
  eventsAnswer = json({ events: EVENTS });
});

describe('badge and events', () => {
  test('cached events give the badge when the frame is drawn, once per workspace; the fetch replaces them', async () => {
    const ten = Array.from({ length: 10 }, (_, i) => ({ id: `c${i}`, type: 'system', title: `캐시 ${i}`, read: false }));
    cacheWrite('ws_acme', 'events', ten);
    eventsAnswer = () => new Promise(() => {}); // the service never answers
    await start({ open: false });
    assert.equal(badge(), '9+');
    cacheWrite('ws_acme', 'events', []);
    renderMainFrame();
    assert.equal(badge(), '9+', 'the cache is read once; the redrawn badge shows the list in memory');
    workspaceSwitched();
    assert.equal(badge(), null, 'a reset forgets the events');
  });

  test('the channel opening fetches the events with the session and workspace; the answer is cached', async () => {
    await start();
    const get = requests.find((r) => r.url === '/api/events');
    assert.equal(get.method, 'GET');
    assert.equal(get.headers.authorization, 'Bearer jwt-1');
    assert.equal(get.headers['x-workspace-id'], 'ws_acme');
    assert.equal(badge(), '2');
    assert.deepEqual(cacheRead('ws_acme', 'events').map((e) => e.id), ['ev_pay', 'ev/inv', 'ev_sys']);
  });

  test('a failed fetch keeps what is shown', async () => {
    const failures = [
      ['an error status', json({ events: [] }, 500)],
      ['a body that is not JSON', { status: 200, text: 'oops' }],
      ['no events array', json({ items: [] })],
      ['a cut connection', 'drop'],
    ];
    for (const [what, answer] of failures) {
      eventsAnswer = json({ events: EVENTS });
      await start();
      assert.equal(badge(), '2', what);
      eventsAnswer = answer;
      requests = [];
      await fetchEvents();
      assert.ok(requests.some((r) => r.url === '/api/events'), what);
      assert.equal(badge(), '2', what);
      assert.equal(notificationsState().events.length, 3, what);
    }
  });

  test('one fetch at a time; one that hangs is given up, and the next one goes out', async (t) => {
    await start();
    const usual = limits.fetchMs;
    t.after(() => (limits.fetchMs = usual));
    limits.fetchMs = 300;
    eventsAnswer = () => new Promise(() => {});
    requests = [];
    const hung = fetchEvents();
    await fetchEvents();
    await until(() => requests.length === 1, 'the first request');
    await settle();
    assert.equal(requests.length, 1, 'the second call waits for the first');
    await Promise.race([hung, new Promise((_, no) => setTimeout(() => no(new Error('the hung fetch was never given up')), 3000))]);
    eventsAnswer = json({ events: [] });
    await fetchEvents();
    assert.equal(requests.filter((r) => r.url === '/api/events').length, 2);
    assert.equal(badge(), null, 'the later answer is shown');
  });

  test('an answer that arrives after a workspace switch is dropped', async () => {
    await start();
    let release;
    eventsAnswer = () => new Promise((r) => (release = () => r(json({ events: [{ id: 'late', read: false }] }))));
    requests = [];
    const pending = fetchEvents();
    await until(() => release, 'the held request');
    workspaceSwitched();
    setOrgId('ws_globex');
    release();
    await pending;
    assert.deepEqual(notificationsState().events, []);
    assert.equal(cacheRead('ws_globex', 'events'), undefined);
    assert.equal(cacheRead('ws_acme', 'events').some((e) => e.id === 'late'), false);
  });
});

describe('the panel', () => {
  test('lists approvals first and events newest first; a row opens its detail and marks it read', async () => {
    const ws = await start();
    ws.deliver({ type: 'approval_pending', items: [{ id: 'ap_1', summary: '파일 수정', dept: '경영지원', createdAt: today(11, 0) }] });
    assert.equal(badge(), '3');
    requests = [];
    $('#notifbell').click();
    assert.ok(isPanelOpen());
    const card = $('.notif-panel');
    assert.equal(card.getAttribute('role'), 'dialog');
    assert.equal(card.getAttribute('aria-label'), '알림');
    assert.deepEqual(rowTitles(), ['승인 · 경영지원', '알림 · 영수증', '초대 · 새 멤버', '결제 · 결제 완료']);
    assert.deepEqual($$('.notif-row').map((r) => r.classList.contains('unread')), [true, true, true, false]);
    assert.deepEqual($$('.notif-row .notif-time').map((e) => e.textContent), ['11:00', '10:00', '09:05', '3/3']);
    assert.equal(document.activeElement, $('.notif-row'), 'the first row takes focus');
    await until(() => requests.some((r) => r.url === '/api/events'), 'the fetch on opening');

    // The invite: read at once, reported, and its detail shown with the link.
    $$('.notif-row')[2].click();
    assert.equal(badge(), '2');
    assert.equal(notificationsState().events.find((e) => e.id === 'ev/inv').read, true);
    const read = await until(() => requests.find((r) => r.method === 'POST'), 'the read call');
    assert.equal(read.url, '/api/events/ev%2Finv/read');
    assert.equal(read.headers.authorization, 'Bearer jwt-1');
    assert.equal(read.headers['x-workspace-id'], 'ws_acme');
    assert.equal($('.notif-detail-title').textContent, '초대 · 새 멤버');
    assert.equal($('.notif-detail-body').textContent, '이소라 님 합류');
    assert.equal(document.activeElement, $('.notif-back'));

    // Escape goes back to the list (focus on the row it came from), then closes.
    key('Escape');
    assert.ok(isPanelOpen());
    assert.equal(rowTitles().length, 4);
    assert.equal(document.activeElement, $$('.notif-row')[2]);
    assert.equal($$('.notif-row')[2].classList.contains('unread'), false);
    key('Escape');
    assert.equal(isPanelOpen(), false);
    assert.equal(notificationsState().selected, null);
  });

  test('an event link opens outside and closes the panel; a read event is not reported again', async () => {
    await start();
    $('#notifbell').click();
    const rows = $$('.notif-row');
    rows[2].click(); // already read
    assert.equal($('.notif-actions'), null, 'no link, no actions');
    $('.notif-back').click();
    requests = [];
    $$('.notif-row')[1].click();
    $('.notif-actions .btn').click();
    assert.deepEqual(bridge.callsOf('open_external').map((c) => c.args), [{ url: 'https://tessel.test/app/members' }]);
    assert.equal(isPanelOpen(), false);
    await settle();
    assert.equal(requests.filter((r) => r.method === 'POST').length, 1);
  });

  test('a read mark made while a fetch is out survives that fetch\'s older answer', async () => {
    await start();
    let release;
    eventsAnswer = () => new Promise((r) => (release = () => r(json({ events: EVENTS }))));
    $('#notifbell').click();
    await until(() => release, 'the held fetch');
    $$('.notif-row')[0].click(); // 영수증, unread on the service until the read call lands
    assert.equal(badge(), '1');
    release();
    await until(() => cacheRead('ws_acme', 'events').find((e) => e.id === 'ev_sys').read === true, 'the answer');
    assert.equal(badge(), '1');
    assert.equal($('.notif-detail-title').textContent, '알림 · 영수증', 'the detail stays open across the refresh');
  });

  test('an empty list says so; the panel is rebuilt in place when events arrive', async () => {
    let release;
    eventsAnswer = () => new Promise((r) => (release = () => r(json({ events: [{ id: 'n1', type: 'system', title: '점검', read: false }] }))));
    await start({ open: false });
    FakeSocket.last().open();
    $('#notifbell').click();
    assert.equal($('.notif-empty').textContent, '알림이 없어요');
    await until(() => release, 'the held fetch');
    release();
    await until(() => $('.notif-row'), 'the rebuilt list');
    assert.deepEqual(rowTitles(), ['알림 · 점검']);
    assert.equal(badge(), '1');
  });
});

describe('approvals', () => {
  test('a request raises the blocking dialog; the same id again changes nothing; another replaces it undecided', async () => {
    const ws = await start();
    ws.deliver({ type: 'approval_request', id: 'ap_1', summary: '  ~/Desktop/a.txt 파일을 만듭니다. ' });
    const dlg = $('.approval-card');
    assert.equal(dlg.getAttribute('role'), 'alertdialog');
    assert.equal(dlg.getAttribute('aria-label'), '로컬 작업 승인');
    assert.equal(dlg.querySelector('.dialog-desc').textContent, 'TESSEL가 연결된 PC에서 다음 작업 수행을 요청합니다. 승인하시겠어요?');
    assert.equal(dlg.querySelector('.approval-summary').textContent, '~/Desktop/a.txt 파일을 만듭니다.');
    assert.deepEqual([...dlg.querySelectorAll('button')].map((b) => b.textContent), ['거부', '승인']);
    assert.equal(document.activeElement.textContent, '거부', 'focus starts on the safe choice');
    ws.deliver({ type: 'approval_request', id: 'ap_1', summary: 'other' });
    assert.equal($('.approval-card'), dlg);
    ws.deliver({ type: 'approval_request', id: 'ap_2' });
    assert.equal(dlg.isConnected, false);
    assert.equal($$('.approval-card').length, 1);
    assert.equal($('.approval-card .approval-summary').textContent, '에이전트가 작업 승인을 요청했어요.');
    assert.deepEqual(sent('approval_decision'), [], 'the replaced dialog decided nothing');
    for (const bad of [{ type: 'approval_request' }, { type: 'approval_request', id: 9 }, '{"type":"approval_request","id":'] ) ws.deliver(bad);
    assert.equal(notificationsState().dialogId, 'ap_2', 'malformed requests are ignored');
  });

  test('each way out of the dialog sends its decision and removes it at once', async () => {
    const ways = [
      ['approve', () => $$('.approval-card button')[1].click(), true],
      ['reject', () => $$('.approval-card button')[0].click(), false],
      ['Escape', () => key('Escape'), false],
      ['a click outside', () => $('.approval-backdrop').click(), false],
    ];
    for (const [how, act, approve] of ways) {
      const ws = await start();
      ws.deliver({ type: 'approval_pending', items: [{ id: 'ap_x', summary: 's' }] });
      ws.deliver({ type: 'approval_request', id: 'ap_x', summary: 's' });
      act();
      assert.equal($('.approval-backdrop'), null, how);
      assert.deepEqual(sent('approval_decision'), [{ type: 'approval_decision', id: 'ap_x', approve, approved: approve, orgId: 'ws_acme' }], how);
      assert.equal(notificationsState().dialogId, '', how);
      assert.deepEqual(notificationsState().pending, [], how);
      // The worker still lists it: hidden for a minute; a repeated request does not ask again.
      ws.deliver({ type: 'approval_pending', items: [{ id: 'ap_x' }, { id: 'ap_y' }] });
      assert.deepEqual(notificationsState().pending, ['ap_y'], how);
      ws.deliver({ type: 'approval_request', id: 'ap_x', summary: 's' });
      assert.equal($('.approval-card'), null, how);
    }
  });

  test('a decision while the channel is closed is dropped: the approval stays pending', async () => {
    const ws = await start();
    ws.deliver({ type: 'approval_pending', items: [{ id: 'ap_x', summary: 's' }] });
    ws.deliver({ type: 'approval_request', id: 'ap_x', summary: 's' });
    ws.readyState = 3; // closed, its close not yet handled
    $$('.approval-card button')[1].click();
    assert.equal($('.approval-card'), null);
    assert.deepEqual(ws.frames.filter((f) => f.type === 'approval_decision'), []);
    assert.deepEqual(notificationsState().pending, ['ap_x']);
    assert.equal(badge(), '3');
  });

  test('pending lists replace the list; deciding in the panel detail returns to the list', async () => {
    const ws = await start();
    ws.deliver({ type: 'approval_pending', items: [{ id: 'ap_1', summary: '하나', dept: '영업' }, { id: 'ap_2', summary: '둘' }, { id: 'ap_1' }] });
    assert.equal(badge(), '4');
    ws.deliver({ type: 'approval_pending', items: 'nope' });
    assert.deepEqual(notificationsState().pending, ['ap_1', 'ap_2'], 'items that are not a list are ignored');
    $('#notifbell').click();
    assert.deepEqual(rowTitles().slice(0, 2), ['승인 · 영업', '둘']);
    $$('.notif-row')[1].click();
    assert.equal($('.notif-detail-title').textContent, '승인');
    assert.equal($('.notif-detail-body').textContent, '둘');
    $$('.notif-actions .btn')[1].click();
    assert.deepEqual(sent('approval_decision').map((f) => [f.id, f.approve]), [['ap_2', true]]);
    assert.ok($('.notif-row'), 'back on the list');
    assert.equal(document.activeElement, $('.notif-row'));
    assert.deepEqual(rowTitles().slice(0, 1), ['승인 · 영업']);

    // The approval shown in the detail leaves the pending list: back to the list.
    $('.notif-row').click();
    ws.deliver({ type: 'approval_pending', items: [] });
    assert.equal($('.notif-detail'), null);
    assert.equal(notificationsState().selected, null);
    assert.equal(badge(), '2');
  });

  test('over the open panel the dialog owns Escape; the panel stays and gets its focus back', async () => {
    const ws = await start();
    $('#notifbell').click();
    const row = $('.notif-row').dataset.fk;
    ws.deliver({ type: 'approval_request', id: 'ap_1', summary: 's' });
    assert.equal(document.activeElement, $('.approval-card button'));
    key('Escape');
    assert.equal($('.approval-card'), null);
    assert.ok(isPanelOpen(), 'the panel is still open');
    assert.equal(document.activeElement.dataset.fk, row, 'the panel row it came from (the rebuilt panel keeps it)');
    assert.deepEqual(sent('approval_decision').map((f) => f.approve), [false]);
    key('Escape');
    assert.equal(isPanelOpen(), false);
  });
});

describe('reset', () => {
  test('a workspace switch closes the panel and the dialog without a decision and forgets everything', async () => {
    const ws = await start();
    ws.deliver({ type: 'approval_pending', items: [{ id: 'ap_1' }] });
    $('#notifbell').click();
    $('.notif-row').click();
    ws.deliver({ type: 'approval_request', id: 'ap_1', summary: 's' });
    cacheWrite('ws_globex', 'events', [{ id: 'g1', type: 'invite', title: 'Welcome', read: false }]);
    workspaceSwitched();
    setOrgId('ws_globex');
    assert.equal(isOverlayOpen('approval'), false);
    assert.equal(isPanelOpen(), false);
    assert.deepEqual(sent('approval_decision'), []);
    assert.deepEqual(notificationsState(), { events: [], pending: [], decided: [], selected: null, dialogId: '', cachedLoaded: false });
    renderMainFrame();
    assert.equal(badge(), '1', 'the new workspace\'s cache');
  });

  test('a restore that moves to another workspace shows that workspace\'s cached events', async () => {
    detachChannel();
    workspaceSwitched();
    resetSession();
    localStorage.setItem('fz_org', 'ws_gone');
    cacheWrite('ws_gone', 'events', [{ id: 'x', read: false }, { id: 'y', read: false }]);
    cacheWrite('ws_acme', 'events', [{ id: 'a', read: false }]);
    eventsAnswer = () => new Promise(() => {});
    let releaseToken;
    let released = false;
    bridge.answers = {
      session_secret_get: 'jwt-1',
      // The first token request waits; the one for the workspace the start moves to answers.
      get_worker_token: () =>
        released ? 'wt' : new Promise((r) => (releaseToken = () => { released = true; r('wt'); })),
      get_account: { name: 'N', email: 'e@x', workspaces: [{ id: 'ws_acme', name: 'A', role: 'owner' }], activeWorkspaceId: 'ws_acme' },
    };
    const done = bootSequence();
    await until(() => releaseToken, 'the token request');
    assert.equal(badge(), '2', 'first drawn from the stored workspace');
    releaseToken();
    await done;
    assert.equal(badge(), '1');
    assert.deepEqual(notificationsState().events.map((e) => e.id), ['a']);
  });

  test('a panel whose screen was replaced opens again', async () => {
    await start();
    $('#notifbell').click();
    document.getElementById('app').replaceChildren();
    renderMainFrame();
    assert.equal(isPanelOpen(), false);
    $('#notifbell').click();
    assert.ok(isPanelOpen());
    assert.equal($$('.notif-panel').length, 1);
  });
});

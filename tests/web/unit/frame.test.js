import { bridge, flush, alerts } from './env.js';
import './fake-socket.js';
import { test, describe, beforeEach, after, mock } from 'node:test';
import { detachChannel } from '../../../web/core/channel.js';
import assert from 'node:assert/strict';
import { setLang, chooseLang } from '../../../web/core/i18n.js';
import {
  setJwt,
  setOrgId,
  setProfile,
  setWorkspaces,
  setWsName,
  resetSession,
} from '../../../web/core/session.js';
import {
  renderMainFrame,
  setDmBadge,
  getViewMode,
  setViewMode,
} from '../../../web/core/frame.js';
import { refreshSwitcher } from '../../../web/core/switcher.js';
import { openAccountPanel, isAccountPanelOpen } from '../../../web/core/account-panel.js';
import { openOverlay, isOverlayOpen } from '../../../web/core/overlay.js';
import { showToast, TOAST_MS } from '../../../web/core/toast.js';
import { showPromptViewer } from '../../../web/core/prompt-viewer.js';
import { installChartGuide } from '../../../web/org/chart-guide.js';

const WS = {
  acme: { id: 'ws_acme', name: '테셀랩의 회사', role: 'owner', locale: 'ko-KR' },
  globex: { id: 'ws_globex', name: 'Globex Trading', role: 'member', department: '영업', locale: null },
  lab: { id: 'ws_lab', name: 'Lab', role: 'member', locale: null },
};

/** @param {Array<any>} list @param {string} current */
function session(list, current, role) {
  resetSession();
  setJwt('jwt');
  setOrgId(current);
  setWsName('TESSEL');
  setProfile('김데모', 'demo@tessel.test');
  setWorkspaces(list.map((w) => (role && w.id === current ? { ...w, role } : w)));
}

function key(k, opts = {}) {
  document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts }));
}

/** Waits for animation frames to run (jsdom runs them on a timer). */
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));

beforeEach(() => {
  setLang('ko');
  localStorage.clear();
  bridge.reset();
  document.body.innerHTML = '<div id="app"></div>';
  setViewMode('chat');
});

describe('workspace switcher', () => {
  test('only the current workspace: a disabled button without chevron or list box', () => {
    session([WS.acme], 'ws_acme');
    renderMainFrame();
    const sb = document.getElementById('sbws');
    const btn = sb.querySelector('.ws-current');
    assert.equal(btn.disabled, true);
    assert.ok(btn.classList.contains('single'));
    assert.equal(sb.querySelector('.ws-chevron'), null);
    assert.equal(sb.querySelector('[role=listbox]'), null);
    assert.equal(btn.querySelector('.ws-name').textContent, '테셀랩');
    assert.equal(btn.querySelector('.ws-role').textContent, '소유자');
  });

  test('a current workspace missing from the list: the display name without role, every entry listed', () => {
    session([WS.globex, WS.lab], 'ws_gone');
    setWsName('Stored Name');
    renderMainFrame();
    const sb = document.getElementById('sbws');
    const btn = sb.querySelector('.ws-current');
    assert.equal(btn.querySelector('.ws-name').textContent, 'Stored Name');
    assert.equal(btn.querySelector('.ws-role'), null);
    const rows = [...sb.querySelectorAll('.ws-row')].map((r) => [r.dataset.id, r.querySelector('.ws-role').textContent]);
    assert.deepEqual(rows, [['ws_globex', '영업'], ['ws_lab', '부서 미배치']]);
  });

  test('an empty list leaves the switcher empty', () => {
    session([], 'ws_acme');
    renderMainFrame();
    assert.equal(document.getElementById('sbws').childElementCount, 0);
  });

  test('the list box opens and closes with aria-expanded and the open class in step', () => {
    session([WS.acme, WS.globex], 'ws_acme');
    renderMainFrame();
    const sb = document.getElementById('sbws');
    const btn = sb.querySelector('.ws-current');
    btn.click();
    assert.equal(btn.getAttribute('aria-expanded'), 'true');
    assert.ok(sb.classList.contains('open'));
    assert.equal(sb.querySelector('[role=listbox]').hidden, false);
    btn.click();
    assert.equal(btn.getAttribute('aria-expanded'), 'false');
    assert.ok(!sb.classList.contains('open'));
    btn.click();
    refreshSwitcher();
    assert.ok(!document.getElementById('sbws').classList.contains('open'), 'a re-render closes it');
  });

  test('the open list closes on Escape from the button or a row, on a press outside and when the focus leaves', () => {
    session([WS.acme, WS.globex, WS.lab], 'ws_acme');
    renderMainFrame();
    const sb = document.getElementById('sbws');
    const outside = document.createElement('button');
    document.body.append(outside);
    const ways = [
      ['Escape on the button', () => sb.querySelector('.ws-current').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
      ['Escape on a row', () => sb.querySelector('.ws-row').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
      ['a press outside', () => outside.dispatchEvent(new Event('pointerdown', { bubbles: true }))],
      ['the focus leaving', () => outside.focus()],
    ];
    for (const [way, act] of ways) {
      refreshSwitcher();
      sb.querySelector('.ws-current').click();
      assert.ok(sb.classList.contains('open'), way);
      sb.querySelector('.ws-row').dispatchEvent(new Event('pointerdown', { bubbles: true }));
      assert.ok(sb.classList.contains('open'), `${way}: a press inside keeps it open`);
      act();
      assert.ok(!sb.classList.contains('open'), way);
      assert.equal(sb.querySelector('.ws-current').getAttribute('aria-expanded'), 'false', way);
      assert.equal(sb.querySelector('[role=listbox]').hidden, true, way);
    }
    assert.equal(document.activeElement, outside);
    sb.querySelector('.ws-current').click();
    sb.querySelector('.ws-row').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal(document.activeElement, sb.querySelector('.ws-current'), 'Escape gives the focus back to the button');
  });
});

describe('frame controls', () => {
  test('the DM badge hides for 0 and caps at 99+', () => {
    session([WS.acme], 'ws_acme');
    renderMainFrame();
    const b = document.getElementById('dmbadge');
    for (const [n, hidden, text] of [[0, true, ''], [-3, true, ''], [7, false, '7'], [99, false, '99'], [100, false, '99+'], [5000, false, '99+']]) {
      setDmBadge(n);
      assert.equal(b.hidden, hidden, String(n));
      assert.equal(b.textContent, text, String(n));
    }
  });

  test('Shift+Tab cycles chat → agent → dept → chat, but not while the account panel is open', async () => {
    session([WS.acme], 'ws_acme');
    renderMainFrame();
    const shell = document.querySelector('.shell');
    key('Tab', { shiftKey: true });
    assert.equal(getViewMode(), 'agent');
    assert.ok(shell.classList.contains('agent'));
    key('Tab', { shiftKey: true });
    assert.equal(getViewMode(), 'dept');
    assert.ok(shell.classList.contains('dept') && !shell.classList.contains('agent'));
    assert.ok(document.getElementById('gridtoggle').classList.contains('active'));
    key('Tab', { shiftKey: true });
    assert.equal(getViewMode(), 'chat');
    openAccountPanel();
    const ev = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    document.dispatchEvent(ev);
    assert.equal(getViewMode(), 'chat');
    assert.equal(ev.defaultPrevented, false);
    key('Escape');
    assert.equal(isAccountPanelOpen(), false);
  });

  test('the toggles move between the modes, show which is pressed and say where they lead', () => {
    installChartGuide();
    session([WS.acme], 'ws_acme');
    renderMainFrame();
    const dept = document.getElementById('depttoggle');
    const grid = document.getElementById('gridtoggle');
    assert.equal(dept.getAttribute('aria-label'), '부서 구조도');
    assert.equal(dept.querySelector('.view-switch-label').textContent, '부서 구조도', 'a visible label within the name');
    assert.equal(grid.getAttribute('aria-label'), '부서 구조도 캔버스');
    assert.equal(grid.querySelector('.view-switch-label').textContent, '캔버스');
    assert.equal(dept.title, 'AI와 대화하며 부서를 설계해요');
    // After each press: the mode, both pressed states, both tips.
    const steps = [
      [dept, 'agent', '채팅으로 돌아가기', '부서 구조도를 캔버스에서 봐요'],
      [grid, 'dept', '채팅으로 돌아가기', 'AI 부서 설계로 돌아가기'],
      [grid, 'agent', '채팅으로 돌아가기', '부서 구조도를 캔버스에서 봐요'],
      [dept, 'chat', 'AI와 대화하며 부서를 설계해요', '부서 구조도를 캔버스에서 봐요'],
      [grid, 'dept', '채팅으로 돌아가기', 'AI 부서 설계로 돌아가기'],
      [dept, 'chat', 'AI와 대화하며 부서를 설계해요', '부서 구조도를 캔버스에서 봐요'],
    ];
    for (const [btn, want, deptTip, gridTip] of steps) {
      btn.click();
      assert.equal(getViewMode(), want);
      assert.equal(dept.classList.contains('active'), want !== 'chat');
      assert.equal(dept.getAttribute('aria-pressed'), String(want !== 'chat'));
      assert.equal(grid.getAttribute('aria-pressed'), String(want === 'dept'));
      assert.deepEqual([dept.title, grid.title], [deptTip, gridTip]);
    }
    // The chart view's own way back, labelled, and its legend.
    grid.click();
    const back = document.getElementById('chartback');
    assert.equal(back.textContent, '채팅으로 돌아가기');
    assert.deepEqual([...document.querySelectorAll('.chart-legend li')].map((li) => li.textContent), ['부서장', '에이전트', '멤버', '하위 부서 열람 가능']);
    back.click();
    assert.equal(getViewMode(), 'chat');
    chooseLang('en');
    assert.equal(dept.title, 'Design your departments in a chat with AI', 'the tips follow the language');
    assert.equal(back.textContent, 'Back to chat');
    chooseLang('ko');
  });

  test('the sidebar toggle persists its state', () => {
    session([WS.acme], 'ws_acme');
    renderMainFrame();
    document.getElementById('sbtoggle').click();
    assert.ok(document.querySelector('.shell').classList.contains('collapsed'));
    assert.equal(localStorage.getItem('fz_sb_collapsed'), '1');
    renderMainFrame();
    assert.ok(document.querySelector('.shell').classList.contains('collapsed'));
    document.getElementById('sbtoggle').click();
    assert.equal(localStorage.getItem('fz_sb_collapsed'), '0');
  });

  test('managers see auto-arrange and billing; members see neither', () => {
    for (const [role, manager] of [['owner', true], ['admin', true], ['member', false]]) {
      session([WS.acme], 'ws_acme', role);
      renderMainFrame();
      assert.equal(!!document.getElementById('deptarrange'), manager, role);
      openAccountPanel();
      assert.equal(!!document.querySelector('[data-item=billing]'), manager, role);
      key('Escape');
    }
  });

  test('the account box shows the e-mail, else the name, else the fallback', () => {
    for (const [name, email, label] of [['김데모', 'demo@tessel.test', 'demo@tessel.test'], ['김데모', '', '김데모'], ['', '', '사용자']]) {
      session([WS.acme], 'ws_acme');
      setProfile(name, email);
      renderMainFrame();
      assert.equal(document.querySelector('#acctbox .acct-name').textContent, label);
      assert.equal(document.querySelector('#acctbox .avatar').textContent, label[0].toUpperCase());
    }
  });

  test('the empty state names the workspace', () => {
    session([WS.acme], 'ws_acme');
    setWsName('테셀랩');
    renderMainFrame();
    assert.equal(document.getElementById('emptydesc').textContent, '테셀랩 에이전트에게 무엇이든 물어보세요.');
    assert.equal(document.getElementById('empty').hidden, false);
  });
});

describe('overlays', () => {
  test('show on the next frame, close on the backdrop but not the card, and leave after the delay', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      let closed = 0;
      const o = openOverlay({ kind: 'probe', label: 'Probe', closeDelay: 180, build: (card) => card.append('x'), onClose: () => closed++ });
      assert.ok(!o.backdrop.classList.contains('show'));
      assert.equal(o.card.getAttribute('role'), 'dialog');
      assert.equal(o.card.getAttribute('aria-label'), 'Probe');
      mock.timers.reset();
      await frames();
      mock.timers.enable({ apis: ['setTimeout'] });
      assert.ok(o.backdrop.classList.contains('show'));
      o.card.click();
      assert.equal(isOverlayOpen('probe'), true);
      o.backdrop.click();
      assert.equal(closed, 1);
      assert.ok(!o.backdrop.classList.contains('show'));
      assert.ok(o.backdrop.isConnected);
      mock.timers.tick(179);
      assert.ok(o.backdrop.isConnected);
      mock.timers.tick(1);
      assert.ok(!o.backdrop.isConnected);
    } finally {
      mock.timers.reset();
    }
  });

  test('one of each kind: "keep" ignores a second request, "replace" closes the first', () => {
    const a = openOverlay({ kind: 'k', label: 'a', closeDelay: 0, build() {} });
    assert.equal(openOverlay({ kind: 'k', label: 'b', closeDelay: 0, ifOpen: 'keep', build() {} }), undefined);
    const c = openOverlay({ kind: 'k', label: 'c', closeDelay: 0, build() {} });
    assert.ok(!a.backdrop.isConnected);
    assert.ok(c.backdrop.isConnected);
    assert.equal(document.querySelectorAll('.overlay-backdrop').length, 1);
    c.close();
  });

  test('Escape closes only through the handler that lives while the overlay is open', () => {
    const spy = mock.method(document, 'removeEventListener');
    const o = openOverlay({ kind: 'esc', label: 'e', closeDelay: 0, build() {} });
    key('Escape');
    assert.ok(!o.backdrop.isConnected);
    assert.ok(spy.mock.calls.some((c) => c.arguments[0] === 'keydown'));
    spy.mock.restore();
  });

  test('only the overlay opened last takes Escape; onEscape may step back instead of closing', () => {
    let steps = 0;
    const panel = openOverlay({ kind: 'under', label: 'u', closeDelay: 0, onEscape: (close) => (++steps > 1 ? close() : undefined), build() {} });
    const dialog = openOverlay({ kind: 'over', label: 'o', closeDelay: 0, build() {} });
    key('Escape');
    assert.ok(!dialog.backdrop.isConnected);
    assert.ok(panel.backdrop.isConnected, 'the overlay below keeps its place');
    assert.equal(steps, 0);
    key('Escape');
    assert.ok(panel.backdrop.isConnected, 'the first Escape only stepped back');
    key('Escape');
    assert.ok(!panel.backdrop.isConnected);
  });

  test('the prompt viewer shows text as plain text, a placeholder when empty, and replaces itself', () => {
    showPromptViewer('영업 프롬프트', '  <b>hi</b>\n ');
    let card = document.querySelector('.prompt-card');
    assert.equal(card.getAttribute('aria-label'), '영업 프롬프트');
    assert.equal(card.querySelector('.prompt-body').textContent, '<b>hi</b>');
    assert.equal(card.querySelector('b'), null);
    showPromptViewer('빈 프롬프트', '   ');
    const open = [...document.querySelectorAll('.prompt-card')].filter((c) => c.closest('.overlay-backdrop').classList.contains('show') || c.getAttribute('aria-label') === '빈 프롬프트');
    card = open.find((c) => c.getAttribute('aria-label') === '빈 프롬프트');
    assert.equal(card.querySelector('.prompt-empty').textContent, '아직 시스템 프롬프트가 없어요.');
    key('Escape');
    assert.equal(isOverlayOpen('prompt-viewer'), false);
  });
});

describe('toast', () => {
  test('a second toast replaces the text and stays 2.6 s from its own start', () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      showToast('first');
      const el = document.querySelector('.dept-toast');
      mock.timers.tick(2000);
      showToast('second');
      assert.equal(document.querySelectorAll('.dept-toast').length, 1);
      assert.equal(el.textContent, 'second');
      mock.timers.tick(TOAST_MS - 1);
      assert.ok(el.classList.contains('show'));
      mock.timers.tick(1);
      assert.ok(!el.classList.contains('show'));
    } finally {
      mock.timers.reset();
    }
  });
});

describe('workspace creation', () => {
  test('a blank name submits nothing; pressing twice while it runs creates once', async () => {
    session([WS.acme], 'ws_acme');
    renderMainFrame();
    let release;
    bridge.answers.create_workspace = () => new Promise((r) => (release = r));
    bridge.answers.get_account = { workspaces: [WS.acme, { id: 'ws_new', name: 'New', role: 'owner' }] };
    bridge.answers.get_worker_token = 'wt';
    bridge.answers.open_external = null;
    globalThis.fetch = async () => new Response(JSON.stringify({ ott: 'o1' }), { status: 200 });
    openAccountPanel();
    document.querySelector('[data-item=createWorkspace]').click();
    const input = document.querySelector('.wscreate-card input');
    const submit = document.querySelector('.wscreate-card .btn.primary');
    input.value = '   ';
    submit.click();
    assert.equal(bridge.callsOf('create_workspace').length, 0);
    input.value = ' New ';
    submit.click();
    submit.click();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.equal(bridge.callsOf('create_workspace').length, 1);
    assert.deepEqual(bridge.callsOf('create_workspace')[0].args, { jwt: 'jwt', name: 'New' });
    assert.equal(submit.textContent, '생성 중…');
    release('ws_new');
    await flush(10);
    assert.equal(isOverlayOpen('ws-create'), false);
    assert.equal(isAccountPanelOpen(), false);
    const opened = bridge.callsOf('open_external').map((c) => new URL(c.args.url));
    assert.equal(opened.length, 1);
    assert.deepEqual([...opened[0].searchParams.keys()], ['ott', 'ws', 'next', 'locale']);
    assert.equal(opened[0].searchParams.get('next'), 'app');
    assert.equal(opened[0].searchParams.get('ws'), 'ws_new');
    assert.equal(localStorage.getItem('fz_org'), 'ws_new');
  });

  test('a failed creation keeps the dialog open with the error and the button usable', async () => {
    session([WS.acme], 'ws_acme');
    bridge.answers.create_workspace = () => {
      throw '워크스페이스 생성 실패';
    };
    openAccountPanel();
    document.querySelector('[data-item=createWorkspace]').click();
    const input = document.querySelector('.wscreate-card input');
    const submit = document.querySelector('.wscreate-card .btn.primary');
    input.value = 'X';
    submit.click();
    await flush();
    assert.equal(submit.disabled, false);
    assert.equal(submit.textContent, '만들고 웹에서 설정하기');
    assert.equal(document.querySelector('.wscreate-card .form-error').textContent, '생성에 실패했어요. 잠시 후 다시 시도해 주세요.');
    key('Escape');
  });
});

describe('web hand-off', () => {
  test('no one-time token shows the blocking alert and opens nothing', async () => {
    session([WS.acme], 'ws_acme');
    const { openHandoff } = await import('../../../web/core/handoff.js');
    for (const answer of [
      () => new Response('{}', { status: 500 }),
      () => new Response('{"ott":""}', { status: 200 }),
      () => new Response('not json', { status: 200 }),
      () => {
        throw new TypeError('network');
      },
    ]) {
      alerts.length = 0;
      globalThis.fetch = async () => answer();
      await openHandoff('ws_acme', 'billing');
      assert.deepEqual(alerts, ['불러오지 못했습니다']);
    }
    assert.equal(bridge.callsOf('open_external').length, 0);
  });
});

// No timer of the channel (ping, handshake limit, reconnect) outlives the tests.
after(() => detachChannel());

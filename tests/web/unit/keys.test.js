// The page's keys in jsdom against the demo service (in this process, on loopback ports): which
// shortcut fires where (text fields, input methods, other layouts, open overlays), the overlay
// stack under Escape, the sheet in the page's language, and the quick switcher from typing to
// the opened conversation, thread or workspace.
import { bridge, dom, flush, until } from './env.js';
import { FakeSocket } from './fake-socket.js';
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createDevService } from '../../../tools/devservice/src/app.js';
import { setLang, chooseLang } from '../../../web/core/i18n.js';
import { setConfig } from '../../../web/core/config.js';
import { setJwt, setOrgId, setWorkspaces, setWsName } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { renderMainFrame, isFrameShown } from '../../../web/core/frame.js';
import { connect, detachChannel } from '../../../web/core/channel.js';
import { isOverlayOpen, topOverlayKind, closeOverlay, getOverlay } from '../../../web/core/overlay.js';
import { openAccountPanel } from '../../../web/core/account-panel.js';
import { installShortcuts, SHEET } from '../../../web/core/shortcuts.js';
import { QUICK_OPEN } from '../../../web/core/quick-open.js';
import { installChat, chatState } from '../../../web/chat/index.js';
import { installDm } from '../../../web/chat/dm.js';
import { dmState, isDmShown } from '../../../web/chat/dm-view.js';
import { TEXTS } from '../../../web/core/texts.js';

const ko = (/** @type {string} */ k) => TEXTS[k][0];
const en = (/** @type {string} */ k) => TEXTS[k][1];
const $ = (/** @type {string} */ s) => /** @type {HTMLElement|null} */ (document.querySelector(s));
const $$ = (/** @type {string} */ s) => /** @type {HTMLElement[]} */ ([...document.querySelectorAll(s)]);

/** Presses a key on an element (the focused one by default); answers whether the page took it. */
function press(key, opts = {}, el = document.activeElement ?? document.body) {
  return !el.dispatchEvent(new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...opts }));
}

/** Loopback round trips on a busy machine get time. */
const WAIT_MS = 20000;

const token = (uid) => `h.${Buffer.from(JSON.stringify({ uid })).toString('base64url')}.s`;
const CONVOS = [
  { id: 'c_welcome', title: '데모 둘러보기' },
  { id: 'c_q3', title: '3분기 매출 정리' },
  { id: 'c_plan', title: 'Launch plan' },
];
/** The conversation ids the page asked histories for, in order. */
const histories = () => FakeSocket.last().sent.map((s) => JSON.parse(s)).filter((f) => f.type === 'convo_history').map((f) => f.conversationId);

function closeAll() {
  for (let i = 0; i < 5 && topOverlayKind(); i++) closeOverlay(/** @type {string} */ (topOverlayKind()));
}

/** Types into the switcher's box as an input method would leave it. @param {string} text */
function typeQuery(text) {
  const box = /** @type {HTMLInputElement} */ ($('.quick-input'));
  box.value = text;
  box.dispatchEvent(new window.Event('input', { bubbles: true }));
  return box;
}
const quickRows = () => $$('.quick-row').map((r) => `${r.dataset.kind}:${r.querySelector('.quick-title')?.textContent}`);

let svc;
before(async () => {
  svc = await createDevService({ servicePort: 0, workerPort: 0, admin: true, streamDelayMs: 1 });
  const r = await fetch(`${svc.origins.service}/api/auth/password/login`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: 'demo@tessel.test', password: 'demo1234', client: 'native' }),
  });
  const jwt = (await r.json()).jwt;
  setConfig({ serviceOrigin: svc.origins.service, workerOrigin: 'ws://127.0.0.1:10' });
  setLang('ko');
  setJwt(jwt);
  setOrgId('ws_acme');
  setWsName('테셀랩의 회사');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩의 회사', role: 'owner' }, { id: 'ws_globex', name: 'Globex Trading', role: 'member', department: 'Warehouse' }]);
  bridge.answers = { dm_media_auth: null, get_departments: { departments: [] }, get_my_dept_ids: [], get_worker_token: 'wt' };
  installChat();
  installDm();
  installShortcuts();
  connect(token('u_demo'), true);
  renderMainFrame();
  FakeSocket.last().open();
  FakeSocket.last().deliver({ type: 'convo_list', conversations: CONVOS });
  await flush();
});
after(async () => {
  detachChannel();
  workspaceSwitched();
  await svc.close();
  dom.window.close();
});
afterEach(closeAll);

describe('which shortcut fires where', () => {
  const cases = [
    // [what, key, event options, the overlay open afterwards]
    ['Ctrl+K in the composer', 'k', { ctrlKey: true }, QUICK_OPEN],
    ['Ctrl+K on a Korean layout (the key types a letter of Hangul)', 'ㅏ', { code: 'KeyK', ctrlKey: true }, QUICK_OPEN],
    ['Ctrl with the key that types "t" on another Latin layout', 't', { code: 'KeyK', ctrlKey: true }, null],
    ['Ctrl+K while an input method composes', 'k', { ctrlKey: true, isComposing: true }, null],
    ['AltGr (Ctrl and Alt) with K', 'k', { ctrlKey: true, altKey: true }, null],
    ['K alone', 'k', {}, null],
    ['Ctrl+/', '/', { ctrlKey: true }, SHEET],
    ['Ctrl+/ where "/" needs Shift', '/', { ctrlKey: true, shiftKey: true, code: 'Digit7' }, SHEET],
  ];
  for (const [what, key, opts, want] of cases) {
    test(`${what}: ${want ?? 'nothing'}`, () => {
      const inp = /** @type {HTMLTextAreaElement} */ ($('#inp'));
      inp.focus();
      inp.value = 'typed';
      const taken = press(String(key), opts, inp);
      assert.equal(topOverlayKind(), want);
      assert.equal(taken, want !== null, 'a key that fires is kept from the field');
      assert.equal(inp.value, 'typed');
      inp.value = '';
    });
  }

  test('the same key closes the switcher and the sheet again', () => {
    press('k', { ctrlKey: true });
    assert.ok(isOverlayOpen(QUICK_OPEN));
    press('k', { ctrlKey: true });
    assert.equal(topOverlayKind(), null);
    press('/', { ctrlKey: true });
    assert.ok(isOverlayOpen(SHEET));
    press('/', { ctrlKey: true });
    assert.equal(topOverlayKind(), null);
  });

  test('Alt+Down and Alt+Up step through the sidebar; not while a selection is made in a field', async () => {
    const inp = /** @type {HTMLTextAreaElement} */ ($('#inp'));
    inp.focus();
    inp.value = 'hello';
    inp.setSelectionRange(0, 3);
    assert.equal(press('ArrowDown', { altKey: true }, inp), false, 'a selection stays the user\'s');
    assert.equal(chatState().currentConversation, '');
    inp.setSelectionRange(5, 5);
    press('ArrowDown', { altKey: true }, inp);
    press('ArrowDown', { altKey: true, repeat: true }, inp);
    press('ArrowUp', { altKey: true }, inp);
    press('ArrowUp', { altKey: true }, inp);
    assert.deepEqual(histories(), ['c_welcome', 'c_q3', 'c_welcome'], 'the first row is the end');
    assert.equal(chatState().currentConversation, 'c_welcome');
    // From a row of the list the focus goes along with the opened conversation.
    /** @type {HTMLElement} */ ($('.convo-row[data-id=c_welcome]')).focus();
    press('ArrowDown', { altKey: true });
    assert.equal(/** @type {HTMLElement} */ (document.activeElement).dataset.id, 'c_q3');
    // Ctrl+N goes back to a new chat, with the composer's draft of that one.
    press('n', { ctrlKey: true });
    assert.equal(chatState().currentConversation, '');
    inp.value = '';
  });

  test('an open dialog keeps its keys: only the sheet opens over it, and Escape closes the top one', () => {
    openAccountPanel();
    assert.equal(topOverlayKind(), 'account');
    press('k', { ctrlKey: true });
    press('n', { ctrlKey: true });
    press('ArrowDown', { altKey: true });
    assert.equal(topOverlayKind(), 'account', 'no switcher or navigation over the panel');
    press('/', { ctrlKey: true });
    assert.equal(topOverlayKind(), SHEET);
    press('Escape');
    assert.equal(topOverlayKind(), 'account', 'Escape closed the sheet only');
    press('Escape');
    assert.equal(topOverlayKind(), null);
  });
});

describe('on the direct-message screen', () => {
  test('Ctrl+Shift+M opens it from the frame; there Alt+arrows go through the threads and Ctrl+N starts a message', async () => {
    /** @type {HTMLElement} */ ($('#inp')).focus();
    press('M', { ctrlKey: true, shiftKey: true, code: 'KeyM' });
    assert.ok(isDmShown());
    await until(() => dmState().threads?.length, 'the threads', WAIT_MS);
    const order = /** @type {any[]} */ (dmState().threads).map((th) => th.id);
    const open = () => dmState().open;
    press('ArrowDown', { altKey: true });
    assert.equal(open(), order[0], 'from no thread, the first');
    press('ArrowDown', { altKey: true });
    assert.equal(open(), order[1]);
    press('ArrowUp', { altKey: true });
    press('ArrowUp', { altKey: true });
    assert.equal(open(), order[0], 'the first is the end');
    press('n', { ctrlKey: true });
    assert.equal(topOverlayKind(), 'dm-new', 'a new message, not a new agent chat');
    closeAll();
    // Back on the frame the same keys are the agent chat's again.
    /** @type {HTMLElement} */ ($('#dmback')).click();
    assert.ok(isFrameShown() && !isDmShown());
    press('n', { ctrlKey: true });
    assert.equal(topOverlayKind(), null);
    assert.equal(document.activeElement?.id, 'inp', 'a new agent chat, the composer ready');
  });
});

describe('the sheet of shortcuts', () => {
  test('lists every shortcut with its keys in the page\'s language', () => {
    press('/', { ctrlKey: true });
    const sheet = () => /** @type {HTMLElement} */ (getOverlay(SHEET)?.card);
    const rows = () => Object.fromEntries([...sheet().querySelectorAll('.keys-row')].map((/** @type {any} */ r) => [r.dataset.id, [r.querySelector('dt')?.textContent, [...r.querySelectorAll('kbd')].map((k) => k.textContent).join('+')]]));
    const got = rows();
    for (const [id, text, keys] of [
      ['quickOpen', 'shortcutQuickOpen', 'Ctrl+K'],
      ['sheet', 'shortcutSheet', 'Ctrl+/'],
      ['newChat', 'shortcutNewChat', 'Ctrl+N'],
      ['shortcutPrevConvo', 'shortcutPrevConvo', 'Alt+↑'],
      ['shortcutNextConvo', 'shortcutNextConvo', 'Alt+↓'],
      ['dm', 'shortcutDm', 'Ctrl+Shift+M'],
      ['shortcutEscape', 'shortcutEscape', 'Esc'],
      ['findOpen', 'findOpen', 'Ctrl+F'],
      ['findNext', 'findNext', 'Enter+F3'],
    ]) {
      assert.deepEqual(got[id], [ko(text), keys], id);
    }
    assert.equal(sheet().querySelectorAll('.keys-row[data-id=newChat]').length, 1, 'a key two screens answer is one row');
    press('Escape');
    chooseLang('en');
    press('/', { ctrlKey: true });
    assert.deepEqual(rows().quickOpen, [en('shortcutQuickOpen'), 'Ctrl+K']);
    assert.equal(sheet().querySelector('.dialog-title')?.textContent, en('shortcutsTitle'));
    press('Escape');
    chooseLang('ko');
  });
});

describe('the quick switcher', () => {
  test('"ㄱㅎ" finds the colleague 김현우; Enter opens a thread with him, which comes first next time', async () => {
    press('k', { ctrlKey: true });
    const box = typeQuery('ㄱㅎ');
    assert.equal(document.activeElement, box);
    await until(() => quickRows().includes('person:김현우'), 'the directory', WAIT_MS);
    assert.equal(quickRows()[0], 'person:김현우');
    // The arrows move the choice, round the ends.
    const active = () => $('.quick-row.active')?.querySelector('.quick-title')?.textContent;
    press('ArrowUp', {}, box);
    press('ArrowDown', {}, box);
    assert.equal(active(), '김현우');
    assert.equal(box.getAttribute('aria-activedescendant'), $('.quick-row.active')?.id);
    // Enter while the input method still composes is the input method's.
    press('Enter', { isComposing: true }, box);
    assert.ok(isOverlayOpen(QUICK_OPEN));
    press('Enter', {}, box);
    assert.equal(topOverlayKind(), null);
    assert.ok(isDmShown(), 'the direct messages show at once');
    await until(() => dmState().open && dmState().threads?.find((th) => th.id === dmState().open)?.peerUid === 'u_hyun', 'the new thread', WAIT_MS);
    const dms = await (await fetch(`${svc.origins.admin}/state/dms`)).json();
    assert.equal(dms.threads.filter((th) => th.memberUids.includes('u_hyun')).length, 1, 'one thread at the service');

    press('k', { ctrlKey: true });
    assert.equal($('.quick-heading')?.textContent, ko('quickRecent'));
    assert.equal(quickRows()[0], 'dm:김현우', 'the thread stands for the person chosen');
  });

  test('a conversation opens on the frame, from the direct messages too; a workspace switches', async () => {
    press('k', { ctrlKey: true });
    typeQuery('매출');
    assert.deepEqual(quickRows(), ['chat:3분기 매출 정리']);
    press('Enter', {}, /** @type {HTMLElement} */ ($('.quick-input')));
    assert.ok(isFrameShown() && !isDmShown(), 'the direct messages were left');
    assert.equal(histories().at(-1), 'c_q3');
    assert.equal(document.activeElement?.id, 'inp');

    press('k', { ctrlKey: true });
    typeQuery('globex');
    assert.deepEqual(quickRows(), ['workspace:Globex Trading']);
    assert.ok($('.quick-row .quick-detail')?.textContent?.includes('Warehouse'));
    $('.quick-row')?.click();
    assert.equal(topOverlayKind(), null);
    await until(() => bridge.callsOf('get_worker_token').some((c) => c.args.orgId === 'ws_globex'), 'the switch', WAIT_MS);
  });

  test('a 1,000-character query lists nothing and says so', () => {
    setOrgId('ws_acme');
    press('k', { ctrlKey: true });
    typeQuery('김'.repeat(1000));
    assert.deepEqual(quickRows(), []);
    assert.equal($('.quick-status')?.textContent, ko('quickNoMatch'));
    typeQuery('');
    assert.equal($('.quick-status')?.textContent, '');
  });
});

// The settings page in jsdom with the fake shell and a scripted worker socket: opening from the
// account panel, layout, switches and what the worker receives, language, font scale, launcher
// line, closing and the reset on a workspace change.
import { bridge, flush, dom } from '../unit/env.js';
import { FakeSocket } from '../unit/fake-socket.js';
import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { setLang, getLang } from '../../../web/core/i18n.js';
import { setJwt, setOrgId, setWorkspaces, resetSession, setAppVersion } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { connect, detachChannel } from '../../../web/core/channel.js';
import { openAccountPanel, isAccountPanelOpen } from '../../../web/core/account-panel.js';
import { renderMainFrame } from '../../../web/core/frame.js';
import { startFontScale } from '../../../web/core/boot.js';
import { installSettings, openSettings, isSettingsOpen, closeSettings } from '../../../web/core/settings.js';
import { resetUpdatePrompt } from '../../../web/core/update.js';

const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const token = (uid) => `h.${Buffer.from(JSON.stringify({ uid })).toString('base64url')}.s`;
const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const sent = (ws, type) => ws.frames.filter((f) => f.type === type);

installSettings();

/** A signed-in page with the frame drawn; the socket open unless told otherwise. */
async function start({ open = true } = {}) {
  detachChannel();
  resetSession();
  FakeSocket.all = [];
  bridge.reset();
  bridge.answers = { check_update: null };
  setLang('ko');
  document.body.innerHTML = '<div id="app"></div>';
  setJwt('jwt');
  setOrgId('ws_acme');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role: 'owner' }]);
  setAppVersion('0.1.73');
  renderMainFrame();
  connect(token('u_demo'), true);
  const ws = FakeSocket.last();
  if (open) ws.open();
  await flush();
  return ws;
}

beforeEach(() => {
  closeSettings();
  resetUpdatePrompt();
  localStorage.clear();
  document.documentElement.style.removeProperty('--font-scale');
});
after(() => {
  closeSettings();
  resetUpdatePrompt();
  detachChannel();
  dom.window.close();
});

describe('opening and layout', () => {
  test('the account panel item opens the page over the frame; a second open adds nothing', async () => {
    await start();
    openAccountPanel();
    $('.acct-item[data-item="settings"]').click();
    assert.equal(isAccountPanelOpen(), false, 'the panel closes');
    assert.equal(isSettingsOpen(), true);
    const page = $('#app .settings-page');
    assert.ok(page, 'appended inside the root');
    assert.equal(page.getAttribute('role'), 'dialog');
    assert.equal(page.getAttribute('aria-label'), '설정');
    assert.equal(document.activeElement, $('.settings-back'), 'focus starts on the back button');
    openSettings();
    assert.equal($$('.settings-page').length, 1);
  });

  test('sections in order, languages in menu order, versions with the platform and version', async () => {
    await start();
    openSettings();
    assert.deepEqual($$('.settings-section').map((e) => e.textContent), ['자율 근무', '언어', '글꼴 크기', '로컬 작업 승인', '알림 일시 중지', '데스크톱']);
    assert.equal($('.settings-title').textContent, '설정');
    assert.equal($('.settings-back').getAttribute('title'), '뒤로');
    assert.deepEqual($$('.lang-row').map((r) => r.dataset.lang), ['ko', 'en', 'ja', 'zh-tw', 'zh-cn', 'vi', 'th', 'id', 'ms']);
    assert.deepEqual($$('.lang-row.current').map((r) => r.dataset.lang), ['ko']);
    assert.deepEqual($$('.seg-item').map((b) => b.textContent), ['작게', '보통', '크게']);
    assert.equal($('#set-appver').textContent, 'chatapp-mac v0.1.73');
    assert.deepEqual([...$('.settings-versions').children].map((e) => e.id), ['set-appver', 'set-launcher', 'set-launcher-update']);
  });

  test('switch defaults: no stored flags → autonomous on, auto-approve off; other texts than "1" read as off', async () => {
    const cases = [
      [{}, [true, false]],
      [{ fz_set_autonomous: '0', fz_set_autoApprove: '1' }, [false, true]],
      [{ fz_set_autonomous: 'true', fz_set_autoApprove: 'yes' }, [false, false]],
    ];
    await start();
    for (const [stored, want] of cases) {
      localStorage.clear();
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
      closeSettings();
      openSettings();
      assert.deepEqual([$('#set-autonomous').checked, $('#set-autoapprove').checked], want, JSON.stringify(stored));
      assert.equal($('#set-autonomous').getAttribute('role'), 'switch');
    }
  });
});

describe('agent switches', () => {
  test('a change is stored and sent with the workspace id', async () => {
    const ws = await start();
    openSettings();
    const a = $('#set-autonomous');
    a.checked = false;
    a.dispatchEvent(new window.Event('change', { bubbles: true }));
    const b = $('#set-autoapprove');
    b.checked = true;
    b.dispatchEvent(new window.Event('change', { bubbles: true }));
    assert.equal(localStorage.getItem('fz_set_autonomous'), '0');
    assert.equal(localStorage.getItem('fz_set_autoApprove'), '1');
    assert.deepEqual(sent(ws, 'set_autonomous'), [{ type: 'set_autonomous', value: false, orgId: 'ws_acme' }]);
    assert.deepEqual(sent(ws, 'set_auto_approve'), [{ type: 'set_auto_approve', value: true, orgId: 'ws_acme' }]);
  });

  test('with the channel closed the change stays local and is not sent later', async () => {
    const ws = await start({ open: false });
    openSettings();
    const a = $('#set-autonomous');
    a.checked = false;
    a.dispatchEvent(new window.Event('change', { bubbles: true }));
    assert.equal(localStorage.getItem('fz_set_autonomous'), '0');
    ws.open();
    await flush();
    assert.deepEqual(sent(ws, 'set_autonomous'), []);
  });

  test('org_settings sets the stored flags and the open page\'s switches; absent fields keep theirs', async () => {
    const ws = await start();
    openSettings();
    ws.deliver({ type: 'org_settings', autonomous: false, autoApprove: true });
    assert.deepEqual([$('#set-autonomous').checked, $('#set-autoapprove').checked], [false, true]);
    ws.deliver({ type: 'org_settings', autoApprove: false });
    assert.deepEqual([$('#set-autonomous').checked, $('#set-autoapprove').checked], [false, false]);
    assert.equal(localStorage.getItem('fz_set_autonomous'), '0');
    assert.equal(localStorage.getItem('fz_set_autoApprove'), '0');
  });
});

describe('language and font size', () => {
  test('a language button re-renders the page and the frame and moves the marks', async () => {
    await start();
    openSettings();
    $('.lang-row[data-lang="en"]').click();
    assert.equal(getLang(), 'en');
    assert.equal(localStorage.getItem('fz_lang'), 'en');
    assert.equal($('.settings-title').textContent, 'Settings');
    assert.equal($('.settings-page').getAttribute('aria-label'), 'Settings');
    assert.equal($('.settings-back').getAttribute('aria-label'), 'Back');
    assert.equal($('#set-autonomous-title').textContent, '24/7 autonomous');
    assert.equal($('#set-launcher').textContent, 'launcher offline');
    assert.equal($('#newchat span').textContent, 'New chat', 'the frame behind follows');
    assert.deepEqual($$('.lang-row.current').map((r) => r.dataset.lang), ['en']);
    assert.equal($('.lang-row[data-lang="en"]').getAttribute('aria-current'), 'true');
    assert.equal($('.lang-row[data-lang="ko"]').hasAttribute('aria-current'), false);
    $('.lang-row[data-lang="ja"]').click();
    assert.equal($('.seg-item').textContent, '小');
  });

  test('a font item stores its value, zooms at once and moves the highlight', async () => {
    await start();
    openSettings();
    const pressed = () => $$('.seg-item').map((b) => b.getAttribute('aria-pressed'));
    assert.deepEqual(pressed(), ['false', 'true', 'false'], 'medium without a stored value');
    $$('.seg-item')[2].click();
    assert.equal(localStorage.getItem('fz_set_font'), '1.15');
    assert.equal(document.documentElement.style.getPropertyValue('--font-scale'), '1.15');
    assert.deepEqual(pressed(), ['false', 'false', 'true']);
    assert.ok($$('.seg-item')[2].classList.contains('selected'));
    $$('.seg-item')[0].click();
    assert.equal(localStorage.getItem('fz_set_font'), '0.9');
    assert.deepEqual(pressed(), ['true', 'false', 'false']);
  });

  test('the stored scale applies at the next start, before anything is drawn; garbage reads as 1', () => {
    const cases = [['1.15', '1.15'], [null, '1'], ['big', '1']];
    for (const [stored, want] of cases) {
      localStorage.clear();
      if (stored !== null) localStorage.setItem('fz_set_font', stored);
      startFontScale();
      assert.equal(document.documentElement.style.getPropertyValue('--font-scale'), want, String(stored));
    }
  });
});

describe('launcher', () => {
  test('offline, online with and without a version; the button sends only while online', async () => {
    const ws = await start();
    openSettings();
    const line = $('#set-launcher');
    const btn = $('#set-launcher-update');
    assert.equal(line.textContent, 'launcher 꺼짐');
    assert.ok(line.classList.contains('off'));
    assert.equal(btn.disabled, true);
    btn.click();
    ws.deliver({ type: 'hello', status: { desktopOnline: true, launcherVersion: '2.1.0' } });
    assert.equal(line.textContent, 'launcher v2.1.0');
    assert.equal(line.classList.contains('off'), false);
    assert.equal(btn.disabled, false);
    btn.click();
    ws.deliver({ type: 'desktop_status', online: true });
    assert.equal(line.textContent, 'launcher');
    ws.deliver({ type: 'desktop_status', online: false, launcherVersion: '2.1.0' });
    assert.equal(line.textContent, 'launcher 꺼짐', 'offline clears the version');
    assert.equal(btn.disabled, true);
    assert.deepEqual(sent(ws, 'launcher_update'), [{ type: 'launcher_update' }]);
  });
});

describe('closing', () => {
  test('back and Escape remove the page at once; Escape afterwards reaches nothing of it', async () => {
    await start();
    openSettings();
    $('.settings-back').click();
    assert.equal($('.settings-page'), null);
    assert.equal(isSettingsOpen(), false);
    openSettings();
    key('Escape');
    assert.equal($('.settings-page'), null);
    key('Escape');
    openSettings();
    assert.equal(isSettingsOpen(), true, 'opens again after the handler was removed');
  });

  test('a workspace switch or sign-out (the per-workspace reset) closes the page', async () => {
    await start();
    openSettings();
    workspaceSwitched();
    assert.equal($('.settings-page'), null);
  });
});

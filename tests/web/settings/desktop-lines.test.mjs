// The settings page's lines about the desktop with the fake shell: the spelling dictionary in
// use for the page's language, the start-at-login switch that promises the tray only where there
// is one, and the one-time note of a hidden start that had to show the window.
import { bridge, flush, dom } from '../unit/env.js';
import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { applyLang, setLang } from '../../../web/core/i18n.js';
import { setJwt, setOrgId, setWorkspaces, resetSession } from '../../../web/core/session.js';
import { renderMainFrame } from '../../../web/core/frame.js';
import { installSettings, openSettings, closeSettings, noteShownWithoutTray } from '../../../web/core/settings.js';
import { resetUpdatePrompt } from '../../../web/core/update.js';
import { resetDesktop } from '../../../web/core/shell.js';
import ko from '../../../web/texts/ko.json' with { type: 'json' };

const $ = (s) => document.querySelector(s);

installSettings();

/** A signed-in page with the frame drawn, the desktop answering `answers`. */
async function start(answers) {
  closeSettings();
  resetUpdatePrompt();
  resetDesktop();
  resetSession();
  bridge.reset();
  bridge.answers = { check_update: null, autostart_get: false, ...answers };
  setLang('ko');
  document.body.innerHTML = '<div id="app"></div>';
  setJwt('jwt');
  setOrgId('ws_acme');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role: 'owner' }]);
  renderMainFrame();
}

beforeEach(() => localStorage.clear());
after(() => {
  closeSettings();
  resetUpdatePrompt();
  dom.window.close();
});

describe('spelling line', () => {
  const cases = [
    { name: 'Korean dictionary for Korean', lang: 'ko', answer: { dictionary: 'ko_KR' }, text: '맞춤법 검사: ko_KR' },
    { name: 'English stands in for Japanese', lang: 'ja', answer: { dictionary: 'en_US' }, text: 'スペルチェック: en_US（この言語の辞書はインストールされていません）' },
    { name: 'English stands in for Korean without its dictionary', lang: 'ko', answer: { dictionary: 'en_US' }, text: '맞춤법 검사: en_US (이 언어의 사전이 설치되어 있지 않습니다)' },
    { name: 'the variant of the language counts as its own', lang: 'en', answer: { dictionary: 'en_GB' }, text: 'Spell check: en_GB' },
    { name: 'none installed', lang: 'th', answer: { dictionary: null }, text: 'ปิดการตรวจตัวสะกด: ไม่ได้ติดตั้งพจนานุกรม' },
    { name: 'no desktop (a browser)', lang: 'ko', answer: null, text: '' },
    { name: 'the desktop fails', lang: 'ko', answer: () => { throw new Error('boom'); }, text: '' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await start({ desktop_set_language: c.answer });
      applyLang(c.lang);
      openSettings();
      await flush();
      assert.equal($('#set-spelling').textContent, c.text);
      assert.deepEqual(bridge.callsOf('desktop_set_language').map((x) => x.args), [{ lang: c.lang }]);
    });
  }

  test('choosing another language asks again and shows the answer for it, not a late one', async () => {
    let release;
    const late = new Promise((r) => (release = r));
    await start({ desktop_set_language: ({ lang }) => (lang === 'en' ? late : { dictionary: `${lang}_KR` }) });
    applyLang('ko');
    openSettings();
    await flush();
    assert.equal($('#set-spelling').textContent, '맞춤법 검사: ko_KR');
    $('.lang-row[data-lang="en"]').click();
    $('.lang-row[data-lang="ko"]').click();
    await flush();
    release({ dictionary: 'en_US' });
    await flush();
    assert.equal($('#set-spelling').textContent, '맞춤법 검사: ko_KR', 'the answer for English came after Korean was chosen again');
  });
});

describe('start at login', () => {
  const cases = [
    { name: 'a tray', tray: true, title: '로그인 시 시작 (트레이에서)', desc: ko.startAtLoginDesc, en: 'Start at login (in the tray)' },
    { name: 'no tray', tray: false, title: ko.startAtLoginTitle, desc: '이 데스크톱에는 트레이가 없어, 로그인하면 TESSEL 창이 최소화된 채로 열립니다.', en: 'Start at login' },
    { name: 'not known (a browser)', tray: null, title: ko.startAtLoginTitle, desc: ko.startAtLoginWindowDesc, en: 'Start at login' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await start({ desktop_tray: { tray: c.tray, shownWithoutTray: false } });
      openSettings();
      await flush();
      assert.equal($('#set-autostart-title').textContent, c.title);
      assert.equal($('#set-autostart-desc').textContent, c.desc);
      // The texts follow the language like every other.
      $('.lang-row[data-lang="en"]').click();
      assert.equal($('#set-autostart-title').textContent, c.en);
    });
  }
});

describe('a hidden start without a tray', () => {
  test('says why the window is shown, once per desktop', async () => {
    await start({ desktop_tray: { tray: false, shownWithoutTray: true } });
    noteShownWithoutTray();
    await flush();
    assert.equal($('.dept-toast')?.textContent, '이 데스크톱에는 트레이가 없어 숨긴 채로 시작하지 않고 창을 열었습니다.');
    // The next start that has to show the window says nothing more.
    await start({ desktop_tray: { tray: false, shownWithoutTray: true } });
    noteShownWithoutTray();
    await flush();
    assert.equal($('.dept-toast'), null);
  });

  test('no note when the tray is there, the start was not hidden or there is no desktop', async () => {
    for (const answer of [{ tray: true, shownWithoutTray: false }, { tray: false, shownWithoutTray: false }, null]) {
      await start({ desktop_tray: answer });
      noteShownWithoutTray();
      await flush();
      assert.equal($('.dept-toast'), null, JSON.stringify(answer));
    }
  });
});

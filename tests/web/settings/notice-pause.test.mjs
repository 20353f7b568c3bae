// The pause of desktop notices in the page: what the settings page says of a pause (read in
// another time zone too), choices and the shell's own changes (the tray's) shown at once, and a
// reply that arrives while paused: counted on the badge, but no notice.
import { bridge, flush, dom } from '../unit/env.js';
import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { applyLang } from '../../../web/core/i18n.js';
import { installSettings, openSettings, closeSettings } from '../../../web/core/settings.js';
import { resetUpdatePrompt } from '../../../web/core/update.js';
import { noticePauseLine, pausedAt, readNoticePause } from '../../../web/core/settings-logic.js';
import { installNoticePause, resetNoticePause, refreshNoticePause } from '../../../web/core/notice-pause.js';
import { installChat } from '../../../web/chat/index.js';
import { resetUnread, unreadTotal } from '../../../web/core/unread.js';
import { detachChannel } from '../../../web/core/channel.js';
import { startSignedIn } from '../chat/signed-in.mjs';

const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];

installSettings();
installNoticePause();
installChat();
after(() => {
  closeSettings();
  resetUpdatePrompt();
  detachChannel();
  dom.window.close();
});

/** Local wall time in the zone the process has now. */
const at = (y, mo, d, h, mi) => new Date(y, mo - 1, d, h, mi).getTime();

describe('what a pause reads as', () => {
  test('the line for each pause, seen from a moment', () => {
    process.env.TZ = 'America/New_York';
    const now = at(2026, 3, 7, 22, 0);
    const cases = [
      ['on', { paused: false, kind: null, until: null }, now, { key: 'noticesOn' }],
      ['an hour', { paused: true, kind: 'hour', until: at(2026, 3, 7, 23, 0) }, now, { key: 'noticesPausedUntil', params: { time: '23:00' } }],
      // The spring change comes in the night: the morning is still tomorrow's 08:00.
      ['the morning', { paused: true, kind: 'morning', until: at(2026, 3, 8, 8, 0) }, now, { key: 'noticesPausedUntil', params: { time: '08:00' }, tomorrow: true }],
      ['the morning after midnight', { paused: true, kind: 'morning', until: at(2026, 3, 8, 8, 0) }, at(2026, 3, 8, 0, 30), { key: 'noticesPausedUntil', params: { time: '08:00' } }],
      ['another day', { paused: true, kind: 'hour', until: at(2026, 3, 9, 7, 5) }, now, { key: 'noticesPausedUntil', params: { time: '3/9 07:05' } }],
      ['until turned back on', { paused: true, kind: 'manual', until: null }, now, { key: 'noticesPausedManual' }],
      ['ended while asleep', { paused: true, kind: 'hour', until: at(2026, 3, 7, 21, 0) }, now, { key: 'noticesOn' }],
    ];
    for (const [name, pause, when, want] of cases) assert.deepEqual(noticePauseLine(pause, when), want, name);
  });

  test('only a well-formed answer is a pause', () => {
    const cases = [
      [{ paused: true, kind: 'manual', until: null }, true],
      [{ paused: true, kind: 'hour', until: 5e12 }, true],
      [{ paused: true, kind: 'hour', until: null }, false],
      [{ paused: true, kind: 'morning', until: '5e12' }, false],
      [{ paused: true, kind: 'forever', until: 5e12 }, false],
      [{ paused: 'yes', kind: 'manual', until: null }, false],
      [null, false],
      ['paused', false],
    ];
    for (const [answer, paused] of cases) assert.equal(pausedAt(readNoticePause(answer), 1e12), paused, JSON.stringify(answer));
  });
});

/** The settings page open with the shell answering `pause` (a function: the shell's answer to each call). */
async function openWith(pause, more = {}) {
  closeSettings();
  resetUpdatePrompt();
  resetNoticePause();
  await startSignedIn();
  bridge.answers = { ...bridge.answers, check_update: null, autostart_get: false, notices_pause: pause, ...more };
  applyLang('ko');
  openSettings();
  await flush();
}

const status = () => $('#set-pause-status').textContent;
const pressed = () => $$('[data-pause]').filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.dataset.pause);

describe('the settings page', () => {
  beforeEach(() => {
    process.env.TZ = 'Asia/Seoul';
    localStorage.clear();
  });
  after(() => closeSettings());

  test('shows the pause the shell keeps; a choice goes to the shell and shows its answer', async () => {
    const until = Date.now() + 3600e3;
    const two = (n) => String(n).padStart(2, '0');
    const clock = `${two(new Date(until).getHours())}:${two(new Date(until).getMinutes())}`;
    await openWith({ paused: false, kind: null, until: null }, { notices_pause_set: ({ choice }) => (choice === 'hour' ? { paused: true, kind: 'hour', until } : { paused: false, kind: null, until: null }) });
    assert.equal(status(), '데스크톱 알림이 켜져 있습니다.');
    assert.equal($('#set-pause-resume').hidden, true);
    assert.deepEqual(pressed(), []);
    $('[data-pause="hour"]').click();
    await flush();
    assert.deepEqual(bridge.callsOf('notices_pause_set').map((c) => c.args), [{ choice: 'hour' }]);
    // An hour from now may be tomorrow when the test runs just before midnight.
    assert.match(status(), new RegExp(`^알림 일시 중지됨 · (내일 )?${clock}까지$`));
    assert.deepEqual(pressed(), ['hour']);
    assert.equal($('#set-pause-resume').hidden, false);
    $('#set-pause-resume').click();
    await flush();
    assert.deepEqual(bridge.callsOf('notices_pause_set').map((c) => c.args.choice), ['hour', 'resume']);
    assert.equal(status(), '데스크톱 알림이 켜져 있습니다.');
  });

  test('a change made in the tray shows at once, in the page language', async () => {
    await openWith({ paused: false, kind: null, until: null });
    window.dispatchEvent(new window.CustomEvent('tessel-notices-pause', { detail: { paused: true, kind: 'manual', until: null } }));
    assert.equal(status(), '알림 일시 중지됨 · 다시 켤 때까지');
    assert.deepEqual(pressed(), ['manual']);
    $('.lang-row[data-lang="en"]').click();
    assert.equal(status(), 'Notifications paused until you turn them back on');
  });

  test('a choice the shell refuses says so and keeps what is in force', async () => {
    await openWith({ paused: true, kind: 'manual', until: null }, { notices_pause_set: () => { throw new Error('notices_pause_write: Read-only file system'); } });
    $('[data-pause="morning"]').click();
    await flush();
    assert.equal($('.dept-toast')?.textContent, '알림 일시 중지를 바꾸지 못했습니다.');
    assert.equal(status(), '알림 일시 중지됨 · 다시 켤 때까지');
    assert.deepEqual(pressed(), ['manual']);
  });
});

describe('a reply while away', () => {
  /** @type {Array<{title: string, body: string}>} */
  let shown = [];
  beforeEach(() => {
    shown = [];
    globalThis.Notification = class {
      static permission = 'granted';
      constructor(title, options) {
        shown.push({ title, body: options.body });
      }
      close() {}
    };
    document.hasFocus = () => false;
  });
  after(() => {
    delete globalThis.Notification;
  });

  const cases = [
    ['not paused', { paused: false, kind: null, until: null }, 1],
    ['paused until turned back on', { paused: true, kind: 'manual', until: null }, 0],
    ['paused for an hour', { paused: true, kind: 'hour', until: Date.now() + 3600e3 }, 0],
    // The shell has not looked at the clock yet (the machine just woke): the page does.
    ['a pause whose end has passed', { paused: true, kind: 'morning', until: Date.now() - 60e3 }, 1],
    ['no shell to ask', () => { throw new Error('Command notices_pause not found'); }, 1],
  ];
  for (const [name, pause, notices] of cases) {
    test(name, async () => {
      const socket = await startSignedIn();
      bridge.answers.notices_pause = pause;
      resetNoticePause();
      await refreshNoticePause();
      resetUnread();
      socket.deliver({ type: 'chat', conversationId: 'c_other', text: 'The report is ready.' });
      await flush();
      await flush();
      assert.deepEqual(shown, notices ? [{ title: '테셀랩', body: 'The report is ready.' }] : []);
      assert.equal(unreadTotal(), 1, 'the reply counts on the badge either way');
    });
  }
});

// The update prompt with the fake shell: check and quiet install, the busy rules, the reinstall
// guide and the download page, the row's progress and failure notes, the triggers (start, 30
// minutes, focus, app_update) and overlapping checks.
import { bridge, flush, dom } from '../unit/env.js';
import { FakeSocket } from '../unit/fake-socket.js';
import { test, describe, beforeEach, afterEach, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setLang } from '../../../web/core/i18n.js';
import { setJwt, setOrgId, setWorkspaces, resetSession } from '../../../web/core/session.js';
import { connect, detachChannel } from '../../../web/core/channel.js';
import { renderMainFrame } from '../../../web/core/frame.js';
import { installSettings, openSettings, closeSettings, setOnboardingStreaming } from '../../../web/core/settings.js';
import { announceUpdate, checkForUpdate, installUpdate, resetUpdatePrompt, startUpdateChecks, updateState, onWindowFocus, PROGRESS_EVERY_MS } from '../../../web/core/update.js';

const $ = (s) => document.querySelector(s);
const token = (uid) => `h.${Buffer.from(JSON.stringify({ uid })).toString('base64url')}.s`;
const REINSTALL = 'MAC_UPDATE_NEEDS_REINSTALL: 설치 폴더에 쓰기 권한이 없어 자동 업데이트를 적용할 수 없습니다. dmg 로 재설치해 주세요.';
const calls = (cmd) => bridge.callsOf(cmd).length;

installSettings();

/** A promise with its settle functions, for answers that arrive when the test says. */
function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

/** @type {ReturnType<typeof mock.method>} */
let consoleError;

function frame() {
  document.body.innerHTML = '<div id="app"></div>';
  setJwt('jwt');
  setOrgId('ws_acme');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role: 'owner' }]);
  renderMainFrame();
}

/** Types into the composer. @param {string} text */
function type(text) {
  $('#inp').value = text;
}

beforeEach(() => {
  closeSettings();
  resetUpdatePrompt();
  resetSession();
  bridge.reset();
  setLang('ko');
  localStorage.clear();
  frame();
  consoleError = mock.method(console, 'error', () => {});
  mock.method(console, 'warn', () => {});
});
afterEach(() => {
  mock.restoreAll();
  mock.timers.reset();
});
after(() => {
  closeSettings();
  resetUpdatePrompt();
  detachChannel();
  dom.window.close();
});

const logged = () => consoleError.mock.calls.map((c) => c.arguments.map(String).join(' '));

describe('check and quiet install', () => {
  test('no newer version: nothing installed, nothing logged', async () => {
    bridge.answers = { check_update: null, install_update: null };
    await checkForUpdate();
    assert.equal(calls('install_update'), 0);
    assert.equal(updateState().available, null);
    assert.deepEqual(logged(), []);
  });

  test('a newer version while the user is idle is installed at once, without arguments', async () => {
    bridge.answers = { check_update: '0.1.74', install_update: null };
    await checkForUpdate();
    assert.deepEqual(bridge.callsOf('install_update').map((c) => c.args), [{}]);
    assert.deepEqual(bridge.callsOf('check_update').map((c) => c.args), [{}]);
    assert.equal(updateState().available, '0.1.74');
  });

  test('typed text in the composer holds the install until a later check finds it empty', async () => {
    bridge.answers = { check_update: '0.1.74', install_update: null };
    type('  보고서 초안  ');
    await checkForUpdate();
    assert.equal(calls('install_update'), 0);
    type('   ');
    await checkForUpdate();
    assert.equal(calls('install_update'), 1);
  });

  test('a streaming design chat holds the install likewise', async () => {
    bridge.answers = { check_update: '0.1.74', install_update: null };
    let streaming = true;
    setOnboardingStreaming(() => streaming);
    await checkForUpdate();
    assert.equal(calls('install_update'), 0);
    streaming = false;
    await checkForUpdate();
    assert.equal(calls('install_update'), 1);
  });

  test('failures are only logged, with their tags', async () => {
    bridge.answers = { check_update: () => { throw new Error('HTTP 503'); } };
    await checkForUpdate();
    bridge.answers = { check_update: '0.1.74', install_update: () => { throw new Error('sha256 불일치'); } };
    await checkForUpdate();
    assert.deepEqual(logged(), ['[autoUpdate] 업데이트 확인/설치 실패 Error: HTTP 503', '[install_update] 실패 Error: sha256 불일치']);
    assert.equal(updateState().needsReinstall, false);
    assert.equal(updateState().failed, false, 'a quiet install never shows its failure');
  });

  test('a later check answering nothing keeps the known update', async () => {
    bridge.answers = { check_update: '0.1.74', install_update: null };
    type('x');
    await checkForUpdate();
    bridge.answers.check_update = null;
    await checkForUpdate();
    assert.equal(updateState().available, '0.1.74');
  });
});

describe('update row', () => {
  test('shown only while the page is open, right after the application line; a later open shows an earlier find', async () => {
    bridge.answers = { check_update: '0.1.74', install_update: null };
    type('busy');
    await checkForUpdate();
    assert.equal($('#set-update'), null);
    openSettings();
    const row = $('#set-update');
    assert.equal(row.previousElementSibling.id, 'set-appver');
    assert.equal(row.tagName, 'BUTTON');
    assert.deepEqual([...row.classList], ['settings-version', 'update']);
    assert.equal(row.textContent, '→ v0.1.74 업데이트 · 재시작');
    $('.lang-row[data-lang="en"]').click();
    assert.equal($('#set-update').textContent, '→ Update to v0.1.74 · Restart');
    assert.equal(document.querySelectorAll('#set-update').length, 1);
  });

  test('a press installs with progress; an install that did not happen shows the failure note until the next press', async () => {
    bridge.answers = { check_update: '0.1.74' };
    type('busy');
    await checkForUpdate();
    openSettings();
    let pending = deferred();
    bridge.answers.install_update = () => pending.promise;
    $('#set-update').click();
    await flush();
    assert.equal($('#set-update').textContent, 'v0.1.74 설치 중… 끝나면 다시 시작됩니다.');
    assert.equal($('#set-update').getAttribute('aria-disabled'), 'true');
    $('#set-update').click();
    await flush();
    assert.equal(calls('install_update'), 1, 'a press while installing does nothing');
    pending.reject(new Error('tar 해제 실패'));
    await flush();
    assert.equal($('#set-update').textContent, '→ v0.1.74 업데이트 · 재시작');
    assert.equal($('#set-update-note').textContent, '업데이트를 설치하지 못했어요. 잠시 후 다시 시도해 주세요.');
    assert.equal($('#set-update-note').getAttribute('role'), 'status');
    pending = deferred();
    $('#set-update').click();
    await flush();
    assert.equal($('#set-update-note').textContent, '', 'cleared when trying again');
    pending.resolve(null);
    await flush();
    assert.equal($('#set-update-note').textContent, '업데이트를 설치하지 못했어요. 잠시 후 다시 시도해 주세요.', 'an answer means nothing was installed');
  });

  test('the reinstall failure: guide row, no more automatic installs, the press opens the download page', async () => {
    bridge.answers = { check_update: '0.1.74', install_update: () => { throw new Error(REINSTALL); }, open_external: null };
    openSettings();
    await checkForUpdate();
    const row = $('#set-update');
    assert.ok(row.classList.contains('needs-reinstall'));
    assert.equal(row.textContent, '자동 업데이트 불가 — 응용 프로그램 폴더로 옮겨 실행하거나 dmg로 다시 설치하세요.');
    assert.deepEqual(logged(), [], 'the reinstall case is not logged as a failure');
    bridge.answers.check_update = '0.1.75';
    await checkForUpdate();
    assert.equal(calls('install_update'), 1, 'later checks never install by themselves');
    assert.equal($('#set-update').textContent, '자동 업데이트 불가 — 응용 프로그램 폴더로 옮겨 실행하거나 dmg로 다시 설치하세요.');
    $('#set-update').click();
    await flush();
    assert.deepEqual(bridge.callsOf('open_external').map((c) => c.args), [{ url: 'http://127.0.0.1:9/download' }]);
    assert.equal(calls('install_update'), 1);
    bridge.answers.open_external = () => { throw new Error('external_url_https_required'); };
    $('#set-update').click();
    await flush();
    assert.equal($('#set-update-note').textContent, '다운로드 페이지를 열지 못했어요.');
  });

  test('a copy updated by the package manager: a line instead of a button, never an install, nothing logged', async () => {
    const MANAGED = 'UPDATES_FROM_PACKAGE_MANAGER: 이 설치본은 패키지 관리자가 업데이트합니다.';
    const info = mock.method(console, 'info', () => {});
    bridge.answers = { check_update: () => { throw new Error(MANAGED); }, install_update: null };
    openSettings();
    await checkForUpdate();
    assert.equal(updateState().packageManaged, true);
    assert.equal($('#set-update'), null, 'no update button');
    const line = $('#set-update-managed');
    assert.equal(line.textContent, '업데이트는 패키지 관리자에서 받습니다.');
    assert.equal(line.previousElementSibling, $('#set-appver'), 'right after the application line');
    await checkForUpdate();
    assert.equal(calls('install_update'), 0);
    assert.deepEqual(logged(), []);
    assert.equal(info.mock.calls.length, 1, 'said once on the console');
    setLang('en');
    openSettings();
    closeSettings();
    openSettings();
    assert.equal($('#set-update-managed').textContent, 'Updates come from your package manager.');
    assert.equal($('#set-update'), null);
  });

  test('the row is withdrawn from view when the page closes and comes back when it opens', async () => {
    bridge.answers = { check_update: '0.1.74', install_update: null };
    type('busy');
    openSettings();
    await checkForUpdate();
    assert.ok($('#set-update'));
    closeSettings();
    assert.equal($('#set-update'), null);
    openSettings();
    assert.ok($('#set-update'));
  });
});

describe('triggers', () => {
  test('at start, every 30 minutes, and on focus at most once per 10 minutes (the first focus always)', async () => {
    mock.timers.enable({ apis: ['setInterval', 'Date'], now: 1_000_000 });
    bridge.answers = { check_update: null };
    startUpdateChecks();
    await flush();
    assert.equal(calls('check_update'), 1, 'once at start');
    startUpdateChecks();
    await flush();
    assert.equal(calls('check_update'), 1, 'starting twice adds nothing');
    mock.timers.tick(30 * 60 * 1000 - 1);
    await flush();
    assert.equal(calls('check_update'), 1);
    mock.timers.tick(1);
    await flush();
    assert.equal(calls('check_update'), 2, 'after 30 minutes');
    window.dispatchEvent(new window.Event('focus'));
    await flush();
    assert.equal(calls('check_update'), 3, 'the first focus checks');
    mock.timers.tick(9 * 60 * 1000);
    window.dispatchEvent(new window.Event('focus'));
    await flush();
    assert.equal(calls('check_update'), 3, 'within ten minutes of the last focus check');
    mock.timers.tick(60 * 1000);
    onWindowFocus();
    await flush();
    assert.equal(calls('check_update'), 4, 'ten minutes after it');
  });

  test('an app_update frame runs a check', async () => {
    bridge.answers = { check_update: '0.1.74', install_update: null, get_worker_token: 'wt' };
    connect(token('u_demo'), true);
    FakeSocket.last().open();
    await flush();
    FakeSocket.last().deliver({ type: 'app_update' });
    await flush();
    assert.equal(calls('check_update'), 1);
    assert.equal(calls('install_update'), 1);
    detachChannel();
  });

  test('checks asked for while one runs coalesce into one more check, never overlapping', async () => {
    const answers = [deferred(), deferred()];
    let n = 0;
    bridge.answers = { check_update: () => answers[n++].promise, install_update: null };
    const first = checkForUpdate();
    checkForUpdate();
    checkForUpdate();
    await flush();
    assert.equal(calls('check_update'), 1);
    answers[0].resolve(null);
    await flush();
    assert.equal(calls('check_update'), 2, 'one follow-up for the two requests');
    answers[1].resolve('0.1.74');
    await first;
    assert.equal(calls('install_update'), 1);
  });

  test('an install never overlaps another', async () => {
    const pending = deferred();
    bridge.answers = { install_update: () => pending.promise };
    const a = installUpdate();
    const b = installUpdate({ byUser: true });
    await flush();
    assert.equal(calls('install_update'), 1);
    pending.resolve(null);
    await Promise.all([a, b]);
  });
});

describe('an installation the user can see', () => {
  test('version and progress on screen from the download to the install, wherever the user is; gone when it answers', async () => {
    mock.timers.enable({ apis: ['setInterval'] });
    bridge.answers = { check_update: '0.1.74' };
    type('busy');
    await checkForUpdate();
    const pending = deferred();
    let progress = null;
    bridge.answers.update_progress = () => progress;
    bridge.answers.install_update = () => pending.promise;
    const running = installUpdate({ byUser: true });
    await flush();
    assert.equal($('#update-status').textContent, 'v0.1.74 설치 중… 끝나면 다시 시작됩니다.', 'before the native side says more');
    assert.equal(localStorage.getItem('fz_update_pending'), '0.1.74', 'kept for the relaunched page');
    const steps = [
      [{ stage: 'download', version: '0.1.74', received: 0 }, 'v0.1.74 내려받는 중… 0.0 MB'],
      [{ stage: 'download', version: '0.1.74', received: 12_345_678 }, 'v0.1.74 내려받는 중… 12.3 MB'],
      [{ stage: 'verify', version: '0.1.74', received: 12_345_678 }, 'v0.1.74 확인 중…'],
      [{ stage: 'install', version: '0.1.74', received: 12_345_678 }, 'v0.1.74 설치 중… 끝나면 다시 시작됩니다.'],
    ];
    for (const [p, text] of steps) {
      progress = p;
      mock.timers.tick(PROGRESS_EVERY_MS);
      await flush();
      assert.equal($('#update-status').textContent, text, JSON.stringify(p));
    }
    pending.reject(new Error('서명된 버전(0.1.60)이 업데이트 정보의 버전과 달라 설치를 거부합니다.'));
    await running;
    assert.equal($('#update-status'), null);
    assert.equal(localStorage.getItem('fz_update_pending'), null, 'nothing was installed: no note after a restart');
    const asked = calls('update_progress');
    mock.timers.tick(PROGRESS_EVERY_MS * 4);
    await flush();
    assert.equal(calls('update_progress'), asked, 'no more asking once it answered');
  });

  const relaunches = [
    { name: 'the installed version runs: a short note', pending: '0.1.73', note: 'v0.1.73(으)로 업데이트되었습니다.' },
    { name: 'another version runs (the swap did not happen): no note', pending: '0.1.74', note: null },
    { name: 'no installation was under way: no note', pending: null, note: null },
  ];
  for (const c of relaunches) {
    test(`after the relaunch — ${c.name}`, async () => {
      if (c.pending) localStorage.setItem('fz_update_pending', c.pending);
      await announceUpdate();
      await flush();
      assert.equal($('.dept-toast')?.textContent ?? null, c.note);
      assert.equal(localStorage.getItem('fz_update_pending'), null, 'said at most once');
    });
  }
});

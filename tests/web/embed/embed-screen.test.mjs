// The embedded web modules screen in jsdom against a real loopback service that hands out (or
// refuses, or holds back) one-time tokens: the screen and its tabs, the hand-off address, the
// frame shown only once loaded, every failure with its retry, the generations that keep a late
// answer, load or timeout of an earlier module off the screen, keyboard use and the leave on
// back, workspace switch and sign-out.
import { bridge, flush, dom, until } from '../unit/env.js';
import '../unit/fake-socket.js';
import { test, describe, before, beforeEach, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { setLang } from '../../../web/core/i18n.js';
import { setConfig } from '../../../web/core/config.js';
import { setJwt, setOrgId, setWorkspaces, resetSession } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { renderMainFrame, setViewMode, getViewMode } from '../../../web/core/frame.js';
import { installEmbed, openEmbed, embedState } from '../../../web/core/embed.js';
import { EMBED_MODULES, LOAD_TIMEOUT_MS, tabStep, isEmbedModule } from '../../../web/core/embed-logic.js';

installEmbed();

const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const tab = (m) => $(`#embedtab-${m}`);
const noteText = () => $('.embed-note-text')?.textContent ?? null;
const frameEl = () => /** @type {HTMLIFrameElement|null} */ ($('.embed-frame'));
const loadFrame = (f = frameEl()) => f.dispatchEvent(new window.Event('load'));

// ---- the service ------------------------------------------------------------------------------

/** @type {Array<{auth: string|undefined, body: any}>} */
let requests = [];
/**
 * What the next token requests answer, in order; past the list each answers a fresh token.
 * An entry: {status, text}, 'drop' (connection closed), or a function giving a promise of one.
 * @type {Array<any>}
 */
let answers = [];
let minted = 0;
let server;
let origin = '';

before(async () => {
  server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => (raw += d));
    req.on('end', async () => {
      if (req.method !== 'POST' || req.url !== '/api/auth/ott') {
        res.writeHead(404).end('{}');
        return;
      }
      let body = null;
      try {
        body = JSON.parse(raw);
      } catch {
        /* recorded as null */
      }
      requests.push({ auth: req.headers.authorization, body });
      const next = answers.shift();
      const a = typeof next === 'function' ? await next() : next ?? { status: 200, text: JSON.stringify({ ott: `ott-${++minted}` }) };
      if (a === 'drop') {
        req.socket.destroy();
        return;
      }
      // No kept-alive connections: the client's idle timers would run under the mocked clock.
      res.writeHead(a.status, { 'Content-Type': 'application/json', Connection: 'close' });
      res.end(a.text);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  setConfig({ serviceOrigin: origin, workerOrigin: 'ws://127.0.0.1:10' });
});
after(() => {
  server.close();
  dom.window.close();
});

/** A token answer held back until the test releases it. */
function held() {
  /** @type {(a: any) => void} */
  let release = () => {};
  const answer = () => new Promise((r) => (release = r));
  return { answer, release: (a) => release(a) };
}

beforeEach(() => {
  setLang('ko');
  localStorage.clear();
  bridge.reset();
  requests = [];
  answers = [];
  workspaceSwitched();
  resetSession();
  setJwt('jwt-1');
  setOrgId('ws_acme');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role: 'owner' }]);
  document.body.innerHTML = '<div id="app"></div>';
  setViewMode('chat');
  renderMainFrame();
});

describe('opening', () => {
  test('the apps button returns to chat and shows the screen; the frame opens the hand-off and shows once loaded', async () => {
    setViewMode('agent');
    $('#appsbtn').click();
    assert.equal(getViewMode(), 'chat');
    assert.equal($('#app > .shell'), null, 'the screen replaced the frame');
    assert.equal($('.embed-back').getAttribute('aria-label'), '뒤로');
    assert.equal($('.embed-back').getAttribute('title'), '뒤로');
    assert.deepEqual($$('[role="tab"]').map((t) => [t.dataset.module, t.textContent]), [
      ['apps', '앱'], ['mail', '메일'], ['pages', '페이지'], ['meetings', '회의'],
    ]);
    assert.deepEqual($$('[role="tab"]').map((t) => t.getAttribute('aria-selected')), ['true', 'false', 'false', 'false']);
    assert.ok(tab('apps').classList.contains('active'));
    assert.equal(document.activeElement, tab('apps'));
    assert.equal(noteText(), '불러오는 중…');
    assert.equal($('.embed-retry'), null, 'no retry while loading');

    const f = await until(frameEl, 'the frame');
    assert.deepEqual(requests, [{ auth: 'Bearer jwt-1', body: { orgId: 'ws_acme' } }]);
    const url = new URL(f.src);
    assert.equal(url.origin + url.pathname, `${origin}/api/auth/handoff`);
    assert.deepEqual([...url.searchParams], [['ott', 'ott-1'], ['ws', 'ws_acme'], ['next', 'apps'], ['locale', 'ko'], ['embed', '1']]);
    assert.equal(f.getAttribute('referrerpolicy'), 'no-referrer');
    assert.equal(f.getAttribute('title'), '앱');
    assert.equal(f.classList.contains('ready'), false, 'hidden until loaded');
    assert.equal(noteText(), '불러오는 중…');

    loadFrame(f);
    assert.equal(f.classList.contains('ready'), true);
    assert.equal($('.embed-note'), null);
  });

  test('the address follows the page language and form-encodes the workspace id', async () => {
    setLang('zh-tw');
    setOrgId('ws a&b');
    openEmbed(document.getElementById('app'), 'meetings');
    const f = await until(frameEl, 'the frame');
    assert.match(f.src, /\?ott=ott-\d+&ws=ws\+a%26b&next=meetings&locale=zh-tw&embed=1$/);
    assert.equal(tab('meetings').textContent, '會議');
  });
});

describe('failures', () => {
  const refusals = [
    ['a refused request', { status: 401, text: '{"error":"unauthorized"}' }],
    ['a success without ott', { status: 200, text: '{"ott":""}' }],
    ['an ott that is not a string', { status: 200, text: '{"ott":42}' }],
    ['a body that is not JSON', { status: 200, text: 'ok' }],
    ['a dropped connection', 'drop'],
  ];
  for (const [name, answer] of refusals) {
    test(`no token (${name}): the failure note with retry`, async () => {
      answers = [answer];
      $('#appsbtn').click();
      await until(() => $('.embed-retry'), 'the retry button');
      assert.equal(noteText(), '불러오지 못했습니다');
      assert.equal($('.embed-retry').textContent, '다시 시도');
      assert.equal(frameEl(), null);
    });
  }

  test('retry anywhere loads the current module again with a new token', async () => {
    answers = [{ status: 500, text: '{}' }];
    openEmbed(document.getElementById('app'), 'mail');
    await until(() => $('.embed-retry'), 'the retry button');
    $('.embed-retry').focus();
    $('.embed-retry').click();
    assert.equal(noteText(), '불러오는 중…');
    assert.equal(document.activeElement, $('.embed-body'), 'the keyboard stays in the screen');
    const f = await until(frameEl, 'the frame');
    assert.equal(new URL(f.src).searchParams.get('next'), 'mail');
    assert.equal(requests.length, 2);
    // A failure of the loaded frame, then a retry: a token is never reused.
    f.dispatchEvent(new window.Event('error'));
    assert.equal(noteText(), '불러오지 못했습니다');
    assert.equal(frameEl(), null, 'the failed frame is discarded');
    $('.embed-retry').click();
    const g = await until(() => frameEl() !== null && frameEl() !== f && frameEl(), 'the second frame');
    assert.notEqual(new URL(g.src).searchParams.get('ott'), new URL(f.src).searchParams.get('ott'));
    assert.equal(requests.length, 3);
  });

  test('a frame loaded after 11 s is shown; one not loaded by 12 s is replaced by the failure note for good', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      openEmbed(document.getElementById('app'), 'apps');
      const slow = await until(frameEl, 'the frame');
      mock.timers.tick(11000);
      loadFrame(slow);
      assert.equal(slow.classList.contains('ready'), true);
      mock.timers.tick(LOAD_TIMEOUT_MS);
      assert.equal(frameEl(), slow, 'a loaded frame outlives the timeout');

      tab('pages').click();
      const late = await until(() => frameEl() !== slow && frameEl(), 'the pages frame');
      mock.timers.tick(LOAD_TIMEOUT_MS - 1);
      assert.equal(noteText(), '불러오는 중…');
      mock.timers.tick(1);
      assert.equal(noteText(), '불러오지 못했습니다');
      assert.equal(frameEl(), null);
      loadFrame(late);
      assert.equal(noteText(), '불러오지 못했습니다', 'the late load changes nothing');
      assert.equal(late.classList.contains('ready'), false);
    } finally {
      mock.timers.reset();
    }
  });
});

describe('generations', () => {
  test('switching from mail to pages while mail waits for its token shows only pages', async () => {
    const mail = held();
    answers = [mail.answer];
    openEmbed(document.getElementById('app'), 'mail');
    await until(() => requests.length === 1, 'the mail token request');
    tab('pages').click();
    const f = await until(frameEl, 'the pages frame');
    assert.equal(new URL(f.src).searchParams.get('next'), 'pages');
    mail.release({ status: 200, text: '{"ott":"late-mail"}' });
    await until(() => requests.length === 2 && minted >= 1, 'both answers');
    await flush(10);
    assert.equal($$('.embed-frame').length, 1);
    assert.equal(new URL(frameEl().src).searchParams.get('next'), 'pages');
    assert.deepEqual($$('[role="tab"][aria-selected="true"]').map((t) => t.dataset.module), ['pages']);
  });

  test('a failure of an earlier module, its load and its error never touch the current one', async () => {
    const apps = held();
    answers = [apps.answer];
    openEmbed(document.getElementById('app'), 'apps');
    await until(() => requests.length === 1, 'the apps token request');
    tab('mail').click();
    const f = await until(frameEl, 'the mail frame');
    apps.release('drop');
    await flush(10);
    assert.equal(frameEl(), f, 'no failure note for the earlier module');
    loadFrame(f);
    tab('meetings').click();
    f.dispatchEvent(new window.Event('error'));
    assert.equal(noteText(), '불러오는 중…', 'the replaced frame reports into nothing');
    await until(() => frameEl() && new URL(frameEl().src).searchParams.get('next') === 'meetings', 'the meetings frame');
  });

  test('pressing the current tab does nothing', async () => {
    openEmbed(document.getElementById('app'), 'apps');
    const f = await until(frameEl, 'the frame');
    const gen = embedState().gen;
    tab('apps').click();
    await flush();
    assert.equal(embedState().gen, gen);
    assert.equal(frameEl(), f);
    assert.equal(requests.length, 1);
  });

  const leaves = [
    ['the back button', () => $('.embed-back').click()],
    ['a workspace switch', () => workspaceSwitched()],
  ];
  for (const [name, leave] of leaves) {
    test(`leaving through ${name} while a load runs: its late steps do nothing`, async () => {
      const pending = held();
      answers = [pending.answer];
      openEmbed(document.getElementById('app'), 'mail');
      await until(() => requests.length === 1, 'the token request');
      const screen = $('.embed-screen');
      leave();
      assert.equal(embedState().shown, false);
      pending.release({ status: 200, text: '{"ott":"late"}' });
      await flush(10);
      await new Promise((r) => setTimeout(r, 20));
      assert.equal(screen.querySelector('.embed-frame'), null);
    });
  }

  test('back shows the main frame with the focus on the apps button', async () => {
    $('#appsbtn').click();
    await until(frameEl, 'the frame');
    $('.embed-back').click();
    assert.ok($('#app > .shell'));
    assert.equal($('.embed-screen'), null);
    assert.equal(document.activeElement, $('#appsbtn'));
  });
});

describe('keyboard', () => {
  test('arrows, Home and End move the focus along the tabs without loading; one tab is in the Tab order', async () => {
    openEmbed(document.getElementById('app'), 'mail');
    await until(frameEl, 'the frame');
    assert.deepEqual($$('[role="tab"]').map((t) => t.tabIndex), [-1, 0, -1, -1]);
    const press = (k) => document.activeElement.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    const focused = () => document.activeElement.dataset.module;
    tab('mail').focus();
    press('ArrowRight');
    assert.equal(focused(), 'pages');
    press('End');
    assert.equal(focused(), 'meetings');
    press('ArrowRight');
    assert.equal(focused(), 'apps');
    press('ArrowLeft');
    assert.equal(focused(), 'meetings');
    press('Home');
    assert.equal(focused(), 'apps');
    assert.equal(requests.length, 1, 'moving the focus loads nothing');
    assert.equal(embedState().module, 'mail');
  });
});

describe('rules', () => {
  test('tab steps wrap; other keys and an empty list step nowhere', () => {
    const cases = [
      ['ArrowRight', 0, 4, 1], ['ArrowRight', 3, 4, 0], ['ArrowLeft', 0, 4, 3], ['ArrowLeft', 2, 4, 1],
      ['Home', 2, 4, 0], ['End', 0, 4, 3], ['Enter', 1, 4, null], ['ArrowDown', 1, 4, null], ['ArrowRight', 0, 0, null],
    ];
    for (const [k, i, n, want] of cases) assert.equal(tabStep(k, i, n), want, `${k} from ${i} of ${n}`);
  });

  test('the four modules in tab order; anything else is no module', () => {
    assert.deepEqual(EMBED_MODULES.map((m) => m.key), ['apps', 'mail', 'pages', 'meetings']);
    for (const k of ['billing', 'app', '', undefined, 'APPS']) assert.equal(isEmbedModule(k), false);
  });

  test('an unknown module opens apps', async () => {
    openEmbed(document.getElementById('app'), 'billing');
    assert.equal(embedState().module, 'apps');
    const f = await until(frameEl, 'the frame');
    assert.equal(new URL(f.src).searchParams.get('next'), 'apps');
  });
});

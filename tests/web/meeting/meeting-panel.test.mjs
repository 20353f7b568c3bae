// The recording panel in the frame, with a fake bridge for the recorder commands and a fake
// meetings gateway behind `fetch`: the dialog and its sections, the start and its failures,
// the elapsed time, the transcript, the order of the calls on end, the minutes, closing, a
// recorder that stops by itself, and the reset on a workspace switch.
import { bridge, flush, dom } from '../unit/env.js';
import { test, describe, beforeEach, afterEach, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setLang } from '../../../web/core/i18n.js';
import { setJwt, setOrgId, setProfile, setWorkspaces, setWsName, resetSession } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { renderMainFrame, setViewMode } from '../../../web/core/frame.js';
import { installMeeting, meetingState } from '../../../web/chat/meeting-panel.js';
import { TEXTS } from '../../../web/core/texts.js';

installMeeting();

const ko = (key) => TEXTS[key][0];
const $$ = (s) => [...document.querySelectorAll(s)];
// The newest match: a replaced dialog stays in the document while it fades out.
const $ = (s) => $$(s).at(-1) ?? null;
const visible = (s) => { const el = $(s); return !!el && !el.hidden; };

/** Everything the panel did, in order: bridge commands and service requests. */
let order = [];
/** Every service request. */
let requests = [];
/** Per-test answers of the fake gateway: return undefined to fall through to the default. */
let override = () => undefined;
let minutesStatus = 'RUNNING';
let transcriptLines = [];

function gateway(e) {
  const o = override(e);
  if (o !== undefined) return o;
  const m = e.path.match(/^\/api\/gw\/meetings(?:\/([^/]+))?(\/transcript|\/minutes)?$/);
  if (!m) return { status: 404, body: { error: 'not_found' } };
  if (!m[1]) return { status: 201, body: { id: 'mt_1', title: e.body.title } };
  if (!m[2]) {
    if (e.body.action === 'join') return { body: { participantId: 'p_1', displayName: '김데모' } };
    return { body: { ok: true } };
  }
  if (m[2] === '/transcript') return { body: { lines: transcriptLines } };
  return e.method === 'POST' ? { body: { ok: true, status: 'RUNNING' } } : { body: { status: minutesStatus } };
}

globalThis.fetch = async (url, init = {}) => {
  const u = new URL(url);
  const headers = new Headers(init.headers);
  const e = {
    method: init.method ?? 'GET',
    path: u.pathname,
    ws: u.searchParams.get('ws'),
    lang: u.searchParams.get('lang'),
    auth: headers.get('Authorization'),
    body: init.body ? JSON.parse(init.body) : undefined,
  };
  requests.push(e);
  order.push(`${e.method} ${e.path}${e.body?.action ? ` ${e.body.action}` : ''}`);
  const r = await gateway(e);
  if (r === 'network') throw new TypeError('Failed to fetch');
  return new Response(typeof r.body === 'string' ? r.body : JSON.stringify(r.body ?? {}), { status: r.status ?? 200 });
};

/** The recorder behind the fake bridge. */
const recorder = { running: false, secs: 0, startFailure: null };

function resetRecorder() {
  Object.assign(recorder, { running: false, secs: 0, startFailure: null });
  bridge.reset();
  bridge.answers = {
    rec_start: () => {
      order.push('rec_start');
      if (recorder.startFailure) throw recorder.startFailure;
      recorder.running = true;
      recorder.secs = 0;
      return null;
    },
    rec_stop: () => {
      order.push('rec_stop');
      recorder.running = false;
      return null;
    },
    rec_status: () => ({ running: recorder.running, secs: recorder.secs }),
  };
}

function session(orgId = 'ws_acme', jwt = 'jwt-1') {
  resetSession();
  setJwt(jwt);
  setOrgId(orgId);
  setWsName('테셀랩');
  setProfile('김데모', 'demo@tessel.test');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role: 'owner' }, { id: 'ws_lab', name: 'Lab', role: 'member' }]);
}

beforeEach(() => {
  setLang('ko');
  localStorage.clear();
  workspaceSwitched(); // forgets any meeting of an earlier test
  document.body.innerHTML = '<div id="app"></div>';
  setViewMode('chat');
  order = [];
  requests = [];
  override = () => undefined;
  minutesStatus = 'RUNNING';
  transcriptLines = [];
  resetRecorder();
  session();
  renderMainFrame();
  mock.timers.enable({ apis: ['setInterval', 'setTimeout'] });
});
afterEach(() => {
  workspaceSwitched();
  mock.timers.reset();
});
after(() => dom.window.close());

async function openPanel() {
  $('#recbtn').click();
  await flush();
}

async function start(name = '주간 회의') {
  await openPanel();
  const input = $('.rec-card input');
  input.value = name;
  $('.rec-idle .btn.primary').click();
  await flush(10);
}

/** Lets the timers run for `ms` and the answers they started arrive. */
async function pass(ms, step = 1000) {
  for (let done = 0; done < ms; done += step) {
    mock.timers.tick(Math.min(step, ms - done));
    await flush(10);
  }
}

const message = () => $('.rec-message').textContent;
const section = () => ['idle', 'live', 'ended'].filter((s) => visible(`.rec-${s}`));

describe('opening', () => {
  test('the sidebar button opens the dialog in the idle section', async () => {
    assert.equal($('#recbtn').getAttribute('aria-label'), '대면 미팅 녹음');
    await openPanel();
    const card = $('.rec-card');
    assert.equal(card.getAttribute('role'), 'dialog');
    assert.equal(document.getElementById(card.getAttribute('aria-labelledby')).textContent, '대면 미팅 녹음');
    assert.equal($('.rec-card .dialog-desc').textContent, ko('recIntro'));
    assert.equal($('.rec-close').getAttribute('aria-label'), '닫기');
    const input = $('.rec-card input');
    assert.equal(input.maxLength, 80);
    assert.equal($(`label[for="${input.id}"]`).textContent, '미팅 이름');
    assert.equal(document.activeElement, input);
    assert.deepEqual(section(), ['idle']);
    assert.equal(visible('.rec-transcript'), false);
    assert.equal(visible('.rec-idle .btn:not(.primary)'), false, 'no foreign recording to end');
  });

  test('an empty or blank meeting name does nothing', async () => {
    for (const name of ['', '   \t ']) {
      await start(name);
      assert.deepEqual(requests, []);
      assert.equal(meetingState().phase, 'idle');
    }
  });

  // The page language's own texts, and no Korean left in any other language.
  const LANGS = ['ko', 'en', 'ja', 'zh-tw', 'zh-cn', 'vi', 'th', 'id', 'ms'];
  for (const lang of LANGS.slice(1)) {
    test(`the dialog and its button speak the page language: ${lang}`, async () => {
      setLang(lang);
      renderMainFrame();
      await openPanel();
      const text = (/** @type {string} */ k) => TEXTS[k][LANGS.indexOf(lang)];
      assert.equal($('#recbtn').getAttribute('aria-label'), text('recTitle'));
      assert.equal(document.getElementById($('.rec-card').getAttribute('aria-labelledby')).textContent, text('recTitle'));
      assert.equal($('.rec-idle .btn.primary').textContent, text('recStart'));
      assert.equal($('.rec-close').getAttribute('aria-label'), text('recClose'));
      assert.doesNotMatch($('.rec-card').textContent + $('#recbtn').title, /[\u3131-\u318e\uac00-\ud7a3]/);
      const recKeys = Object.keys(TEXTS).filter((k) => k.startsWith('rec'));
      assert.deepEqual(recKeys.filter((k) => /[\u3131-\u318e\uac00-\ud7a3]/.test(text(k))), [], 'every text of the panel translated');
      setLang('ko');
    });
  }
});

describe('a recording from start to minutes', () => {
  test('start: create, join, then the recorder with the join answer', async () => {
    transcriptLines = [];
    await start('  주간 회의  ');
    assert.deepEqual(order, ['POST /api/gw/meetings', 'POST /api/gw/meetings/mt_1 join', 'rec_start', 'GET /api/gw/meetings/mt_1/transcript']);
    assert.deepEqual(requests[0].body, { title: '주간 회의' });
    for (const r of requests) {
      assert.equal(r.ws, 'ws_acme');
      assert.equal(r.auth, 'Bearer jwt-1');
    }
    assert.equal(requests[2].lang, 'ko');
    assert.deepEqual(bridge.callsOf('rec_start')[0].args, { jwt: 'jwt-1', meetingId: 'mt_1', participantId: 'p_1', speaker: '김데모' });
    assert.deepEqual(section(), ['live']);
    assert.equal($('.rec-elapsed').textContent, '00:00');
    assert.equal($('.rec-hint').textContent, '창을 닫아도 계속 녹음됩니다');
    assert.equal($('.rec-transcript').textContent, ko('recTranscriptEmpty'));
    assert.equal(document.activeElement, $('.rec-stop'), 'focus moves to the stop button');
    assert.ok($('#recbtn').classList.contains('recording'));
  });

  test('elapsed time from rec_status every second, transcript every five', async () => {
    await start();
    recorder.secs = 3725;
    await pass(1000);
    assert.equal($('.rec-elapsed').textContent, '62:05');
    const transcriptCalls = () => requests.filter((r) => r.path.endsWith('/transcript')).length;
    assert.equal(transcriptCalls(), 1);
    transcriptLines = [
      { at: '2025-03-04T09:41:07Z', text: '<img src=x onerror=alert(1)>' },
      { at: '2025-03-04T09:42:00Z', text: '시작합니다', translated: 'Starting' },
    ];
    await pass(4000);
    assert.equal(transcriptCalls(), 2);
    assert.deepEqual($$('.rec-line').map((l) => l.textContent), ['09:41 <img src=x onerror=alert(1)>', '09:42 Starting (시작합니다)']);
    assert.equal($('.rec-transcript img'), null, 'text stays text');
    assert.equal($('.rec-line .rec-line-original').textContent, ' (시작합니다)');
    // The same lines again leave the rows (and the reader's scroll position) alone.
    const first = $$('.rec-line')[0];
    await pass(5000);
    assert.equal(transcriptCalls(), 3);
    assert.equal($$('.rec-line')[0], first);
    // A failing transcript request leaves the rows.
    override = (e) => (e.path.endsWith('/transcript') ? { status: 500, body: 'oops' } : undefined);
    await pass(5000);
    assert.equal($$('.rec-line').length, 2);
    assert.ok(bridge.callsOf('rec_status').length >= 10);
  });

  test('end: the recorder stops first, then the meeting is left and ended', async () => {
    await start();
    recorder.secs = 42;
    await pass(1000);
    order = [];
    $('.rec-stop').click();
    $('.rec-stop').click(); // a second press does nothing
    await flush(10);
    assert.deepEqual(order, ['rec_stop', 'POST /api/gw/meetings/mt_1 leave', 'POST /api/gw/meetings/mt_1 end']);
    assert.deepEqual(requests.find((r) => r.body?.action === 'leave').body, { action: 'leave', participantId: 'p_1' });
    assert.deepEqual(section(), ['ended']);
    assert.equal(visible('.rec-transcript'), true);
    assert.equal(document.activeElement, $('.rec-ended .btn.primary'));
    assert.equal($('.rec-ended .btn.primary').textContent, '회의록 만들기');
    assert.equal($('.rec-ended-line').textContent, '녹음을 마쳤어요 · 00:42');
    assert.equal($('#recbtn').classList.contains('recording'), false);
    // No more status questions; the transcript once more 4 s later, then no more.
    const statusCalls = bridge.callsOf('rec_status').length;
    order = [];
    await pass(3000);
    assert.deepEqual(order, []);
    await pass(1000);
    assert.deepEqual(order, ['GET /api/gw/meetings/mt_1/transcript']);
    await pass(10000);
    assert.deepEqual(order, ['GET /api/gw/meetings/mt_1/transcript']);
    assert.equal(bridge.callsOf('rec_status').length, statusCalls);
  });

  const endings = [
    { status: 'DONE', polls: 3, text: 'recMinutesDone' },
    { status: 'ERROR', polls: 3, text: 'recMinutesError' },
    { status: 'RUNNING', polls: 40, text: 'recMinutesSlow' },
  ];
  for (const c of endings) {
    test(`minutes ending in ${c.status}`, async () => {
      await start();
      $('.rec-stop').click();
      await flush(10);
      order = [];
      const button = $('.rec-ended .btn.primary');
      button.click();
      button.click(); // one generation at a time
      await flush(10);
      assert.equal($('.rec-minutes').textContent, '회의록을 정리하고 있어요… (최대 2분)');
      assert.equal(button.getAttribute('aria-disabled'), 'true');
      assert.equal(document.activeElement, button, 'the focus stays while the minutes are written');
      assert.deepEqual(order, ['POST /api/gw/meetings/mt_1/minutes']);
      const polls = () => requests.filter((r) => r.method === 'GET' && r.path.endsWith('/minutes')).length;
      // Non-success answers count as still working.
      override = (e) => (e.method === 'GET' && e.path.endsWith('/minutes') && polls() === 1 ? { status: 503, body: {} } : undefined);
      await pass(3000 * (c.polls - 1), 3000);
      assert.equal(polls(), c.polls - 1);
      assert.equal($('.rec-minutes').textContent, '회의록을 정리하고 있어요… (최대 2분)');
      minutesStatus = c.status;
      await pass(3000, 3000);
      assert.equal(polls(), c.polls);
      assert.equal($('.rec-minutes').textContent, ko(c.text));
      await pass(30000, 3000);
      assert.equal(polls(), c.polls, 'polling has ended');
      // After DONE the minutes are not asked for twice; otherwise they can be tried again.
      assert.equal(button.hidden, c.status === 'DONE');
      assert.equal(button.getAttribute('aria-disabled'), 'false');
      if (c.status === 'DONE') assert.equal(document.activeElement, $('.rec-close'));
    });
  }

  test('minutes are asked for only after the end call has been answered', async () => {
    let releaseEnd;
    override = (e) => (e.body?.action === 'end' ? new Promise((r) => (releaseEnd = () => r({ body: { ok: true } }))) : undefined);
    await start();
    $('.rec-stop').click();
    await flush(10);
    $('.rec-ended .btn.primary').click();
    await flush(10);
    assert.equal(requests.filter((r) => r.path.endsWith('/minutes')).length, 0);
    releaseEnd();
    await flush(10);
    assert.deepEqual(order.slice(-2), ['POST /api/gw/meetings/mt_1 end', 'POST /api/gw/meetings/mt_1/minutes']);
  });
});

describe('start failures', () => {
  const cases = [
    { name: 'a workspace without a plan', gw: (e) => (e.path === '/api/gw/meetings' ? { status: 402, body: { error: 'no_token' } } : undefined), text: 'recErrNoPlan', calls: ['POST /api/gw/meetings'] },
    { name: 'a refused creation', gw: (e) => (e.path === '/api/gw/meetings' ? { status: 500, body: '<html>' } : undefined), text: 'recErrStart', calls: ['POST /api/gw/meetings'] },
    { name: 'a creation answer without id', gw: (e) => (e.path === '/api/gw/meetings' ? { status: 200, body: {} } : undefined), text: 'recErrStart', calls: ['POST /api/gw/meetings'] },
    { name: 'the service out of reach', gw: () => 'network', text: 'recErrStart', calls: ['POST /api/gw/meetings'] },
    { name: 'a join that fails on the way', gw: (e) => (e.body?.action === 'join' ? 'network' : undefined), text: 'recErrStart', calls: ['POST /api/gw/meetings', 'POST /api/gw/meetings/mt_1 join'] },
    {
      name: 'a recorder that cannot start',
      rec: 'lock',
      text: 'recErrMic',
      // Nothing will be recorded: the meeting is ended at once.
      calls: ['POST /api/gw/meetings', 'POST /api/gw/meetings/mt_1 join', 'rec_start', 'POST /api/gw/meetings/mt_1 leave', 'POST /api/gw/meetings/mt_1 end'],
    },
    {
      name: 'a recording already running',
      rec: 'already_recording',
      text: 'recErrAlready',
      calls: ['POST /api/gw/meetings', 'POST /api/gw/meetings/mt_1 join', 'rec_start', 'POST /api/gw/meetings/mt_1 leave', 'POST /api/gw/meetings/mt_1 end'],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      if (c.gw) override = c.gw;
      if (c.rec) recorder.startFailure = c.rec;
      await start();
      assert.deepEqual(order, c.calls);
      assert.equal(message(), ko(c.text));
      assert.deepEqual(section(), ['idle']);
      assert.equal($('.rec-idle .btn.primary').disabled, false, 'the start can be tried again');
      assert.equal(meetingState().phase, 'idle');
      assert.equal(meetingState().meeting, null);
      assert.equal(meetingState().timers.elapsed, false);
    });
  }

  test('a recording left from an earlier page can be ended from the dialog', async () => {
    recorder.running = true;
    recorder.secs = 300;
    await openPanel();
    assert.equal(message(), ko('recErrAlready'));
    const endIt = $('.rec-idle .btn:not(.primary)');
    assert.equal(endIt.hidden, false);
    assert.equal(endIt.textContent, '녹음 끝내기');
    endIt.click();
    await flush();
    assert.equal(recorder.running, false);
    assert.equal(message(), '');
    assert.equal(endIt.hidden, true);
    assert.deepEqual(requests, [], 'the page knows no meeting of it');
  });

  test('the start button does nothing while a start runs', async () => {
    let release;
    override = (e) => (e.path === '/api/gw/meetings' ? new Promise((r) => (release = () => r(undefined))).then(() => gateway({ ...e, path: e.path })) : undefined);
    await openPanel();
    $('.rec-card input').value = 'x';
    $('.rec-idle .btn.primary').click();
    await flush();
    assert.equal($('.rec-idle .btn.primary').disabled, true);
    $('.rec-card input').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await flush();
    override = () => undefined;
    release();
    await flush(10);
    assert.equal(requests.filter((r) => r.path === '/api/gw/meetings').length, 1);
    assert.equal(bridge.callsOf('rec_start').length, 1);
  });

  test('a start that fails after the dialog was closed is told in the toast', async () => {
    recorder.startFailure = 'lock';
    let release;
    override = (e) => (e.body?.action === 'join' ? new Promise((r) => (release = () => r({ body: { participantId: 'p_1' } }))) : undefined);
    await start();
    $('.rec-close').click();
    release();
    await flush(10);
    assert.equal($('.dept-toast').textContent, ko('recErrMic'));
  });
});

describe('edge cases', () => {
  test('a join answer without participantId: recording without one, and no leave or end', async () => {
    override = (e) => (e.body?.action === 'join' ? { body: { displayName: '' } } : undefined);
    await start();
    assert.deepEqual(bridge.callsOf('rec_start')[0].args, { jwt: 'jwt-1', meetingId: 'mt_1', participantId: '', speaker: '김데모' });
    order = [];
    $('.rec-stop').click();
    await flush(10);
    assert.deepEqual(order, ['rec_stop']);
    assert.deepEqual(section(), ['ended']);
  });

  test('a recorder that never opens its input: the microphone message and the meeting ended', async () => {
    await start();
    order = [];
    recorder.running = false; // the capture could not open the input
    await pass(1000);
    assert.deepEqual(order, ['POST /api/gw/meetings/mt_1 leave', 'POST /api/gw/meetings/mt_1 end']);
    assert.equal(message(), ko('recErrMic'));
    assert.deepEqual(section(), ['idle']);
    assert.equal(meetingState().timers.elapsed, false);
    assert.equal(meetingState().timers.transcript, false);
  });

  test('a recorder stopped from elsewhere after a while: the recording counts as ended', async () => {
    await start();
    recorder.secs = 12;
    await pass(1000);
    recorder.running = false;
    order = [];
    await pass(1000);
    assert.deepEqual(order, ['POST /api/gw/meetings/mt_1 leave', 'POST /api/gw/meetings/mt_1 end']);
    assert.deepEqual(section(), ['ended']);
    assert.equal($('.rec-elapsed').textContent, '00:12');
  });

  test('closing keeps the recording; reopening shows it with its time', async () => {
    await start();
    $('.rec-close').click();
    await pass(200);
    assert.equal($('.rec-card'), null);
    assert.equal(meetingState().timers.transcript, false, 'the transcript timer stops with the dialog');
    recorder.secs = 61;
    const before = requests.length;
    await pass(6000);
    assert.equal(requests.length, before, 'no transcript requests while closed');
    assert.equal(recorder.running, true);
    assert.ok(!order.includes('rec_stop'));
    await openPanel();
    assert.deepEqual(section(), ['live']);
    assert.equal($('.rec-elapsed').textContent, '01:01');
    assert.equal(document.activeElement, $('.rec-stop'));
    assert.equal(requests.length, before + 1, 'the transcript is fetched again');
    // Escape and the backdrop close it too.
    document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await pass(200);
    assert.equal($('.rec-card'), null);
    await openPanel();
    $('.rec-backdrop').dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    await pass(200);
    assert.equal($('.rec-card'), null);
    assert.equal(recorder.running, true);
  });

  test('after an end, the next opening offers a new meeting', async () => {
    await start();
    $('.rec-stop').click();
    await flush(10);
    $('.rec-close').click();
    await pass(200);
    await openPanel();
    assert.deepEqual(section(), ['idle']);
    override = (e) => (e.path === '/api/gw/meetings' ? { status: 201, body: { id: 'mt_2' } } : undefined);
    await start('두 번째');
    assert.equal(meetingState().meeting.id, 'mt_2');
    assert.deepEqual(section(), ['live']);
  });
});

describe('workspace switch and sign-out', () => {
  const leaving = [
    // A switch changes the workspace, and a sign-out forgets the session, before the reset hooks run.
    ['a workspace switch', () => setOrgId('ws_lab')],
    ['a sign-out', () => resetSession()],
  ];
  for (const [name, leave] of leaving) test(`${name} stops a running recording and ends its meeting in its own workspace`, async () => {
    await start();
    order = [];
    requests = [];
    leave();
    workspaceSwitched();
    await flush(10);
    assert.deepEqual(order, ['rec_stop', 'POST /api/gw/meetings/mt_1 leave', 'POST /api/gw/meetings/mt_1 end']);
    for (const r of requests) {
      assert.equal(r.ws, 'ws_acme');
      assert.equal(r.auth, 'Bearer jwt-1');
    }
    await pass(200);
    assert.equal($('.rec-card'), null);
    assert.deepEqual(meetingState(), {
      phase: 'idle', meeting: null, secs: 0, minutes: 'none', view: 'idle', open: false, timers: { elapsed: false, transcript: false },
    });
    order = [];
    await pass(10000);
    assert.deepEqual(order, [], 'no timer is left');
    assert.equal($('#recbtn').classList.contains('recording'), false);
  });

  test('sign-out while a start is under way: the late answers start nothing', async () => {
    let release;
    override = (e) => (e.body?.action === 'join' ? new Promise((r) => (release = () => r({ body: { participantId: 'p_1', displayName: '김데모' } }))) : undefined);
    await start();
    resetSession();
    workspaceSwitched();
    release();
    await flush(10);
    assert.equal(bridge.callsOf('rec_start').length, 0);
    assert.equal(meetingState().phase, 'idle');
  });

  test('minutes polling ends with the workspace', async () => {
    minutesStatus = 'RUNNING';
    await start();
    $('.rec-stop').click();
    await flush(10);
    $('.rec-ended .btn.primary').click();
    await flush(10);
    await pass(6000, 3000);
    setOrgId('ws_lab');
    workspaceSwitched();
    const polls = requests.length;
    await pass(30000, 3000);
    assert.equal(requests.length, polls);
  });
});

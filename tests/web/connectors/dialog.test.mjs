// The activation dialog in jsdom against the demo service's launcher (real keys, real signatures,
// real sealing and opening) behind a fake bridge: the whole activation with discovery, the chat's
// asking order, the first-use safety number, the choice and its finalising run; a pinned launcher
// goes on quietly, a changed one is blocked; the failure table; no secret ever reaches the
// assistant, the page's storage or the console.
import { bridge, until, flush } from '../unit/env.js';
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setConfig } from '../../../web/core/config.js';
import { setJwt, setOrgId } from '../../../web/core/session.js';
import { normaliseCatalog } from '../../../web/org/connectors/logic.js';
import { openActivationDialog, closeActivationDialog, activationDialogState, connectorProgress } from '../../../web/org/connectors/dialog.js';
import { SimulatedLauncher, safetyNumber } from '../../../tools/devservice/src/launcher.js';
import { CONNECTOR_CATALOG } from '../../../tools/devservice/src/state.js';

const LABELS = { offer: 'unit-offer-v1', credential: 'unit-credential-v1', safety: 'unit-safety-v1' };
const SECRET = 'hunter2-secret';
const catalog = normaliseCatalog({ connectors: CONNECTOR_CATALOG });
const mssql = /** @type {any} */ (catalog.find((c) => c.key === 'mssql'));
const slack = /** @type {any} */ (catalog.find((c) => c.key === 'slack'));

const $ = (s) => /** @type {HTMLElement} */ (document.querySelector(s));
const phase = () => activationDialogState()?.phase;

/** @type {SimulatedLauncher} */
let launcher;
let delivered = [];
let console$ = [];
const originalConsole = { log: console.log, warn: console.warn, error: console.error };

function serve(over = {}) {
  const devices = [{ deviceId: 'dev_hq', online: true, minVersionOk: true, minVersion: '1.4.0', lastSeenAt: Math.floor(Date.now() / 1000) }];
  bridge.answers = {
    connector_launcher_status: { status: 200, body: { devices } },
    connector_discover: { status: 200, body: { candidates: [{ engine: 'mssql', host: '10.1.2.3', port: 1433, evidence: ['SQL Server 2019', 'port 1433'] }] } },
    connector_setup_chat: ({ body }) => {
      const m = /지금 할 일: 사용자에게 "([^"]+)"/.exec(body.instr);
      return { status: 200, body: { reply: m ? `${m[1]} 값을 알려 주세요.` : '무엇이든 물어보세요.', actions: [{ type: 'help', url: 'http://insecure.test' }] } };
    },
    connector_credential_session: async ({ body }) => ({ status: 200, body: await launcher.offer({ orgId: 'ws_acme', deviceId: body.deviceId, connectorId: body.connectorId }) }),
    connector_credential_deliver: async ({ body }) => {
      const r = await launcher.open(body.requestId, body);
      if (!r.payload) return { status: r.status, body: { error: r.error } };
      delivered.push(r.payload);
      return { status: 200, body: { connectionTest: 'pass' } };
    },
    connector_introspect: { status: 200, body: { databases: ['ACME_ERP', 'ACME_HR'] } },
    ...over,
  };
}

/** Types into the chat's input and sends with Enter. @param {string} text */
async function say(text) {
  const input = /** @type {HTMLInputElement} */ (await until(() => document.querySelector('.conn-input'), 'the chat input'));
  input.value = text;
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await flush();
}

/** Waits until the chat asks for a field, by its label. @param {string} label */
async function asked(label) {
  await until(() => [...document.querySelectorAll('.conn-bubble.agent .conn-bubble-text')].some((b) => b.textContent === `${label} 값을 알려 주세요.`) && !activationDialogState()?.chatBusy, `the question for ${label}`);
}

function open(d = mssql, extra = {}) {
  const events = { activated: 0 };
  openActivationDialog(d, { orgId: 'ws_acme', getLang: () => 'ko', onActivated: () => { events.activated += 1; }, ...extra });
  return events;
}

beforeEach(() => {
  bridge.reset();
  localStorage.clear();
  document.body.replaceChildren();
  setJwt('jwt-x');
  setOrgId('ws_acme');
  setConfig({ serviceOrigin: 'http://127.0.0.1:9', workerOrigin: 'ws://127.0.0.1:10', envelopeLabels: LABELS });
  launcher = new SimulatedLauncher(LABELS);
  delivered = [];
  console$ = [];
  for (const k of /** @type {const} */ (['log', 'warn', 'error'])) console[k] = (...a) => console$.push(a.map(String).join(' '));
  serve();
});
afterEach(() => {
  closeActivationDialog();
  Object.assign(console, originalConsole);
});

/** Nothing typed as a secret is anywhere but in the sealed payload. */
function assertNoSecretLeak() {
  const sentToAssistant = JSON.stringify(bridge.callsOf('connector_setup_chat'));
  assert.ok(!sentToAssistant.includes(SECRET), 'the assistant never sees the secret');
  const storage = JSON.stringify(Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
  assert.ok(!storage.includes(SECRET), 'local storage never holds the secret');
  assert.ok(!console$.join('\n').includes(SECRET), 'the console never shows the secret');
  assert.ok(!document.body.innerHTML.includes(SECRET), 'the page never shows the secret');
  for (const c of bridge.callsOf('connector_credential_deliver')) assert.ok(!JSON.stringify(c.args).includes(SECRET), 'only ciphertext travels');
}

test('a first activation: discovery, the asking order, the safety number, sealed delivery, the choice and its finalising run', async () => {
  const events = open();
  await until(() => phase() === 'form', 'the form');
  // Discovery filled host and port; the chat asks the user id (credential fields last), then the password.
  await asked('아이디');
  assert.deepEqual(activationDialogState()?.autoFilled.sort(), ['host', 'port']);
  assert.equal($('.conn-values-summary').textContent, '10.1.2.3 · 1433');
  assert.equal(bridge.callsOf('connector_setup_chat')[0].args.body.evidence.length, 2);
  await say('sa');
  await asked('암호');
  const secretInput = /** @type {HTMLInputElement} */ ($('.conn-input'));
  assert.equal(secretInput.type, 'password');
  assert.equal(secretInput.getAttribute('autocomplete'), 'new-password');
  // A secret ending in "?" is still the value.
  await say(`${SECRET}?`);
  await until(() => phase() === 'oob', 'the safety check');
  const expected = safetyNumber(LABELS.safety, (await launcher.binding('dev_hq')).fpr);
  assert.equal([...document.querySelectorAll('.conn-safety span')].map((s) => s.textContent).join(' '), expected);
  const proceed = /** @type {HTMLButtonElement} */ ($('.conn-proceed'));
  assert.equal(proceed.disabled, true, 'nothing goes on before the box is ticked');
  assert.equal(bridge.callsOf('connector_credential_deliver').length, 0);
  const box = /** @type {HTMLInputElement} */ ($('#conn-safety-ok'));
  box.checked = true;
  box.dispatchEvent(new Event('change'));
  proceed.click();
  await until(() => phase() === 'choose', 'the database choice');
  assert.equal(events.activated, 1);
  assert.equal(localStorage.getItem('fz_launcher_pin:ws_acme:dev_hq'), (await launcher.binding('dev_hq')).fpr);
  const select = /** @type {HTMLSelectElement} */ ($('#conn-choose-db'));
  assert.deepEqual([...select.options].map((o) => o.value), ['', 'ACME_ERP', 'ACME_HR']);
  select.value = 'ACME_HR';
  select.dispatchEvent(new Event('change'));
  $('.conn-apply').click();
  await until(() => phase() === 'result', 'the result');
  assert.equal($('.conn-msg').textContent, '연결 테스트 성공 — 접속정보가 런처에만 저장되었습니다');
  assert.equal(delivered.length, 2, 'the finalising run seals and delivers again');
  assert.equal(delivered[0].connectionRef, delivered[1].connectionRef, 'with the same connection reference');
  assert.match(delivered[0].connectionRef, /^mssql_[0-9a-z]+$/);
  assert.deepEqual(delivered[1].fields, { host: '10.1.2.3', port: '1433', user: 'sa', password: `${SECRET}?`, database: 'ACME_HR' });
  assert.deepEqual(delivered[1].guard, { readOnly: true });
  assert.equal(bridge.callsOf('connector_credential_session').length, 2);
  assert.equal(events.activated, 2);
  assert.deepEqual(activationDialogState()?.valueNames, ['database', 'host', 'port', 'user'], 'secrets wiped at the end');
  assertNoSecretLeak();
});

test('a pinned launcher goes on quietly; a changed launcher key is blocked with the secret already wiped', async () => {
  localStorage.setItem('fz_launcher_pin:ws_acme:dev_hq', (await launcher.binding('dev_hq')).fpr);
  open(slack);
  await until(() => phase() === 'form', 'the form');
  await asked('API 토큰');
  await say(SECRET);
  await until(() => phase() === 'result', 'the result');
  assert.equal(delivered.length, 1, 'no safety view: sealed at once');
  assert.equal(document.querySelector('.conn-safety'), null);
  $('.conn-done').click();
  await flush();

  launcher.rotate('dev_hq');
  open(slack);
  await until(() => phase() === 'form', 'the form again');
  await asked('API 토큰');
  await say(SECRET);
  await until(() => phase() === 'oob', 'the block');
  assert.equal($('.conn-notice-title').textContent, '런처 신원이 변경되었습니다');
  assert.equal(document.querySelector('.conn-proceed'), null, 'only cancel');
  assert.deepEqual(activationDialogState()?.valueNames, []);
  assert.equal(delivered.length, 1);
  assert.equal(bridge.callsOf('connector_credential_deliver').length, 1);
  assertNoSecretLeak();
});

test('bad answers end the attempt in words and nothing is delivered', async (t) => {
  const cases = [
    {
      name: 'an offer with a missing member',
      over: { connector_credential_session: async ({ body }) => {
        const { kemJwk, ...rest } = await launcher.offer({ orgId: 'ws_acme', deviceId: body.deviceId, connectorId: body.connectorId });
        return { status: 200, body: rest };
      } },
      text: '보안 세션을 열지 못했습니다: 예상하지 못한 문제가 생겼어요. 잠시 후 다시 시도해 주세요.',
      detail: 'bad_offer',
    },
    {
      name: 'a signature of the wrong length',
      over: { connector_credential_session: async ({ body }) => {
        const o = await launcher.offer({ orgId: 'ws_acme', deviceId: body.deviceId, connectorId: body.connectorId });
        return { status: 200, body: { ...o, sigB64Url: `${o.sigB64Url}AA` } };
      } },
      text: '런처 서명 검증에 실패했습니다. 진행이 차단되었습니다.',
    },
    {
      name: 'an expired offer',
      over: { connector_credential_session: async ({ body }) => ({ status: 200, body: await launcher.offer({ orgId: 'ws_acme', deviceId: body.deviceId, connectorId: body.connectorId, ttlSec: -1 }) }) },
      text: '요청이 만료되었습니다. 다시 시도하세요.',
    },
    { name: 'a session relay answering 502 with HTML', over: { connector_credential_session: { status: 502, body: {} } }, text: '보안 세션을 열지 못했습니다: 서비스에 일시적인 문제가 있어요. 잠시 후 다시 시도해 주세요.', detail: 'HTTP 502' },
    { name: 'a session that fails in the bridge', over: { connector_credential_session: () => { throw new Error('error sending request'); } }, text: '보안 세션을 열지 못했습니다: 서비스에 연결할 수 없어요. 네트워크 연결을 확인해 주세요.', detail: 'channel_lost' },
    { name: 'a delivery relay timing out', over: { connector_credential_deliver: { status: 504, body: {} } }, text: '런처 응답이 없습니다(15초). 런처 상태 확인 후 다시 시도하세요.', delivers: true },
    { name: 'a delivery the launcher cannot open', over: { connector_credential_deliver: { status: 400, body: { error: 'DECRYPT_FAIL' } } }, text: '전달 데이터 검증에 실패했습니다. 다시 시도하세요.', delivers: true },
    { name: 'a failing connection test', over: { connector_credential_deliver: { status: 200, body: { connectionTest: 'fail', errorHint: 'login_failed' } } }, text: '접속정보는 전달되었으나 연결 테스트에 실패했습니다: login_failed', delivers: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      closeActivationDialog();
      bridge.reset();
      serve(c.over);
      localStorage.setItem('fz_launcher_pin:ws_acme:dev_hq', (await launcher.binding('dev_hq')).fpr);
      open(slack);
      await asked('API 토큰');
      await say(SECRET);
      await until(() => phase() === 'result', 'the result');
      assert.equal($('.conn-msg .failure-sentence')?.textContent ?? $('.conn-msg').textContent, c.text);
      assert.equal($('.conn-msg .failure-detail')?.textContent ?? '', c.detail ?? '');
      assert.equal(bridge.callsOf('connector_credential_deliver').length, c.delivers ? 1 : 0);
      assert.deepEqual(activationDialogState()?.valueNames, []);
      assertNoSecretLeak();
    });
  }
});

test('the gate: no launcher, outdated launcher; a question goes to the free chat; progress shows while the assistant prepares', async () => {
  serve({ connector_launcher_status: { status: 200, body: { devices: [] } } });
  open();
  await until(() => $('.conn-notice-title')?.textContent === '이 조직에 연결된 런처가 없습니다', 'the no-launcher notice');
  closeActivationDialog();
  serve({ connector_launcher_status: { status: 200, body: { devices: [{ deviceId: 'a', online: true, minVersionOk: false, minVersion: '2.1.0' }] } } });
  open();
  await until(() => /런처 2\.1\.0 이상/.test($('.conn-notice')?.textContent ?? ''), 'the outdated notice');
  closeActivationDialog();

  let release = () => {};
  serve({ connector_setup_chat: () => new Promise((r) => { release = () => r({ status: 200, body: { reply: '예: 192.168.0.10 형식이에요.', actions: [{ type: 'delegate' }, { type: 'unknown' }] } }); }) });
  open(mssql);
  await until(() => activationDialogState()?.chatBusy, 'the assistant preparing');
  connectorProgress('안내 문구를 준비하는 중…');
  assert.equal($('.conn-progress').textContent, '안내 문구를 준비하는 중…');
  release();
  await until(() => !activationDialogState()?.chatBusy, 'the answer');
  await say('서버 주소는 어디서 보나요?');
  await until(() => bridge.callsOf('connector_setup_chat').length === 2, 'the free turn');
  const free = bridge.callsOf('connector_setup_chat')[1].args.body;
  assert.match(free.instr, /^너는 TESSEL 커넥터 에이전트다\./);
  assert.equal(free.messages.at(-1).content, '서버 주소는 어디서 보나요?');
  assert.equal(activationDialogState()?.valueNames.includes('user'), false, 'a question is not a value');
});

// ---- delegated requests that ended, an unreachable service, a launcher that drops out --------

const TYPE_ALL = 18 * 400;
/** Waits for the dialog's first frame, so that jsdom's frame timer is not caught by mocked timers. */
const shown = () => until(() => document.querySelector('.conn-card')?.parentElement?.classList.contains('show'), 'the dialog shown');
/** Closes the dialog and waits until its card has left the page. */
async function closeAndWait() {
  closeActivationDialog();
  await until(() => !document.querySelector('.conn-card'), 'the card gone');
}
/** Runs the (mocked) typing and polling timers on, letting answers arrive in between. @param {number} ms */
async function advance(ms) {
  for (let left = ms; left > 0; left -= 1000) {
    mock.timers.tick(Math.min(1000, left));
    await flush();
  }
}

test('a delegated request: the status call says it ended, or could not be made, in words', async (t) => {
  const soon = Math.floor(Date.now() / 1000) + 3600;
  const cases = [
    { name: 'expired, as the service says', status: { status: 410, body: { error: 'activation_request_expired' } }, text: '이 요청은 만료되었습니다 — 새 요청을 받으세요', done: 1 },
    { name: 'completed by someone else', status: { status: 409, body: { error: 'activation_request_completed' } }, text: '이 요청은 이미 완료되었습니다', done: 1 },
    { name: 'refused while not yet expired', status: { status: 403, body: { error: 'forbidden' } }, expiresAt: soon, text: '이 요청은 이미 완료되었습니다', done: 1 },
    { name: 'refused after its expiry passed', status: async () => { await new Promise((r) => setTimeout(r, 400)); return { status: 403, body: {} }; }, expiresAtIn: 200, text: '이 요청은 만료되었습니다 — 새 요청을 받으세요', done: 1 },
    { name: 'no answer at all', status: () => { throw new Error('error sending request'); }, title: '서비스에 연결할 수 없습니다' },
    { name: 'a 502 with an HTML page', status: { status: 502, body: {} }, title: '서비스에 연결할 수 없습니다' },
    { name: 'a 200 without a device list', status: { status: 200, body: {} }, title: '서비스에 연결할 수 없습니다' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await closeAndWait();
      bridge.reset();
      serve({ connector_launcher_status: c.status });
      let done = 0;
      const expiresAt = c.expiresAtIn ? new Date(Date.now() + c.expiresAtIn).toISOString() : c.expiresAt;
      open(slack, { activationRequestId: 'ar_1', expiresAt, onDelegationDone: () => { done += 1; } });
      if (c.text) {
        await until(() => phase() === 'result', 'the result');
        assert.equal($('.conn-msg .failure-sentence')?.textContent ?? $('.conn-msg').textContent, c.text);
      assert.equal($('.conn-msg .failure-detail')?.textContent ?? '', c.detail ?? '');
      } else {
        await until(() => $('.conn-notice.unreachable'), 'the unreachable notice');
        assert.equal($('.conn-notice-title').textContent, c.title);
        assert.ok(!document.body.textContent.includes('이 조직에 연결된 런처가 없습니다'), 'never the no-launcher notice');
        assert.equal(activationDialogState()?.polling, true, 'it keeps asking');
        // Retry once the service answers.
        serve();
        $('.conn-retry').click();
        await until(() => phase() === 'form', 'the form after retrying');
      }
      assert.equal(done, c.done ?? 0);
      const status = bridge.callsOf('connector_launcher_status');
      assert.deepEqual([status[0].args.connectorId, status[0].args.activationRequestId], ['slack', 'ar_1']);
    });
  }
});

test('a delegated request opened after its expiry ends at once, whatever unit the expiry is in', async (t) => {
  const past = Date.now() - 5000;
  for (const expiresAt of [Math.floor(past / 1000), past, new Date(past).toISOString(), String(Math.floor(past / 1000))]) {
    await t.test(String(expiresAt), async () => {
      await closeAndWait();
      bridge.reset();
      serve();
      open(slack, { activationRequestId: 'ar_1', expiresAt });
      await until(() => phase() === 'result', 'the result');
      assert.equal($('.conn-msg').textContent, '이 요청은 만료되었습니다 — 새 요청을 받으세요');
      assert.equal(bridge.calls.length, 0, 'nothing is asked');
    });
  }
});

test('a delegated request completed by someone else while open: the session says so, nothing is sealed', async () => {
  serve({ connector_credential_session: { status: 409, body: { error: 'activation_request_completed' } } });
  localStorage.setItem('fz_launcher_pin:ws_acme:dev_hq', (await launcher.binding('dev_hq')).fpr);
  open(slack, { activationRequestId: 'ar_1' });
  await asked('API 토큰');
  await say(SECRET);
  await until(() => phase() === 'result', 'the result');
  assert.equal($('.conn-msg').textContent, '이 요청은 이미 완료되었습니다');
  assert.equal(bridge.callsOf('connector_credential_deliver').length, 0);
  assert.deepEqual(activationDialogState()?.valueNames, []);
});

test('a delegated completion with a database field: the first delivery leaves activationComplete out, the finalising one sends it', async () => {
  localStorage.setItem('fz_launcher_pin:ws_acme:dev_hq', (await launcher.binding('dev_hq')).fpr);
  let done = 0;
  open(mssql, { activationRequestId: 'ar_db', onDelegationDone: () => { done += 1; } });
  await asked('아이디');
  await say('sa');
  await asked('암호');
  await say(SECRET);
  await until(() => phase() === 'choose', 'the choice');
  assert.equal(done, 0);
  $('.conn-apply').click();
  await until(() => phase() === 'result', 'the result');
  const bodies = bridge.callsOf('connector_credential_deliver').map((c) => c.args.body);
  assert.deepEqual(bodies.map((b) => [b.connectorId, b.activationRequestId, 'activationComplete' in b, b.activationComplete]), [
    ['mssql', 'ar_db', false, undefined],
    ['mssql', 'ar_db', true, true],
  ]);
  for (const cmd of ['connector_discover', 'connector_setup_chat', 'connector_credential_session', 'connector_introspect']) {
    assert.ok(bridge.callsOf(cmd).every((c) => c.args.body.activationRequestId === 'ar_db'), cmd);
  }
  assert.equal(done, 1);
});

test('the launcher drops out mid-activation: the chat stays, its last-seen time shows, the wiped secret is asked again and it goes on', async () => {
  const seen = Date.UTC(2026, 2, 4, 5, 6, 7);
  let online = true;
  let inFlight = 0;
  let most = 0;
  serve({
    connector_launcher_status: async () => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await flush(2);
      inFlight -= 1;
      return { status: 200, body: { devices: [{ deviceId: 'dev_hq', online, minVersionOk: true, lastSeenAt: seen / 1000 }] } };
    },
    connector_credential_session: async ({ body }) => (online
      ? { status: 200, body: await launcher.offer({ orgId: 'ws_acme', deviceId: body.deviceId, connectorId: body.connectorId }) }
      : { status: 503, body: { error: 'launcher_offline' } }),
  });
  localStorage.setItem('fz_launcher_pin:ws_acme:dev_hq', (await launcher.binding('dev_hq')).fpr);
  open(slack);
  await asked('API 토큰');
  await shown();
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  try {
    online = false;
    await say(SECRET);
    await until(() => $('.conn-waiting'), 'the waiting notice');
    assert.equal(phase(), 'form', 'the chat stays');
    assert.equal($('.conn-waiting .conn-notice-title').textContent, '런처가 오프라인입니다');
    assert.ok($('.conn-waiting').textContent.includes(new Date(seen).toLocaleString('ko')), 'with the last-seen time');
    assert.match($('.conn-waiting').textContent, /연결되면 자동으로 계속됩니다/);
    assert.deepEqual(activationDialogState()?.valueNames, [], 'the secret was wiped');
    assert.ok(document.querySelector('.conn-bubble.user'), 'the chat is kept');
    // The launcher flaps: every poll finds it in another state, and no state sticks.
    for (let i = 0; i < 6; i++) {
      online = i % 2 === 0;
      await advance(10000);
      await advance(TYPE_ALL);
      const st = activationDialogState();
      if (online) {
        await until(() => !activationDialogState()?.chatBusy, 'the question again');
        if (document.querySelector('.conn-input[type="password"]') && !activationDialogState()?.valueNames.length) {
          online = false;
          await say(SECRET);
          await until(() => activationDialogState()?.waiting, 'waiting again after another drop');
        }
      } else {
        assert.ok(st?.waiting ? st.polling : true, `step ${i}: waiting always polls`);
      }
    }
    online = true;
    await advance(10000);
    await advance(TYPE_ALL);
    await until(() => document.querySelector('.conn-input[type="password"]') && !activationDialogState()?.chatBusy, 'the secret asked again');
    assert.equal(activationDialogState()?.waiting, false);
    await say(SECRET);
    await until(() => phase() === 'result', 'the result');
    assert.equal($('.conn-msg').textContent, '연결 테스트 성공 — 접속정보가 런처에만 저장되었습니다');
    assert.equal(delivered.length, 1);
    assert.equal(delivered[0].fields.token ?? Object.values(delivered[0].fields)[0], SECRET);
    assert.equal(most, 1, 'one status call at a time');
    // Closed: no call after.
    $('.conn-done').click();
    const calls = bridge.callsOf('connector_launcher_status').length;
    await advance(60000);
    assert.equal(bridge.callsOf('connector_launcher_status').length, calls);
  } finally {
    mock.timers.reset();
  }
  assertNoSecretLeak();
});

test('cancel while waiting for the launcher or in a progress phase ends at once; late answers change nothing', async () => {
  /** @type {(v: any) => void} */
  let release = () => {};
  serve({ connector_credential_session: () => new Promise((r) => { release = r; }) });
  localStorage.setItem('fz_launcher_pin:ws_acme:dev_hq', (await launcher.binding('dev_hq')).fpr);
  open(slack);
  await asked('API 토큰');
  await say(SECRET);
  await until(() => phase() === 'session', 'the session phase');
  $('.conn-cancel').click();
  await until(() => phase() === 'form', 'back to the form');
  assert.deepEqual(activationDialogState()?.valueNames, [], 'secrets wiped at once');
  release({ status: 200, body: await launcher.offer({ orgId: 'ws_acme', deviceId: 'dev_hq', connectorId: 'slack' }) });
  await flush(20);
  assert.equal(phase(), 'form', 'the late offer is ignored');
  assert.equal(bridge.callsOf('connector_credential_deliver').length, 0);

  await closeAndWait();
  serve({ connector_credential_session: { status: 503, body: { error: 'launcher_offline' } }, connector_launcher_status: { status: 200, body: { devices: [{ deviceId: 'dev_hq', online: false }] } } });
  bridge.answers.connector_launcher_status = { status: 200, body: { devices: [{ deviceId: 'dev_hq', online: true, minVersionOk: true }] } };
  open(slack);
  await asked('API 토큰');
  bridge.answers.connector_launcher_status = { status: 200, body: { devices: [{ deviceId: 'dev_hq', online: false }] } };
  await say(SECRET);
  await until(() => $('.conn-waiting .conn-cancel'), 'the waiting notice');
  $('.conn-waiting .conn-cancel').click();
  assert.equal(activationDialogState(), null, 'closed at once');
});

test('discovery that is overtaken ends; a refused or unsafe link is said in the dialog', async () => {
  const optional = normaliseCatalog({ connectors: [{ key: 'opt', label: 'Opt', engine: 'mysql', fields: [{ name: 'host' }, { name: 'note', required: false }] }] })[0];
  /** @type {(v: any) => void} */
  let found = () => {};
  serve({ connector_discover: () => new Promise((r) => { found = r; }), connector_credential_session: () => new Promise(() => {}) });
  open(optional);
  await until(() => activationDialogState()?.discovering, 'discovery running');
  $('.conn-activate').click();
  await until(() => phase() === 'session', 'activation overtook discovery');
  $('.conn-cancel').click();
  found({ status: 200, body: { candidates: [{ engine: 'mysql', host: '10.0.0.9', port: 3306, evidence: ['x'] }] } });
  await until(() => activationDialogState()?.discovering === false, 'discovery no longer running');
  assert.equal($('.conn-searching').hidden, true);
  await closeAndWait();

  // The assistant's help action carries a plain-http link; the fields' help link is refused by the shell.
  serve({ open_external: () => { throw new Error('external_url_host_forbidden'); } });
  const withHelp = { ...mssql, fields: mssql.fields.map((f) => (f.name === 'password' ? { ...f, helpUrl: 'https://help.test/pw' } : f)) };
  open(withHelp);
  await asked('아이디');
  await until(() => $('.conn-chip-action'), 'the help chip');
  $('.conn-chip-action').click();
  assert.equal($('.conn-note-line').textContent, '안전하지 않은 링크라 열지 않았습니다 (https 링크만 엽니다).');
  assert.equal(bridge.callsOf('open_external').length, 0);
  await say('sa');
  await asked('암호');
  $('.conn-help-link').click();
  await until(() => bridge.callsOf('open_external').length === 1, 'the link asked for');
  await flush();
  assert.equal($('.conn-note-line').textContent, '링크를 열지 않았어요: 앱이 여는 사이트 목록에 없는 사이트예요.', 'the refusal says why');
  assert.deepEqual(bridge.callsOf('open_external').map((c) => c.args.url), ['https://help.test/pw']);
});

test('fields named __proto__, constructor, toString and host are all asked and sealed as given', async () => {
  const odd = normaliseCatalog({ connectors: [{ key: 'odd', label: 'Odd', fields: [
    { name: '__proto__', required: true }, { name: 'constructor', required: true }, { name: 'toString', required: true, secret: true }, { name: 'host', required: true },
  ] }] })[0];
  serve({ connector_discover: { status: 200, body: { candidates: [] } } });
  localStorage.setItem('fz_launcher_pin:ws_acme:dev_hq', (await launcher.binding('dev_hq')).fpr);
  open(odd);
  const typed = {};
  for (const name of ['__proto__', 'constructor', 'host', 'toString']) {
    await asked(name);
    typed[name] = name === 'toString' ? SECRET : `v-${name}`;
    await say(typed[name]);
  }
  await until(() => phase() === 'result', 'the result');
  assert.equal(delivered.length, 1);
  const fields = delivered[0].fields;
  assert.deepEqual(Object.keys(fields).sort(), ['__proto__', 'constructor', 'host', 'toString']);
  for (const [k, v] of Object.entries(typed)) assert.equal(Object.getOwnPropertyDescriptor(fields, k)?.value, v, k);

  await closeAndWait();
  const twice = normaliseCatalog({ connectors: [{ key: 'dup', label: 'Dup', fields: [{ name: 'host', required: true }, { name: 'host', required: true }] }] })[0];
  bridge.reset();
  serve();
  open(twice);
  await until(() => $('.conn-msg'), 'the refusal');
  assert.equal($('.conn-msg').textContent, '이 커넥터는 설정할 수 없습니다: 입력 항목 이름이 중복됩니다.');
  assert.equal(bridge.calls.length, 0);
});

test('a 200,000-character reply: a short prefix typed, the rest at once; bounded writes; chips after; paused while hidden', async () => {
  const long = `${'가나다라 '.repeat(40000)}끝`;
  let answer = () => {};
  serve({ connector_setup_chat: () => new Promise((r) => { answer = () => r({ status: 200, body: { reply: long, actions: [{ type: 'help', url: 'https://help.test/x' }] } }); }) });
  // No host field, so no discovery line is typed before the reply.
  open(normaliseCatalog({ connectors: [{ key: 'saas', label: 'SaaS', fields: [{ name: 'tenant', label: '조직 코드', required: true }] }] })[0]);
  await until(() => activationDialogState()?.chatBusy, 'the assistant preparing');
  await shown();
  assert.equal(activationDialogState()?.typing, false);
  // The page's own frame timers run for real; the typing timer is counted tick by tick.
  mock.timers.enable({ apis: ['setInterval'] });
  try {
    answer();
    await until(() => activationDialogState()?.phase === 'form' && bridge.callsOf('connector_setup_chat').length === 1 && !activationDialogState()?.chatBusy, 'the reply');
    const bubble = /** @type {HTMLElement} */ (await until(() => document.querySelector('.conn-bubble.agent'), 'the bubble'));
    const records = [];
    const watch = new window.MutationObserver((rs) => records.push(...rs));
    watch.observe($('.conn-log'), { subtree: true, childList: true, characterData: true });
    assert.equal(bubble.querySelector('.conn-chip-action'), null, 'no chips while typing');
    // Hidden: the timer stops and nothing is typed.
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    const before = bubble.textContent.length;
    mock.timers.tick(18 * 50);
    await flush();
    assert.equal(bubble.textContent.length, before);
    assert.equal(activationDialogState()?.typing, false);
    delete (/** @type {any} */ (document)).visibilityState;
    document.dispatchEvent(new Event('visibilitychange'));
    let ticks = 0;
    while (bubble.querySelector('.conn-bubble-text').textContent.length < long.length && ticks < 10000) {
      mock.timers.tick(18);
      ticks += 1;
    }
    await flush();
    watch.disconnect();
    assert.equal(bubble.querySelector('.conn-bubble-text').textContent, long);
    assert.ok(ticks <= 80, `typed in ${ticks} ticks`);
    assert.ok(records.length <= ticks + 10, `${records.length} writes`);
    assert.equal(bubble.querySelector('.conn-chip-action')?.textContent, '공식 사이트에서 찾기', 'chips when the text is complete');
    assert.equal($('.conn-announce').textContent, long, 'announced once, when finished');
    assert.equal($('.conn-log').getAttribute('aria-live'), null, 'the log itself is not a live region');
  } finally {
    mock.timers.reset();
  }
});

test('chips keep their elements and focus across progress frames; the safety number is text', async () => {
  let release = () => {};
  serve({ connector_setup_chat: ({ body }) => (body.instr.startsWith('너는 TESSEL 커넥터 에이전트다.')
    ? new Promise((r) => { release = () => r({ status: 200, body: { reply: '네.' } }); })
    : { status: 200, body: { reply: '서버 주소를 알려 주세요.', actions: [{ type: 'help', url: 'https://help.test' }] } }) });
  open(mssql);
  const chip = /** @type {HTMLElement} */ (await until(() => $('.conn-chip-action'), 'the chip'));
  await say('어디서 찾나요?');
  await until(() => activationDialogState()?.chatBusy, 'the free turn');
  chip.focus();
  connectorProgress('찾는 중…');
  connectorProgress('거의 다…');
  assert.equal($('.conn-chip-action'), chip, 'the same element');
  assert.equal(document.activeElement, chip, 'focus stays');
  assert.equal($('.conn-progress').textContent, '거의 다…');
  release();
  await until(() => !activationDialogState()?.chatBusy, 'the answer');
  assert.equal($('.conn-chip-action'), chip);
  await closeAndWait();

  serve();
  open(slack);
  await asked('API 토큰');
  await say(SECRET);
  await until(() => phase() === 'oob', 'the safety check');
  const number = $('.conn-safety');
  assert.equal(number.getAttribute('aria-label'), null);
  assert.match(number.textContent, /^\d+( \d+)+$/, 'the groups read as text, separated by spaces');
  assert.equal($('.conn-safety-label').textContent, '안전번호');
});

test('an empty or too large attachment says which, not that an upload failed', async () => {
  serve();
  open(mssql);
  await asked('아이디');
  const picker = /** @type {HTMLInputElement} */ ($('.conn-input-row input[type=file]'));
  const big = new window.File(['x'], 'big.csv');
  Object.defineProperty(big, 'size', { value: 21 * 1024 * 1024 });
  Object.defineProperty(picker, 'files', { value: [new window.File([], 'empty.csv'), big], configurable: true });
  picker.dispatchEvent(new window.Event('change'));
  assert.deepEqual([...document.querySelectorAll('.conn-att-failed')].map((e) => e.textContent), ['빈 파일', '파일이 너무 커요(최대 20MB)']);
  assert.equal(bridge.callsOf('get_worker_token').length, 0, 'nothing is uploaded');
});

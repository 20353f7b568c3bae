// The activation dialog in jsdom against the demo service's launcher (real keys, real signatures,
// real sealing and opening) behind a fake bridge: the whole activation with discovery, the chat's
// asking order, the first-use safety number, the choice and its finalising run; a pinned launcher
// goes on quietly, a changed one is blocked; the failure table; no secret ever reaches the
// assistant, the page's storage or the console.
import { bridge, until, flush } from '../unit/env.js';
import { test, beforeEach, afterEach } from 'node:test';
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
      text: '보안 세션을 열지 못했습니다: bad_offer',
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
    { name: 'a session relay answering 502 with HTML', over: { connector_credential_session: { status: 502, body: {} } }, text: '보안 세션을 열지 못했습니다: 502' },
    { name: 'a session that fails in the bridge', over: { connector_credential_session: () => { throw new Error('error sending request'); } }, text: '보안 세션을 열지 못했습니다: 0' },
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
      assert.equal($('.conn-msg').textContent, c.text);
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

// The connector palette and grant chips in the frame (jsdom, fake bridge): the button by the
// catalog, the cached copy drawn first, the sections, placing and removing with refusals kept as
// they were, chips with "+N" and their confirmation, a read-only member's view, the inbox polled
// while open, and the reset on a workspace switch.
import { bridge, flush, until } from '../unit/env.js';
import '../unit/fake-socket.js';
import '../org/canvas-fixture.mjs';
import { resetSignedInPage } from '../org/frame-fixture.mjs';
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setWorkspaces } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { renderMainFrame, setViewMode } from '../../../web/core/frame.js';
import { cacheRead, cacheWrite } from '../../../web/core/cache.js';
import { closeOverlay, isOverlayOpen } from '../../../web/core/overlay.js';
import { installChart } from '../../../web/org/chart.js';
import { installConnectors } from '../../../web/org/connectors/index.js';
import { connectorData, closePalette, INBOX_POLL_MS } from '../../../web/org/connectors/palette.js';
import { closeActivationDialog } from '../../../web/org/connectors/dialog.js';

installChart();
installConnectors();

const $ = (s) => /** @type {HTMLElement} */ (document.querySelector(s));
const $$ = (s) => /** @type {HTMLElement[]} */ ([...document.querySelectorAll(s)]);
const chips = (dept) => $$(`#deptview .dept-node${dept === '' ? '.owner' : `[data-dept="${dept}"]`} .conn-chip`).map((c) => c.textContent);

const DEPTS = [
  { id: 'd_sales', name: '영업', parentId: null, agents: [], members: [] },
  { id: 'd_dev', name: '개발', parentId: null, agents: [], members: [] },
];
const CATALOG = [
  { key: 'mssql', label: 'MS SQL Server', engine: 'mssql', fields: [{ name: 'host', required: true }] },
  { key: 'slack', label: 'Slack', fields: [{ name: 'token', required: true, secret: true }] },
  { key: 'notion', label: 'Notion', status: 'coming_soon', fields: [] },
];
const grant = (ref, deptId, key = 'mssql') => ({ connectionRef: ref, deptId, connectorKey: key });
let grants = [];

async function start({ role = 'owner', answers = {} } = {}) {
  bridge.answers = {
    get_departments: { departments: structuredClone(DEPTS) },
    get_positions: { positions: {} },
    get_my_dept_ids: [],
    get_worker_token: 'wt',
    get_connector_catalog: { connectors: CATALOG },
    get_connections: { connections: [{ connectorKey: 'mssql', connectionRef: 'mssql_HQ', status: 'active' }, { connectorKey: 'slack', connectionRef: 'slack_x', status: 'pending' }, { status: 'active' }] },
    get_db_grants: () => ({ grants: structuredClone(grants) }),
    connector_activation_requests: { status: 200, body: { requests: [{ requestId: 'ar1', connectorKey: 'slack', requesterName: 'Mina' }, { requestId: 'ar2' }] } },
    ...answers,
  };
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role }]);
  renderMainFrame();
  setViewMode('dept');
  await until(() => connectorData().catalog.length && $('#deptview .dept-node.owner'), 'the chart and the connector data');
  await flush();
}

beforeEach(() => {
  resetSignedInPage();
  grants = [grant('mssql_HQ', 'd_sales'), grant('mssql_HQ', '')];
});
afterEach(() => {
  closeActivationDialog();
  closePalette();
  closeOverlay('connector-chip-remove');
});

test('the button follows the catalog; chips sit on their nodes with "+N" beyond three', async () => {
  grants = ['a', 'b', 'c', 'd', 'e'].map((r) => grant(r, 'd_dev', r === 'c' ? 'slack' : 'mssql')).concat([grant('mssql_HQ', '')]);
  await start();
  assert.equal($('#connfab').hidden, false);
  assert.deepEqual(chips('d_dev'), ['M', 'M', 'S', '+2']);
  assert.deepEqual(chips(''), ['M']);
  assert.deepEqual(chips('d_sales'), []);
  assert.deepEqual(cacheRead('ws_acme', 'conn').grants.length, 6, 'the three collections are cached');

  workspaceSwitched();
  setViewMode('chat');
  await start({ answers: { get_connector_catalog: { connectors: [] } } });
  assert.equal($('#connfab').hidden, true, 'an empty catalog hides the button even with grants');
});

test('the cached copy is drawn first; a failed load keeps what is shown', async () => {
  cacheWrite('ws_acme', 'conn', { catalog: CATALOG.slice(0, 1), connections: [], grants: [grant('cached', 'd_dev')] });
  let release = () => {};
  const pending = new Promise((r) => { release = r; });
  bridge.answers = {};
  const started = start({ answers: { get_db_grants: async () => { await pending; throw new Error('http_500'); } } });
  await until(() => $('#deptview .dept-node[data-dept="d_dev"] .conn-chip'), 'the cached chip');
  assert.deepEqual(chips('d_dev'), ['M']);
  release();
  await started.catch(() => {});
  await flush();
  assert.deepEqual(connectorData().grants.map((g) => g.connectionRef), ['cached'], 'nothing replaced after a failed load');
});

test('a manager places and removes grants; a refusal keeps the list and says so', async () => {
  bridge.answers = {};
  await start({
    answers: {
      place_db_grant: ({ connectionRef, deptId }) => { grants.push(grant(connectionRef, deptId)); return { ok: true }; },
      remove_db_grant: ({ connectionRef, deptId }) => { grants = grants.filter((g) => !(g.connectionRef === connectionRef && g.deptId === deptId)); return { ok: true }; },
    },
  });
  $('#connfab').click();
  await until(() => $('.conn-inbox-row'), 'the inbox');
  assert.deepEqual($$('.conn-palette .conn-section').map((h) => h.textContent), ['받은 위임요청', '활성 커넥터', '배치됨', '전체 카탈로그']);
  assert.equal($$('.conn-inbox-row').length, 1, 'a request without a connector key is dropped');
  assert.deepEqual($$('.conn-catalog').map((r) => r.dataset.key), ['slack', 'notion']);
  assert.equal($('.conn-catalog[data-key="notion"] .conn-badge').textContent, '준비중');

  $('.conn-row[data-ref="mssql_HQ"] .conn-place').click();
  assert.deepEqual($$('.conn-target').map((b) => b.textContent), ['전체(오너)', '영업', '개발']);
  $('.conn-target[data-dept="d_dev"]').click();
  await until(() => chips('d_dev').length === 1, 'the new chip');
  assert.deepEqual(bridge.callsOf('place_db_grant').map((c) => [c.args.connectionRef, c.args.deptId]), [['mssql_HQ', 'd_dev']]);
  assert.equal($('.conn-targets'), null, 'placing collapses the list');

  // Removing from the palette happens at once.
  $('.conn-grant[data-dept="d_sales"] .conn-unplace').click();
  await until(() => chips('d_sales').length === 0, 'the chip gone');

  // From a chip it asks first; a refusal shows the toast and keeps the grant.
  bridge.answers.remove_db_grant = () => { throw new Error('http_403'); };
  closePalette();
  $('#deptview .dept-node[data-dept="d_dev"] .conn-chip').click();
  assert.equal($('.overlay-card .dialog-desc').textContent, 'MS SQL Server 배치를 해제할까요?');
  $('.conn-confirm-remove').click();
  await until(() => $('.dept-toast')?.textContent, 'the toast');
  assert.equal($('.dept-toast').textContent, '변경하지 못했어요. 잠시 후 다시 시도해주세요.');
  assert.deepEqual(chips('d_dev'), ['M']);
});

test('a read-only member sees the note and no actions; chips do nothing', async () => {
  await start({ role: 'member' });
  $('#connfab').click();
  await until(() => $('.conn-readonly'), 'the read-only note');
  assert.equal($('.conn-readonly').textContent, '조회 전용 — 배치는 마스터/서브마스터만 가능합니다');
  for (const sel of ['.conn-place', '.conn-unplace', '.conn-activate-row', '.conn-delegate-row']) assert.equal($(sel), null, sel);
  assert.equal($('.conn-catalog[data-key="slack"] .conn-badge').textContent, '미활성');
  assert.equal($('.conn-foot').textContent, '활성화는 웹+PC 런처에서 진행합니다');
  closePalette();
  $('#deptview .dept-node[data-dept="d_sales"] .conn-chip').click();
  await flush();
  assert.equal($('.conn-confirm-remove'), null);
});

test('the inbox is polled every 20 seconds while the palette is open and the window shown; a switch resets everything', async () => {
  await start();
  mock.timers.enable({ apis: ['setInterval'] });
  try {
    $('#connfab').click();
    await until(() => bridge.callsOf('connector_activation_requests').length === 1, 'the first inbox fetch');
    mock.timers.tick(INBOX_POLL_MS);
    await flush();
    assert.equal(bridge.callsOf('connector_activation_requests').length, 2);
    // Hidden, the window asks nothing; shown again, it catches up at once and polls on.
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new window.Event('visibilitychange'));
    mock.timers.tick(INBOX_POLL_MS * 3);
    await flush();
    assert.equal(bridge.callsOf('connector_activation_requests').length, 2, 'no poll while hidden');
    delete document.visibilityState;
    document.dispatchEvent(new window.Event('visibilitychange'));
    await flush();
    assert.equal(bridge.callsOf('connector_activation_requests').length, 3, 'one fetch on showing');
    mock.timers.tick(INBOX_POLL_MS);
    await flush();
    assert.equal(bridge.callsOf('connector_activation_requests').length, 4);
    closePalette();
    mock.timers.tick(INBOX_POLL_MS * 2);
    await flush();
    assert.equal(bridge.callsOf('connector_activation_requests').length, 4, 'closing stops the polling');
  } finally {
    mock.timers.reset();
  }
  $('#connfab').click();
  workspaceSwitched();
  assert.equal(isOverlayOpen('connector-palette'), false);
  assert.deepEqual(connectorData().catalog, []);
  assert.equal(connectorData().loaded, false);
});

test('placing on "All (owner)" sends an empty department and the chip sits on the owner node', async () => {
  grants = [];
  await start({ answers: { place_db_grant: ({ connectionRef, deptId }) => { grants.push(grant(connectionRef, deptId)); return { ok: true }; } } });
  assert.deepEqual(chips(''), []);
  $('#connfab').click();
  await until(() => $('.conn-row[data-ref="mssql_HQ"] .conn-place'), 'the active row');
  $('.conn-row[data-ref="mssql_HQ"] .conn-place').click();
  $('.conn-target[data-dept=""]').click();
  await until(() => chips('').length === 1, 'the chip on the owner node');
  assert.deepEqual(bridge.callsOf('place_db_grant').map((c) => [c.args.connectionRef, c.args.deptId]), [['mssql_HQ', '']]);
  assert.deepEqual(chips('d_sales'), [], 'no department got it');
});

test('expired delegated requests leave the inbox; signing out closes the dialog and the palette and forgets the data', async () => {
  const now = Date.now();
  const requests = [
    { requestId: 'old_s', connectorKey: 'slack', expiresAt: Math.floor(now / 1000) - 60 },
    { requestId: 'old_ms', connectorKey: 'slack', expiresAt: now - 1 },
    { requestId: 'old_text', connectorKey: 'slack', expiresAt: new Date(now - 60000).toISOString() },
    { requestId: 'live', connectorKey: 'slack', requesterName: 'Mina', expiresAt: new Date(now + 3600000).toISOString() },
  ];
  await start({
    answers: {
      connector_activation_requests: { status: 200, body: { requests } },
      connector_launcher_status: () => new Promise(() => {}),
    },
  });
  $('#connfab').click();
  await until(() => $('.conn-inbox-row'), 'the inbox');
  assert.deepEqual($$('.conn-inbox-row').map((r) => r.dataset.request), ['live']);
  $('.conn-inbox-row').click();
  await until(() => $('.conn-card'), 'the activation dialog');
  const { signedOut } = await import('../../../web/core/lifecycle.js');
  signedOut();
  assert.equal(isOverlayOpen('connector-activation'), false, 'the dialog is closed');
  assert.equal((await import('../../../web/org/connectors/dialog.js')).isActivationDialogOpen(), false);
  assert.equal(isOverlayOpen('connector-palette'), false);
  assert.deepEqual(connectorData(), { orgId: '', catalog: [], connections: [], grants: [], inbox: [], loaded: false });
});

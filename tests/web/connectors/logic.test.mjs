// The connector rules without DOM or network: field classes and asking order, the device the
// dialog uses, discovery filling, the connection reference and payload, the failure table, the
// offer check, introspection choices and chip layout, and the catalog's bad entries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fieldClass, isSecondary, isCredential, fieldsToAsk, nextField, missingRequired, normaliseCatalog, lastSeenMs,
  bestDevice, chooseDevice, launcherState, normaliseDevices, shouldDiscover, applyDiscovery, normaliseCandidates,
  connectionRef, credentialPayload, sessionFailure, deliveryFailure, offerOf, offerExpired, introspectChoices,
  companyText, applyChoice, chipLayout, paletteSections, tileOf, askInstr, chatMessages, answerActions, isHttpsUrl,
  hintText, withoutSecrets, outdatedVersion, SECRET_MASK,
} from '../../../web/org/connectors/logic.js';

const field = (name, extra = {}) => ({ name, label: name, required: true, secret: false, ...extra });
/** Entered values as the dialog keeps them. @param {Record<string, string>} o */
const vals = (o) => new Map(Object.entries(o));
const plain = (m) => Object.fromEntries(m);

test('field classes by whole name, case-insensitive', () => {
  const cases = {
    host: ['host', 'SERVER', 'server_addr', 'server_address', 'address', 'db_host'],
    port: ['port', 'DB_PORT'],
    database: ['database', 'db', 'db_name', 'dbname'],
    company: ['com_code', 'comcode', 'company', 'company_code', 'CompanyCode'],
    alias: ['alias', 'conn_name', 'connname', 'connection_name', 'connectionname', 'label'],
    user: ['user', 'user_id', 'userid', 'user_name', 'username', 'login', 'account', 'ID'],
  };
  for (const [cls, names] of Object.entries(cases)) for (const n of names) assert.equal(fieldClass(n), cls, n);
  for (const n of ['hostname', 'my_host', 'password', 'db_user', 'com__code', 'conn_ection_name', '']) assert.equal(fieldClass(n), null, n);
  assert.equal(isSecondary(field('alias')), true);
  assert.equal(isSecondary(field('com_code')), true);
  assert.equal(isSecondary(field('host')), false);
  assert.equal(isCredential(field('login')), true);
  assert.equal(isCredential(field('token', { secret: true })), true);
  assert.equal(isCredential(field('host')), false);
});

test('asking order: non-credential then credential fields, catalog order, secondary and auto-filled left out', () => {
  const d = {
    key: 'x', label: '', fields: [
      field('password', { secret: true }), field('alias'), field('user'), field('host'), field('database'),
      field('port'), field('tenant'), field('optional', { required: false }), field('api_key', { secret: true }),
    ],
  };
  const names = (fs) => fs.map((f) => f.name);
  assert.deepEqual(names(fieldsToAsk(d, new Set())), ['host', 'port', 'tenant', 'password', 'user', 'api_key']);
  // An auto-filled secret would still be asked; auto-filled plain values are not.
  assert.deepEqual(names(fieldsToAsk(d, new Set(['host', 'password']))), ['port', 'tenant', 'password', 'user', 'api_key']);
  assert.equal(nextField(d, vals({ host: 'h', port: ' ' }), new Set())?.name, 'port', 'a blank value counts as missing');
  assert.equal(nextField(d, vals({ host: 'h', port: '1', tenant: 't', password: 'p', user: 'u', api_key: 'k' }), new Set()), null);
  assert.deepEqual(names(missingRequired(d, vals({ host: 'h' }))), ['password', 'user', 'port', 'tenant', 'api_key'], 'catalog order, secondary never missing');
});

test('the catalog: entries without a key dropped, fields without a name dropped, members cleaned', () => {
  const cat = normaliseCatalog({
    connectors: [
      { label: 'no key', fields: [] },
      { key: '', label: 'empty key' },
      null,
      { key: 'nofields', label: 'No fields' },
      {
        key: 'k', label: 7, status: 'active', engine: 'mssql', discover: 'auto', guard: { readOnly: true },
        fields: [{ name: 'host' }, { label: 'nameless' }, { name: 'pw', secret: 'yes', required: 1, hint: { en: 'h' }, helpUrl: 3 }],
      },
    ],
  });
  assert.deepEqual(cat.map((c) => c.key), ['nofields', 'k']);
  assert.deepEqual(cat[0].fields, []);
  const k = cat[1];
  assert.equal(k.label, '');
  assert.equal(k.discover, undefined, 'discover kept only as an object');
  assert.deepEqual(k.guard, { readOnly: true });
  assert.deepEqual(k.fields, [
    { name: 'host', label: 'host', required: false, secret: false },
    { name: 'pw', label: 'pw', required: false, secret: false, hint: { en: 'h' } },
  ]);
  assert.deepEqual(normaliseCatalog({ connectors: 'x' }), []);
  assert.deepEqual(normaliseCatalog(null), []);
});

test('launcher devices: last-seen in seconds, milliseconds or text; the best device; the state', () => {
  const ms = Date.UTC(2026, 0, 2, 3, 4, 5);
  assert.equal(lastSeenMs(ms / 1000), ms);
  assert.equal(lastSeenMs(ms), ms);
  assert.equal(lastSeenMs(new Date(ms).toISOString()), ms);
  for (const bad of ['yesterday', '', null, undefined, NaN, -1, {}]) assert.equal(lastSeenMs(bad), null, String(bad));

  const devices = normaliseDevices({
    devices: [
      { deviceId: 'old_off', online: false, lastSeenAt: ms / 1000 + 500 },
      { deviceId: 'on_outdated', online: true, minVersionOk: false, minVersion: '1.4.0', lastSeenAt: ms + 900000 },
      { deviceId: 'on_a', online: true, lastSeenAt: new Date(ms).toISOString() },
      { deviceId: 'on_b', online: true, minVersionOk: true, lastSeenAt: ms / 1000 + 60 },
      { online: true },
    ],
  });
  assert.equal(devices.length, 4, 'a device without an id is dropped');
  assert.equal(bestDevice(devices), 'on_b', 'online and current, newest of them (seconds compared with a date text)');
  assert.equal(chooseDevice(devices, 'old_off'), 'old_off', 'the chosen device stays while listed');
  assert.equal(chooseDevice(devices, 'gone'), 'on_b');
  assert.equal(bestDevice(devices.filter((d) => d.deviceId !== 'on_a' && d.deviceId !== 'on_b')), 'on_outdated');
  assert.equal(bestDevice([]), '');

  const state = (list) => launcherState(normaliseDevices({ devices: list }));
  assert.equal(launcherState(null), 'loading');
  assert.equal(state([]), 'none');
  assert.equal(normaliseDevices({}).length, 0);
  assert.equal(state([{ deviceId: 'a', online: false }]), 'offline');
  assert.equal(state([{ deviceId: 'a', online: 'yes' }]), 'offline', 'online must be true');
  assert.equal(state([{ deviceId: 'a', online: true, minVersionOk: false }, { deviceId: 'b', online: false }]), 'outdated');
  assert.equal(state([{ deviceId: 'a', online: true, minVersionOk: false }, { deviceId: 'b', online: true }]), 'ready', 'absent minVersionOk is not outdated');
  assert.equal(outdatedVersion(normaliseDevices({ devices: [{ deviceId: 'x', online: false, minVersion: '9' }, { deviceId: 'a', online: true, minVersionOk: false, minVersion: '1.4.0' }] })), '1.4.0');
});

test('discovery: when it runs, which candidate fills which field, typed values kept', () => {
  const fields = [field('host'), field('port'), field('db_host', { secret: true }), field('user')];
  const d = { key: 'pg', label: '', engine: 'Postgres', fields, discover: { mode: 'off' } };
  assert.equal(shouldDiscover(d, 'dev'), true, 'a database engine discovers whatever the mode');
  assert.equal(shouldDiscover(d, ''), false, 'no device, no discovery');
  assert.equal(shouldDiscover({ ...d, engine: 'cloudapi' }, 'dev'), false);
  assert.equal(shouldDiscover({ ...d, engine: 'cloudapi', discover: undefined }, 'dev'), true, 'mode defaults to auto');
  assert.equal(shouldDiscover({ ...d, fields: [field('port')] }, 'dev'), false, 'no host field');

  const candidates = normaliseCandidates({
    candidates: [
      { engine: 'mysql', host: '10.0.0.2', port: 3306, evidence: ['mysql port'] },
      { engine: 'POSTGRES', host: '10.0.0.5', port: 5432, evidence: ['pg registry', 7, 'pg port'] },
      'junk',
    ],
  });
  const r = applyDiscovery(d, vals({ host: '' }), candidates);
  assert.deepEqual(plain(r.values), { host: '10.0.0.5', port: '5432' }, 'the matching engine wins; the secret host-class field stays empty');
  assert.deepEqual([...r.filled], ['host', 'port']);
  assert.deepEqual(r.evidence, ['mysql port', 'pg registry', 'pg port']);
  assert.equal(r.count, 2);
  const typed = applyDiscovery({ ...d, engine: 'oracle' }, vals({ host: 'mine.example' }), candidates);
  assert.deepEqual(plain(typed.values), { host: 'mine.example', port: '3306' }, 'no match: the first candidate; a typed host is never overwritten');
  assert.deepEqual([...typed.filled], ['port']);
  assert.equal(applyDiscovery(d, new Map(), []).count, 0);
});

test('connection reference and payload', () => {
  const now = 1700000000000;
  assert.equal(connectionRef('mssql', '본사 DB', now), 'mssql_DB');
  assert.equal(connectionRef('한글', '별칭', now), `conn_${now.toString(36)}`);
  assert.equal(connectionRef('a/b c', '', now), `abc_${now.toString(36)}`);
  const long = connectionRef('k'.repeat(40), 'a'.repeat(80), now);
  assert.equal(long, `${'k'.repeat(22)}_${'a'.repeat(40)}`);
  assert.ok(long.length <= 64);

  const d = { key: 'mssql', label: '', adapterKey: 'mssqlAdapter', fields: [], discover: { mode: 'auto' } };
  const p = JSON.parse(credentialPayload({ orgId: 'ws', d, connectionRef: 'mssql_DB', values: vals({ host: 'h', password: 'p' }) }));
  assert.deepEqual(p, { orgId: 'ws', connectorKey: 'mssql', connectionRef: 'mssql_DB', engine: 'mssqlAdapter', fields: { host: 'h', password: 'p' }, discover: { mode: 'auto' } });
  assert.equal(JSON.parse(credentialPayload({ orgId: 'ws', d: { key: 's', label: '', fields: [] }, connectionRef: 'r', values: new Map() })).engine, 'cloudapi');
  assert.deepEqual(plain(withoutSecrets({ key: 'k', label: '', fields: [field('password', { secret: true }), field('host')] }, vals({ password: 'p', host: 'h' }))), { host: 'h' });
});

test('the failure table of session and delivery', () => {
  const r = (status, body = {}) => ({ status, body });
  const session = [
    [r(503, { error: 'launcher_offline' }), { key: 'connOfflineTitle', recheck: true }],
    [r(404, { error: 'no_binding' }), { key: 'connNoBindingTitle', recheck: true }],
    [r(426, { error: 'launcher_outdated', minVersion: '2.0' }), { key: 'connOutdatedBody', params: { v: '2.0' } }],
    [r(504), { key: 'connErrTimeout' }],
    [r(502, { error: 'relay_timeout' }), { key: 'connErrTimeout' }],
    [r(502), { key: 'connErrSession', params: { code: '502' } }],
    [r(0), { key: 'connErrSession', params: { code: '0' } }],
    [r(409, { error: 'connector_not_active' }), { key: 'connErrSession', params: { code: 'connector_not_active' } }],
  ];
  for (const [answer, want] of session) assert.deepEqual(sessionFailure(answer), want, JSON.stringify(answer));
  const delivery = [
    [r(504), { key: 'connErrTimeout' }],
    [r(410, { error: 'NONCE_EXPIRED' }), { key: 'connErrExpired' }],
    [r(410, { error: 'session_expired' }), { key: 'connErrExpired' }],
    [r(409, { error: 'NONCE_REPLAY' }), { key: 'connErrReplay' }],
    [r(400, { error: 'session_invalid' }), { key: 'connErrReplay' }],
    [r(400, { error: 'DECRYPT_FAIL' }), { key: 'connErrDecrypt' }],
    [r(503, { error: 'launcher_offline' }), { key: 'connOfflineTitle', recheck: true }],
    [r(404, { error: 'no_binding' }), { key: 'connErrSession', params: { code: 'no_binding' }, recheck: true }],
    [r(502, {}), { key: 'connErrSession', params: { code: '502' } }],
    [r(500, { error: 42 }), { key: 'connErrSession', params: { code: '500' } }],
  ];
  for (const [answer, want] of delivery) assert.deepEqual(deliveryFailure(answer), want, JSON.stringify(answer));
});

test('an offer needs all six members; expiry is by whole seconds', () => {
  const good = { requestId: 'r', launcherNonce: 'n', bindingJwk: { kty: 'EC' }, kemJwk: { kty: 'EC' }, sigB64Url: 's', exp: 1700000000 };
  assert.deepEqual(offerOf(good), { ...good, exp: '1700000000' });
  for (const k of Object.keys(good)) {
    const { [k]: _, ...missing } = good;
    assert.equal(offerOf(missing), null, `without ${k}`);
  }
  assert.equal(offerOf({ ...good, bindingJwk: 'text' }), null);
  assert.equal(offerOf(null), null);
  assert.equal(offerExpired('1700000000', 1700000000999), false, 'the same second is not past');
  assert.equal(offerExpired('1700000000', 1700000001000), true, 'one second later is');
  assert.equal(offerExpired('soon', 0), true);
});

test('introspection choices and the choice applied', () => {
  const d = { key: 'k', label: '', fields: [field('db', { required: false }), field('company_code', { required: false }), field('database', { required: false })] };
  const c = introspectChoices(d, { databases: ['A', '', 3, 'B'], companyCodes: [{ code: '1000', name: '본사' }, '3000', { code: '' }, { name: 'x' }, 2000] });
  assert.deepEqual(c.databases, ['A', 'B']);
  assert.deepEqual(c.companies, [{ code: '1000', name: '본사' }, { code: '3000', name: '' }, { code: '2000', name: '' }]);
  assert.deepEqual(c.companies.map(companyText), ['본사 (1000)', '3000', '2000']);
  assert.deepEqual(introspectChoices({ ...d, fields: [field('host')] }, { databases: ['A'], companyCodes: ['1'] }), { databases: [], companies: [] });
  assert.deepEqual(plain(applyChoice(d, vals({ db: 'old', database: 'keep' }), { db: 'A', company: '' })), { db: 'A', database: 'keep' }, 'first database field only, empty choices skipped');
});

test('chips: three per node and the count of the rest; palette sections', () => {
  const grants = ['a', 'b', 'c', 'd', 'e'].map((r) => ({ connectionRef: r, deptId: 'd1', connectorKey: r })).concat([{ connectionRef: 'o', deptId: '', connectorKey: 'o' }]);
  const five = chipLayout(grants, 'd1');
  assert.deepEqual(five.shown.map((g) => g.connectionRef), ['a', 'b', 'c']);
  assert.equal(five.more, 2);
  assert.deepEqual(chipLayout(grants, ''), { shown: [grants[5]], more: 0 });
  assert.deepEqual(chipLayout(grants, 'none'), { shown: [], more: 0 });
  assert.equal(tileOf('mssql'), 'M');
  assert.equal(tileOf(''), '?');

  const catalog = ['mssql', 'slack', 'notion'].map((key) => ({ key, label: key, fields: [] }));
  const s = paletteSections({ catalog, connections: [
    { connectorKey: 'mssql', connectionRef: 'm', status: 'active' },
    { connectorKey: 'slack', connectionRef: 's', status: 'pending' },
  ] });
  assert.deepEqual(s.active.map((c) => c.connectionRef), ['m']);
  assert.deepEqual(s.rest.map((d) => d.key), ['slack', 'notion'], 'a connector whose connection is not active stays in the catalog');
});

test('what the set-up assistant sees: the instruction, messages with secrets masked, actions', () => {
  const label = (ko) => `L(${ko})`;
  const pw = field('password', { label: '암호', secret: true });
  const host = field('host', { label: '서버주소', placeholder: '예: 192.168.0.10' });
  const base = { pending: [host, pw], label, placeholder: (p) => `P(${p})` };
  const withScan = askInstr({ ...base, field: host, discovery: { count: 2, evidence: ['e1', 'e2', 'e3', 'e4', 'e5'] } }).split('\n');
  assert.equal(withScan.length, 6);
  assert.equal(withScan[1], '방금 이 PC를 스캔해 확인한 것: e1 / e2 / e3 / e4');
  assert.equal(withScan[2], '아직 받아야 할 값(순서대로): L(서버주소), L(암호)');
  assert.equal(withScan[3], '지금 할 일: 사용자에게 "L(서버주소)" 값을 이 채팅 입력창에 입력해 달라고 너의 말로 1~2문장으로 요청하라. 입력 예시로 P(예: 192.168.0.10) 를 안내해도 좋다.');
  assert.equal(withScan[4], '값 자체를 추측하거나 대신 정하지 마라.');
  const secret = askInstr({ ...base, field: pw, discovery: null }).split('\n');
  assert.equal(secret[1], '런처 스캔 미수행');
  assert.match(secret[4], /가려지고/);
  assert.match(askInstr({ ...base, field: pw, discovery: { count: 0, evidence: [] } }).split('\n')[1], /찾지 못했다/);

  assert.deepEqual(chatMessages([
    { role: 'agent', text: 'ask' }, { role: 'user', text: SECRET_MASK }, { role: 'user', text: '', attachments: ['a.pdf'] },
  ]), [
    { role: 'assistant', content: 'ask' }, { role: 'user', content: '●●●●●●' }, { role: 'user', content: '첨부한 파일을 확인해 주세요.' },
  ]);
  assert.deepEqual(answerActions({ actions: [{ type: 'help', url: 'https://x.test' }, { type: 'weird' }, { url: 'no type' }, 'x', { type: 'delegate', url: 5 }] }),
    [{ type: 'help', url: 'https://x.test' }, { type: 'weird' }, { type: 'delegate' }]);
  assert.equal(isHttpsUrl('https://help.example/x'), true);
  for (const bad of ['http://help.example', 'javascript:alert(1)', 'file:///etc/passwd', 'not a url', 5]) assert.equal(isHttpsUrl(bad), false, String(bad));
  assert.equal(hintText({ hint: { ko: '한', en: 'E' } }, 'ja'), 'E');
  assert.equal(hintText({ hint: { ko: '한' } }, 'ja'), '한');
  assert.equal(hintText({ hint: 'plain' }, 'ja'), 'plain');
});

test('the connector texts: the language by prefix; a missing text falls back to English, then Korean', async () => {
  const { connectorLang, connectorText, ct, labelText, placeholderText, setConnectorLangGetter } = await import('../../../web/org/connectors/texts.js');
  const cases = [['ko-KR', 'ko'], ['zh-Hant-TW', 'zh-tw'], ['zh-TW', 'zh-tw'], ['zh', 'zh-cn'], ['zh-Hans', 'zh-cn'], ['zh-cn', 'zh-cn'], ['ms-MY', 'ms'], ['id', 'id'], ['fr', 'en'], ['', 'en']];
  for (const [code, want] of cases) assert.equal(connectorLang(code), want, code);
  // Files in the order ko, en, ja, …: a row missing in Japanese is English; missing in English too, Korean.
  const files = [{ a: '한', b: '한2', c: '한3' }, { a: 'A', c: '' }, { b: '' }];
  assert.equal(connectorText(files, 'ja', 'a'), 'A');
  assert.equal(connectorText(files, 'ja', 'b'), '한2', 'an empty text counts as missing');
  assert.equal(connectorText(files, 'en', 'c'), '한3');
  assert.equal(connectorText(files, 'ja', 'zzz'), undefined);
  try {
    setConnectorLangGetter(() => 'fr');
    assert.equal(ct('connCancel'), 'Cancel', 'an unknown language is English');
    assert.equal(ct('connOfflineBody', { time: 'T1' }), 'Last seen T1. Check that the launcher is running on the remote server (RDP). This will continue automatically once it reconnects.');
    assert.equal(labelText('서버주소'), 'Server address');
    assert.equal(labelText('알 수 없는 라벨'), '알 수 없는 라벨', 'a label without a row stays Korean');
    setConnectorLangGetter(() => 'ko');
    assert.equal(labelText('서버주소'), '서버주소');
    assert.equal(ct('connAskPromptExample', { label: '포트', example: '1433' }), '포트 — 여기 채팅에 입력해 주세요. (예: 1433)');
    setConnectorLangGetter(() => 'th');
    assert.equal(placeholderText('예: 600000'), 'เช่น 600000');
  } finally {
    setConnectorLangGetter(() => 'ko');
  }
});

test('service times and delegated requests: expiry in seconds, milliseconds or text; what a refused call means', async () => {
  const { serviceTimeMs, requestExpired, liveRequests, delegationEnd, statusDevices } = await import('../../../web/org/connectors/logic.js');
  const now = Date.UTC(2026, 5, 1, 12, 0, 0);
  const times = [
    [now / 1000, now], [now, now], [String(now / 1000), now], [new Date(now).toISOString(), now],
    [undefined, null], [null, null], ['', null], ['soon', null], [NaN, null], [0, null], [-5, null], [{}, null],
  ];
  for (const [v, want] of times) assert.equal(serviceTimeMs(v), want, String(v));
  const expiry = [
    [{ expiresAt: now / 1000 - 1 }, true, 'a second ago, in seconds'],
    [{ expiresAt: now - 1 }, true, 'a millisecond ago, in milliseconds'],
    [{ expiresAt: new Date(now - 60000).toISOString() }, true, 'a date text a minute ago'],
    [{ expiresAt: now }, true, 'the very moment'],
    [{ expiresAt: now / 1000 + 3600 }, false, 'in an hour'],
    [{ expiresAt: new Date(now + 60000).toISOString() }, false, 'a date text ahead'],
    [{}, false, 'missing: the service decides'],
    [{ expiresAt: 'never' }, false, 'unreadable: the service decides'],
  ];
  for (const [r, want, why] of expiry) assert.equal(requestExpired(r, now), want, why);
  assert.deepEqual(liveRequests([{ id: 1, expiresAt: now - 1 }, { id: 2, expiresAt: now + 1 }, { id: 3 }], now).map((r) => r.id), [2, 3]);

  const r = (status, body = {}) => ({ status, body });
  const ends = [
    [r(410, { error: 'activation_request_expired' }), {}, 'expired'],
    [r(409, { error: 'activation_request_completed' }), {}, 'completed'],
    [r(409, { error: 'already_handled' }), {}, 'completed'],
    [r(410, {}), {}, 'expired'],
    [r(410, { error: 'NONCE_EXPIRED' }), {}, '', 'an expired offer is not an expired request'],
    [r(410, { error: 'session_expired' }), {}, ''],
    [r(403, { error: 'forbidden' }), { statusCall: true, expiresAt: now / 1000 + 60, now }, 'completed'],
    [r(403, {}), { statusCall: true, expiresAt: now / 1000 - 60, now }, 'expired'],
    [r(404, {}), { statusCall: true, now }, 'completed'],
    [r(403, {}), {}, '', 'a refused session is the failure table\'s'],
    [r(0), { statusCall: true }, ''],
    [r(502), { statusCall: true }, ''],
    [r(200, { devices: [] }), { statusCall: true }, ''],
  ];
  for (const [answer, o, want, why] of ends) assert.equal(delegationEnd(answer, o), want, why ?? JSON.stringify([answer, o]));

  const statuses = [
    [r(200, { devices: [] }), []],
    [r(200, { devices: [{ deviceId: 'a', online: true }] }), ['a']],
    [r(200, {}), null, 'a 200 without a device list (an HTML page) is not "no launcher"'],
    [r(0), null], [r(502, {}), null], [r(500, { devices: [] }), null], [r(403, { error: 'forbidden' }), null],
  ];
  for (const [answer, want, why] of statuses) {
    const got = statusDevices(answer);
    assert.deepEqual(got && got.map((x) => x.deviceId), want, why ?? JSON.stringify(answer));
  }
});

test('any field name the catalog sends is asked, reported missing and sealed as given', async () => {
  const { fieldsProblem } = await import('../../../web/org/connectors/logic.js');
  const long = 'n'.repeat(10000);
  const names = ['__proto__', 'constructor', 'toString', 'host', long, 'a\u0000b', 'hasOwnProperty', 'valueOf'];
  const d = normaliseCatalog({ connectors: [{ key: 'odd', fields: names.map((name) => ({ name, required: true, secret: name === 'toString' })) }] })[0];
  assert.deepEqual(d.fields.map((f) => f.name), names);
  assert.deepEqual(missingRequired(d, new Map()).map((f) => f.name), names, 'none counts as present before it is typed');
  const asked = [];
  const values = new Map();
  for (let f = nextField(d, values, new Set()); f; f = nextField(d, values, new Set())) {
    asked.push(f.name);
    values.set(f.name, `v:${f.name.length}`);
  }
  assert.deepEqual(asked.sort(), [...names].sort(), 'each asked once');
  assert.equal(missingRequired(d, values).length, 0);
  const payload = JSON.parse(credentialPayload({ orgId: 'ws', d, connectionRef: 'r', values }));
  assert.deepEqual(Object.keys(payload.fields).sort(), [...names].sort());
  assert.equal(Object.getOwnPropertyDescriptor(payload.fields, '__proto__')?.value, 'v:9');
  assert.equal(payload.fields[long], 'v:10000');
  assert.equal(fieldsProblem(d), '');
  assert.equal(fieldsProblem({ ...d, fields: [field('host'), field('host')] }), 'duplicate', 'two fields with one name cannot be carried');
});

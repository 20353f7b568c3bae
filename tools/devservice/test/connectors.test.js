import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './helpers.js';
import * as envelope from '../../../web/org/envelope.js';

const LABELS = { offer: 'tessel-connector-offer-v1', credential: 'tessel-connector-credential-v1', safety: 'tessel-launcher-safety-v1' };

// The page's side of the credential envelope (its own module): verify the offer, then seal the
// payload for the launcher.
async function offerFields(orgId, deviceId, connectorId, offer) {
  return {
    orgId, deviceId, connectorId, requestId: offer.requestId, launcherNonceB64url: offer.launcherNonce,
    bindingFpr: await envelope.thumbprint(offer.bindingJwk), kemJwkThumbprint: await envelope.thumbprint(offer.kemJwk), exp: String(offer.exp),
  };
}
const verifyOffer = (offer, f) => envelope.verifyOffer({ bindingJwk: offer.bindingJwk, offer: f, sigB64Url: offer.sigB64Url, labels: LABELS });
const seal = (kemJwk, f, plaintext, { label = LABELS.credential } = {}) =>
  envelope.seal({ kemJwk, offer: f, plaintext, labels: { ...LABELS, credential: label } });

describe('connectors and grants', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  beforeEach(() => s.admin('/reset', { method: 'POST' }));
  after(() => s.close());

  const q = (path, opts = {}) => s.api(path, { jwt, ...opts });

  test('catalog, connections and grants of a workspace', async () => {
    const cat = (await q('/api/connector-catalog?orgId=ws_acme')).json.connectors;
    assert.deepEqual(cat.map((c) => c.key), ['mssql', 'postgres', 'ecount', 'slack', 'notion']);
    assert.ok(cat.find((c) => c.key === 'mssql').fields.some((f) => f.secret === true));
    assert.deepEqual((await q('/api/connections?orgId=ws_acme')).json.connections.map((c) => [c.connectionRef, c.status]), [['mssql_HQ', 'active'], ['slack_team', 'pending']]);
    assert.deepEqual((await q('/api/db-grants?orgId=ws_acme')).json.grants.map((g) => g.deptId), ['d_mgmt', '']);
    assert.equal((await q('/api/db-grants?orgId=ws_acme', { jwt: undefined })).status, 401);
  });

  const placeCases = [
    { name: 'on a department', body: { connectionRef: 'mssql_HQ', deptId: 'd_sales' }, status: 200 },
    { name: 'on the whole workspace twice (kept once)', body: { connectionRef: 'mssql_HQ', deptId: '' }, status: 200 },
    { name: 'of a pending connection', body: { connectionRef: 'slack_team', deptId: 'd_sales' }, status: 409 },
    { name: 'of an unknown connection', body: { connectionRef: 'nope', deptId: 'd_sales' }, status: 404 },
    { name: 'on an unknown department', body: { connectionRef: 'mssql_HQ', deptId: 'd_nope' }, status: 404 },
    { name: 'by a plain member', body: { connectionRef: 'mssql_HQ', deptId: 'd_sales' }, status: 403, as: 'jun@tessel.test' },
  ];
  for (const c of placeCases) {
    test(`placing a grant ${c.name}`, async () => {
      const as = c.as ? (await s.admin('/token', { method: 'POST', body: { email: c.as } })).json.token : jwt;
      const before = (await q('/api/db-grants?orgId=ws_acme')).json.grants.length;
      const r = await q('/api/db-grants?orgId=ws_acme', { method: 'POST', jwt: as, body: c.body });
      assert.equal(r.status, c.status);
      const grants = (await q('/api/db-grants?orgId=ws_acme')).json.grants;
      const added = c.status === 200 && c.body.deptId !== '' ? 1 : 0;
      assert.equal(grants.length, before + added);
    });
  }

  test('removing a grant names connection and department in the query, encoded', async () => {
    const ref = encodeURIComponent('mssql_HQ');
    assert.equal((await q(`/api/db-grants?orgId=ws_acme&connectionRef=${ref}&deptId=`, { method: 'DELETE' })).json.removed, 1);
    assert.equal((await q(`/api/db-grants?orgId=ws_acme&connectionRef=${ref}&deptId=`, { method: 'DELETE' })).status, 404);
    assert.equal((await q('/api/db-grants?orgId=ws_acme&connectionRef=mssql_HQ%26deptId%3Dd_mgmt&deptId=x', { method: 'DELETE' })).status, 404);
    assert.deepEqual((await q('/api/db-grants?orgId=ws_acme')).json.grants.map((g) => g.deptId), ['d_mgmt']);
  });

  test('activation end to end: status, discovery, set-up chat, signed offer, sealed delivery, introspection', async () => {
    const ch = await s.channel(await s.workerToken(jwt));
    try {
      const { devices } = (await q('/api/connector/launcher-status?orgId=ws_acme')).json;
      const deviceId = devices[0].deviceId;
      assert.equal(devices[0].online, true);
      const disc = (await q('/api/connector/discover?orgId=ws_acme', { method: 'POST', body: { connectorId: 'mssql', deviceId } })).json;
      assert.equal(disc.candidates[0].engine, 'mssql');
      const chat = await q('/api/connector/setup-chat?orgId=ws_acme', {
        method: 'POST', body: { connectorId: 'mssql', deviceId, messages: [], instr: '지금 할 일: 사용자에게 "암호" 값을 이 채팅 입력창에 입력해 달라고', evidence: [] },
      });
      assert.match(chat.json.reply, /암호/);
      assert.equal((await ch.next('connector_setup_progress')).text.length > 0, true);

      const offer = (await q('/api/connector/credential/session?orgId=ws_acme', { method: 'POST', body: { connectorId: 'mssql', deviceId } })).json;
      for (const k of ['requestId', 'launcherNonce', 'bindingJwk', 'kemJwk', 'sigB64Url', 'exp']) assert.ok(offer[k] !== undefined, k);
      const f = await offerFields('ws_acme', deviceId, 'mssql', offer);
      assert.equal(await verifyOffer(offer, f), true);
      assert.equal(await verifyOffer(offer, { ...f, exp: String(offer.exp + 1) }), false, 'a changed field breaks the signature');
      const safety = (await s.admin(`/launcher/safety-number?deviceId=${deviceId}`)).json;
      assert.equal(safety.bindingFpr, f.bindingFpr, 'the same launcher key signs every offer of the device');
      assert.match(safety.safetyNumber, /^(\d{5} ){11}\d{5}$/);
      assert.equal(safety.safetyNumber, await envelope.safetyNumber(LABELS, f.bindingFpr), 'the page shows what the launcher shows');

      const payload = JSON.stringify({ orgId: 'ws_acme', connectorKey: 'mssql', connectionRef: 'mssql_DB', engine: 'mssql', fields: { host: '127.0.0.1', port: '1433', user: 'sa', password: 'hunter2' } });
      const body = { requestId: offer.requestId, ...(await seal(offer.kemJwk, f, payload)) };
      const del = await q('/api/connector/credential/deliver?orgId=ws_acme', { method: 'POST', body });
      assert.equal(del.status, 200);
      assert.equal(del.json.connectionTest, 'pass');
      assert.ok(!JSON.stringify(del.json).includes('hunter2'));
      const replay = await q('/api/connector/credential/deliver?orgId=ws_acme', { method: 'POST', body });
      assert.equal(replay.json.error, 'NONCE_REPLAY');
      const intro = (await q('/api/connector/introspect?orgId=ws_acme', { method: 'POST', body: { requestId: offer.requestId, deviceId, connectorId: 'mssql' } })).json;
      assert.deepEqual(intro.databases, ['ACME_ERP', 'ACME_HR']);
      assert.deepEqual((await q('/api/connections?orgId=ws_acme')).json.connections.find((c) => c.connectionRef === 'mssql_DB'), { connectorKey: 'mssql', connectionRef: 'mssql_DB', status: 'active' });
      const seen = (await s.admin('/launcher/deliveries')).json.deliveries;
      assert.deepEqual(seen[0].fieldNames, ['host', 'password', 'port', 'user']);
      assert.ok(!JSON.stringify(seen).includes('hunter2'), 'values never leave the launcher');
      const log = JSON.stringify((await s.admin('/requests?path=/api/connector/credential/deliver')).json);
      assert.ok(!log.includes('hunter2'), 'the service only relays ciphertext');
    } finally {
      ch.close();
    }
  });

  test('a reinstalled launcher signs with a new key: another fingerprint and safety number', async () => {
    const before = (await s.admin('/launcher/safety-number?deviceId=dev_hq_server')).json;
    assert.deepEqual((await s.admin('/launcher/rotate-key', { method: 'POST', body: { deviceId: 'dev_hq_server' } })).json, { ok: true });
    const offer = (await q('/api/connector/credential/session?orgId=ws_acme', { method: 'POST', body: { connectorId: 'mssql', deviceId: 'dev_hq_server' } })).json;
    const f = await offerFields('ws_acme', 'dev_hq_server', 'mssql', offer);
    const after = (await s.admin('/launcher/safety-number?deviceId=dev_hq_server')).json;
    assert.notEqual(after.bindingFpr, before.bindingFpr);
    assert.notEqual(after.safetyNumber, before.safetyNumber);
    assert.equal(f.bindingFpr, after.bindingFpr, 'offers carry the new key');
    assert.equal(await verifyOffer(offer, f), true);
  });

  const sealFaults = [
    { name: 'another credential label', make: (o, f, p) => seal(o.kemJwk, f, p, { label: 'other-label' }), error: 'DECRYPT_FAIL' },
    { name: 'a transcript with another request', make: (o, f, p) => seal(o.kemJwk, { ...f, requestId: 'req_other' }, p), error: 'DECRYPT_FAIL' },
    { name: 'a payload for another connector', make: (o, f) => seal(o.kemJwk, f, JSON.stringify({ orgId: 'ws_acme', connectorKey: 'slack', fields: {} })), error: 'DECRYPT_FAIL' },
    { name: 'a swapped ephemeral key', make: async (o, f, p) => ({ ...(await seal(o.kemJwk, f, p)), epkJwk: (await seal(o.kemJwk, f, p)).epkJwk }), error: 'DECRYPT_FAIL' },
  ];
  for (const c of sealFaults) {
    test(`a delivery sealed with ${c.name} is refused`, async () => {
      const offer = (await q('/api/connector/credential/session?orgId=ws_acme', { method: 'POST', body: { connectorId: 'mssql', deviceId: 'dev_hq_server' } })).json;
      const f = await offerFields('ws_acme', 'dev_hq_server', 'mssql', offer);
      const p = JSON.stringify({ orgId: 'ws_acme', connectorKey: 'mssql', connectionRef: 'x', fields: { password: 'p' } });
      const r = await q('/api/connector/credential/deliver?orgId=ws_acme', { method: 'POST', body: { requestId: offer.requestId, ...(await c.make(offer, f, p)) } });
      assert.equal(r.status, 400);
      assert.equal(r.json.error, c.error);
      assert.ok(!(await q('/api/connections?orgId=ws_acme')).json.connections.some((x) => x.connectionRef === 'x'));
    });
  }

  test('an offline, outdated or missing launcher is reported by its error word', async () => {
    const session = (orgId = 'ws_acme') => q(`/api/connector/credential/session?orgId=${orgId}`, { method: 'POST', body: { connectorId: 'mssql', deviceId: 'dev_hq_server' } });
    await s.admin('/settings', { method: 'POST', body: { launcher: { orgId: 'ws_acme', online: false } } });
    assert.deepEqual([(await session()).status, (await session()).json.error], [503, 'launcher_offline']);
    await s.admin('/settings', { method: 'POST', body: { launcher: { orgId: 'ws_acme', online: true, minVersionOk: false } } });
    const old = await session();
    assert.deepEqual([old.json.error, old.json.minVersion], ['launcher_outdated', '1.4.0']);
    const mina = await s.login('mina@tessel.test', 'mina1234');
    const none = await s.api('/api/connector/credential/session?orgId=ws_globex', { method: 'POST', jwt: mina, body: { connectorId: 'mssql', deviceId: 'x' } });
    assert.equal(none.json.error, 'no_binding');
  });

  test('delegation: the assignee sees the request and may activate with it; others may not', async () => {
    const mina = await s.login('mina@tessel.test', 'mina1234');
    const members = (await s.api('/api/connector/activation/members?orgId=ws_acme', { jwt: mina })).json.members;
    assert.ok(members.some((m) => m.userId === 'u_jun' && m.role === 'member'));
    const d = await s.api('/api/connector/activation/delegate?orgId=ws_acme', { method: 'POST', jwt: mina, body: { connectorId: 'slack', assigneeUserId: 'u_jun' } });
    assert.equal(d.json.ok, true);
    const jun = (await s.admin('/token', { method: 'POST', body: { email: 'jun@tessel.test' } })).json.token;
    const reqs = (await s.api('/api/connector/activation/requests?orgId=ws_acme', { jwt: jun })).json.requests;
    assert.deepEqual(reqs.map((r) => [r.requestId, r.connectorKey, r.requesterName]), [[d.json.requestId, 'slack', 'Mina Park']]);
    const withId = await s.api(`/api/connector/launcher-status?orgId=ws_acme&connectorId=slack&activationRequestId=${d.json.requestId}`, { jwt: jun });
    assert.equal(withId.status, 200);
    assert.equal((await s.api('/api/connector/launcher-status?orgId=ws_acme', { jwt: jun })).status, 403);
    const wrong = await s.api('/api/connector/credential/session?orgId=ws_acme', { method: 'POST', jwt: jun, body: { connectorId: 'mssql', deviceId: 'dev_hq_server', activationRequestId: d.json.requestId } });
    assert.equal(wrong.status, 403, 'a delegation is for its own connector only');
  });

  test('a call naming a delegated request that ended is refused in words, a manager assignee included', async () => {
    // The demo's own request: delegated by Mina to the demo user, who is also the workspace's owner.
    const status = () => q('/api/connector/launcher-status?orgId=ws_acme&connectorId=ecount&activationRequestId=ar_ecount');
    const session = (id = 'ar_ecount') => q('/api/connector/credential/session?orgId=ws_acme', { method: 'POST', body: { connectorId: 'ecount', deviceId: 'dev_hq_server', activationRequestId: id } });
    assert.equal((await status()).status, 200);
    const cases = [
      { change: { complete: true }, status: 409, error: 'activation_request_completed' },
      { change: { expire: true }, status: 410, error: 'activation_request_expired' },
    ];
    for (const c of cases) {
      await s.admin('/reset', { method: 'POST' });
      await s.admin('/activation-requests/ar_ecount', { method: 'POST', body: c.change });
      for (const r of [await status(), await session()]) assert.deepEqual([r.status, r.json.error], [c.status, c.error], JSON.stringify(c.change));
    }
    const gone = await session('ar_nope');
    assert.deepEqual([gone.status, gone.json.error], [404, 'activation_request_not_found']);
    // Without a request the owner still acts on their own right.
    assert.equal((await q('/api/connector/launcher-status?orgId=ws_acme')).status, 200);
    await s.admin('/reset', { method: 'POST' });
    await s.admin('/activation-requests/ar_ecount', { method: 'POST', body: { complete: true } });
    const listed = (await q('/api/connector/activation/requests?orgId=ws_acme')).json.requests;
    assert.equal(listed.some((r) => r.requestId === 'ar_ecount'), false, 'a completed request leaves the inbox');
  });
});

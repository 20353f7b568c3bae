// The connector endpoints, relayed to a simulated launcher of the workspace.
//
// The simulated launcher does what a real one does with the credential
// envelope: it holds a long-term ECDSA P-256 binding key per device, signs
// every delivery offer over the offer transcript, opens the sealed payload
// with a fresh ECDH P-256 key per request (HKDF-SHA-256 -> AES-256-GCM with
// the credential transcript as additional data), refuses replays and
// expired offers, and keeps the delivered values to itself.

import crypto from 'node:crypto';
import { HttpError, readJson, sleep } from './http.js';
import { b64url, b64urlDecode } from './tokens.js';
import { isManager, newId } from './state.js';

const subtle = crypto.webcrypto.subtle;

export const PROTOCOL_VERSION = '1';

export function transcript(elements) {
  const parts = [];
  for (const e of elements) {
    const b = Buffer.from(String(e), 'utf8');
    const len = Buffer.alloc(4);
    len.writeUInt32BE(b.length);
    parts.push(len, b);
  }
  return Buffer.concat(parts);
}

export function thumbprint(jwk) {
  const text = `{"crv":"${jwk.crv}","kty":"${jwk.kty}","x":"${jwk.x}","y":"${jwk.y}"}`;
  return b64url(crypto.createHash('sha256').update(text, 'utf8').digest());
}

export function safetyNumber(label, bindingFpr) {
  const digest = crypto.createHash('sha256').update(Buffer.from(label + bindingFpr, 'utf8')).digest();
  const digits = BigInt(`0x${digest.toString('hex')}`).toString(10).padStart(78, '0').slice(0, 60);
  return digits.match(/.{5}/g).join(' ');
}

function publicJwk(jwk) {
  return { kty: jwk.kty, crv: jwk.crv, x: jwk.x, y: jwk.y };
}

export class SimulatedLauncher {
  constructor(labels) {
    this.labels = labels;
    this.bindings = new Map(); // deviceId -> {privateKey, jwk, fpr}
    this.sessions = new Map(); // requestId -> session
    this.vault = new Map(); // `${orgId}|${connectionRef}` -> payload (never answered)
  }

  async binding(deviceId) {
    if (!this.bindings.has(deviceId)) {
      const pair = await subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign', 'verify']);
      const jwk = publicJwk(await subtle.exportKey('jwk', pair.publicKey));
      this.bindings.set(deviceId, { privateKey: pair.privateKey, jwk, fpr: thumbprint(jwk) });
    }
    return this.bindings.get(deviceId);
  }

  // A reinstalled launcher: the device's binding key (or every device's) is replaced, so its
  // fingerprint and safety number change.
  rotate(deviceId) {
    if (deviceId) this.bindings.delete(deviceId);
    else this.bindings.clear();
  }

  async offer({ orgId, deviceId, connectorId, activationRequestId, ttlSec = 120 }) {
    const binding = await this.binding(deviceId);
    const kem = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    const kemJwk = publicJwk(await subtle.exportKey('jwk', kem.publicKey));
    const requestId = newId('req');
    const launcherNonce = b64url(crypto.randomBytes(16));
    const exp = Math.floor(Date.now() / 1000) + ttlSec;
    const fields = {
      orgId, deviceId, connectorId, requestId, launcherNonceB64url: launcherNonce,
      bindingFpr: binding.fpr, kemJwkThumbprint: thumbprint(kemJwk), exp: String(exp),
    };
    const signed = transcript([this.labels.offer, PROTOCOL_VERSION, fields.orgId, fields.deviceId, fields.connectorId,
      fields.requestId, fields.launcherNonceB64url, fields.bindingFpr, fields.kemJwkThumbprint, fields.exp]);
    const sig = Buffer.from(await subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, binding.privateKey, signed));
    this.sessions.set(requestId, { fields, kemPrivate: kem.privateKey, used: false, delivered: null, activationRequestId });
    return { requestId, launcherNonce, bindingJwk: binding.jwk, kemJwk, sigB64Url: b64url(sig), exp };
  }

  // Opens a sealed envelope; answers {payload} or {status, error}.
  async open(requestId, { epkJwk, ivB64, ctB64 }) {
    const s = this.sessions.get(requestId);
    if (!s) return { status: 400, error: 'session_invalid' };
    if (s.used) return { status: 409, error: 'NONCE_REPLAY' };
    if (Number(s.fields.exp) < Math.floor(Date.now() / 1000)) return { status: 410, error: 'NONCE_EXPIRED' };
    s.used = true;
    try {
      if (!epkJwk || epkJwk.kty !== 'EC' || epkJwk.crv !== 'P-256' || typeof epkJwk.x !== 'string' || typeof epkJwk.y !== 'string') {
        throw new Error('invalid_jwk');
      }
      const f = s.fields;
      const aad = transcript([this.labels.credential, PROTOCOL_VERSION, f.orgId, f.deviceId, f.connectorId, f.requestId,
        f.launcherNonceB64url, f.bindingFpr, f.kemJwkThumbprint, epkJwk.x, epkJwk.y]);
      const epk = await subtle.importKey('jwk', publicJwk(epkJwk), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
      const shared = await subtle.deriveBits({ name: 'ECDH', public: epk }, s.kemPrivate, 256);
      const salt = crypto.createHash('sha256').update(aad).digest();
      const hk = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
      const key = await subtle.deriveKey(
        { name: 'HKDF', hash: 'SHA-256', salt, info: Buffer.from(this.labels.credential, 'utf8') },
        hk, { name: 'AES-GCM', length: 256 }, false, ['decrypt'],
      );
      const iv = b64urlDecode(ivB64);
      if (iv.length !== 12) throw new Error('bad_iv');
      const plain = await subtle.decrypt({ name: 'AES-GCM', iv, additionalData: aad, tagLength: 128 }, key, b64urlDecode(ctB64));
      const payload = JSON.parse(Buffer.from(plain).toString('utf8'));
      if (!payload || typeof payload !== 'object' || payload.orgId !== f.orgId || payload.connectorKey !== f.connectorId) {
        return { status: 400, error: 'DECRYPT_FAIL' };
      }
      s.delivered = payload;
      return { payload, session: s };
    } catch {
      return { status: 400, error: 'DECRYPT_FAIL' };
    }
  }
}

// The demo's stand-in for a connection test run by the launcher.
function connectionTest(payload) {
  const fields = payload.fields && typeof payload.fields === 'object' ? payload.fields : {};
  if (fields.host === 'unreachable.invalid') return { connectionTest: 'fail', errorHint: 'host_unreachable' };
  if (Object.values(fields).some((v) => v === 'wrong-password')) return { connectionTest: 'fail', errorHint: 'login_failed' };
  return { connectionTest: 'pass' };
}

const CANDIDATES = {
  postgres: [
    { engine: 'mssql', host: '127.0.0.1', port: 1433, evidence: ['로컬 포트 1433 응답'] },
    { engine: 'postgres', host: '127.0.0.1', port: 5432, evidence: ['레지스트리: PostgreSQL 16', '로컬 포트 5432 응답'] },
  ],
  mssql: [
    { engine: 'mssql', host: '127.0.0.1', port: 1433, evidence: ['레지스트리: Microsoft SQL Server 2019 (MSSQLSERVER)', '로컬 포트 1433 응답'] },
    { engine: 'mysql', host: '127.0.0.1', port: 3306, evidence: ['로컬 포트 3306 응답'] },
  ],
};

function labelAsked(instr) {
  const m = /지금 할 일: 사용자에게 "([^"]+)"/.exec(typeof instr === 'string' ? instr : '');
  return m ? m[1] : null;
}

export function addLauncherRoutes(router, ctx, orgOf) {
  const st = ctx.state;
  const launcher = ctx.launcher;

  // The member an activation was delegated to (answers the request), or a manager acting on
  // their own. A call naming a request is judged by that request alone, a manager's included: one
  // that was completed or has expired is refused in words, so a late finalising call of a manager
  // who is also the assignee does not slip through on the manager's own right.
  const actor = (m, activationRequestId, connectorId) => {
    if (typeof activationRequestId === 'string' && activationRequestId) {
      const r = m.ws.activationRequests.find((x) => x.requestId === activationRequestId);
      if (!r) throw new HttpError(404, 'activation_request_not_found');
      if (r.assigneeUid !== m.uid || (connectorId && r.connectorKey !== connectorId)) throw new HttpError(403, 'forbidden');
      if (r.completedAt) throw new HttpError(409, 'activation_request_completed');
      if (Date.parse(r.expiresAt) <= Date.now()) throw new HttpError(410, 'activation_request_expired');
      return r;
    }
    if (isManager(m.member)) return null;
    throw new HttpError(403, 'forbidden');
  };
  const withUid = orgOf;
  const device = (ws, deviceId) => {
    const devices = ws.launcher.devices;
    if (!devices.length) throw new HttpError(404, 'no_binding');
    const d = devices.find((x) => x.deviceId === deviceId);
    if (!d) throw new HttpError(404, 'device_not_found');
    if (!d.online) throw new HttpError(503, 'launcher_offline');
    if (d.minVersionOk === false) throw new HttpError(426, 'launcher_outdated', { minVersion: d.minVersion });
    return d;
  };
  const relayDelay = () => sleep(ctx.options.relayDelayMs);
  const body = async (req) => {
    const v = await readJson(req);
    if (!v || typeof v !== 'object' || Array.isArray(v)) throw new HttpError(400, 'invalid_body');
    return v;
  };
  const connectorOf = (key) => {
    const c = st.catalog.find((x) => x.key === key);
    if (!c) throw new HttpError(404, 'connector_not_found');
    return c;
  };

  router.add('GET', '/api/connector/launcher-status', ({ req, url }) => {
    const m = withUid(req, url);
    const q = url.searchParams;
    if (q.has('activationRequestId')) actor(m, q.get('activationRequestId'), q.get('connectorId'));
    else if (!isManager(m.member)) throw new HttpError(403, 'forbidden');
    return { devices: m.ws.launcher.devices.map((d) => ({ ...d })) };
  });

  router.add('POST', '/api/connector/discover', async ({ req, url }) => {
    const m = withUid(req, url);
    const b = await body(req);
    actor(m, b.activationRequestId, b.connectorId);
    const c = connectorOf(b.connectorId);
    device(m.ws, b.deviceId);
    await relayDelay();
    return { candidates: structuredClone(CANDIDATES[c.engine] || []) };
  });

  router.add('POST', '/api/connector/setup-chat', async ({ req, url }) => {
    const m = withUid(req, url);
    const b = await body(req);
    actor(m, b.activationRequestId, b.connectorId);
    const c = connectorOf(b.connectorId);
    ctx.worker?.push({ orgId: m.ws.id, uids: [m.uid] }, { type: 'connector_setup_progress', text: '안내 문구를 준비하는 중…' });
    await relayDelay();
    const label = labelAsked(b.instr);
    const field = label && c.fields.find((f) => f.label === label);
    const actions = [];
    let reply;
    if (field) {
      reply = field.secret
        ? `${label} 값을 이 채팅창에 입력해 주세요. 입력은 가려지고(●●●) 이 기기에서 암호화되어 런처에만 전달돼요.`
        : `${label} 값을 이 채팅창에 입력해 주세요.${field.placeholder ? ` (예: ${field.placeholder})` : ''}`;
    } else {
      const names = Array.isArray(b.attachments) ? b.attachments.map((a) => a && a.name).filter(Boolean) : [];
      reply = names.length
        ? `첨부하신 ${names.join(', ')} 파일을 확인했어요. 접속 정보는 이 대화창에 입력해 주시면 바로 연결을 진행할게요.`
        : '좋은 질문이에요. 접속 정보는 이 대화창에 입력해 주시면 제가 바로 연결을 진행할게요.';
      if (typeof b.helpUrl === 'string' && b.helpUrl) actions.push({ type: 'help', url: b.helpUrl });
    }
    return { reply, actions };
  });

  router.add('POST', '/api/connector/credential/session', async ({ req, url }) => {
    const m = withUid(req, url);
    const b = await body(req);
    actor(m, b.activationRequestId, b.connectorId);
    const c = connectorOf(b.connectorId);
    if (c.status && c.status !== 'active') throw new HttpError(409, 'connector_not_active');
    device(m.ws, b.deviceId);
    await relayDelay();
    return launcher.offer({
      orgId: m.ws.id, deviceId: b.deviceId, connectorId: c.key, activationRequestId: b.activationRequestId,
      ttlSec: ctx.options.offerTtlSec,
    });
  });

  router.add('POST', '/api/connector/credential/deliver', async ({ req, url }) => {
    const m = withUid(req, url);
    const b = await body(req);
    const s = typeof b.requestId === 'string' && launcher.sessions.get(b.requestId);
    if (!s || s.fields.orgId !== m.ws.id) return [400, { error: 'session_invalid' }];
    const r = actor(m, s.activationRequestId, s.fields.connectorId);
    device(m.ws, s.fields.deviceId);
    await relayDelay();
    const opened = await launcher.open(b.requestId, b);
    if (!opened.payload) return [opened.status, { error: opened.error }];
    const p = opened.payload;
    const ref = typeof p.connectionRef === 'string' && p.connectionRef ? p.connectionRef : `${p.connectorKey}_${Date.now().toString(36)}`;
    launcher.vault.set(`${m.ws.id}|${ref}`, p);
    const test = connectionTest(p);
    const existing = m.ws.connections.find((x) => x.connectionRef === ref);
    if (existing) existing.status = 'active';
    else m.ws.connections.push({ connectorKey: p.connectorKey, connectionRef: ref, status: 'active' });
    if (r && b.activationComplete === true) r.completedAt = new Date().toISOString();
    return { ok: true, connectionRef: ref, ...test };
  });

  router.add('POST', '/api/connector/introspect', async ({ req, url }) => {
    const m = withUid(req, url);
    const b = await body(req);
    const s = typeof b.requestId === 'string' && launcher.sessions.get(b.requestId);
    if (!s || s.fields.orgId !== m.ws.id) return [400, { error: 'session_invalid' }];
    actor(m, s.activationRequestId, s.fields.connectorId);
    if (!s.delivered) return [409, { error: 'no_credential' }];
    await relayDelay();
    if (s.fields.connectorId === 'ecount') return { databases: [], companyCodes: [{ code: '1000', name: '본사' }, { code: '2000', name: '부산 지점' }, '3000'] };
    return { databases: ['ACME_ERP', 'ACME_HR'], companyCodes: [] };
  });

  router.add('POST', '/api/connector/activation/delegate', async ({ req, url }) => {
    const m = withUid(req, url);
    if (!isManager(m.member)) return [403, { ok: false, error: 'forbidden' }];
    const b = await body(req);
    const c = st.catalog.find((x) => x.key === b.connectorId);
    if (!c) return [404, { ok: false, error: 'connector_not_found' }];
    const assignee = typeof b.assigneeUserId === 'string' && m.ws.members.has(b.assigneeUserId) ? st.users.get(b.assigneeUserId) : null;
    if (!assignee) return [404, { ok: false, error: 'member_not_found' }];
    const requester = st.users.get(m.uid);
    const now = Date.now();
    const r = {
      requestId: newId('ar'), connectorKey: c.key, label: c.label, requesterUid: requester.id, requesterName: requester.name,
      assigneeUid: assignee.id, createdAt: new Date(now).toISOString(), expiresAt: new Date(now + 7 * 24 * 3600 * 1000).toISOString(),
    };
    m.ws.activationRequests.push(r);
    return { ok: true, requestId: r.requestId };
  });

  router.add('GET', '/api/connector/activation/requests', ({ req, url }) => {
    const m = withUid(req, url);
    // Expired requests stay listed until the service sweeps them; the page leaves them out.
    const mine = m.ws.activationRequests.filter((r) => r.assigneeUid === m.uid && !r.completedAt);
    return {
      requests: mine.map((r) => ({
        requestId: r.requestId, connectorKey: r.connectorKey, label: r.label, requesterName: r.requesterName,
        createdAt: r.createdAt, expiresAt: r.expiresAt,
      })),
    };
  });

  router.add('GET', '/api/connector/activation/members', ({ req, url }) => {
    const m = withUid(req, url);
    if (!isManager(m.member)) return [403, { error: 'forbidden' }];
    return {
      members: [...m.ws.members.entries()].filter(([uid]) => uid !== m.uid).map(([uid, mem]) => {
        const u = st.users.get(uid);
        return { userId: u.id, name: u.name, email: u.email, role: mem.role };
      }),
    };
  });
}

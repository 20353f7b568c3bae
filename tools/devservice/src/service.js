// The service's HTTP API: sign-in, account, organisation, connectors and
// grants, hand-off, events, direct messages, directory, meetings and the
// update channel.

import crypto from 'node:crypto';
import {
  HttpError, Router, readBody, readJson, readJsonObject, sendJson, sendHtml, sendBytes, send,
} from './http.js';
import { bearer, b64url, randomToken } from './tokens.js';
import {
  checkPassword, userByEmail, membership, isManager, workspacesOf, workspaceItem, newId,
} from './state.js';
import { readWav, avatarSvg } from './media.js';
import { boundaryOf, parseMultipart } from './multipart.js';
import * as pages from './pages.js';
import { addLauncherRoutes } from './launcher.js';

const DETACHED = '__detached__';

// ---- helpers ---------------------------------------------------------------

function str(v) { return typeof v === 'string' ? v : null; }

function nonEmpty(v) { return typeof v === 'string' && v.trim() !== '' ? v.trim() : null; }

export function requireUser(ctx, req) {
  const claims = ctx.tokens.session.verify(bearer(req));
  const user = claims && ctx.state.users.get(claims.uid);
  if (!user) throw new HttpError(401, 'unauthorized');
  return user;
}

export function requireMember(ctx, user, wsId) {
  if (typeof wsId !== 'string' || wsId === '') throw new HttpError(400, 'workspace_required');
  const m = membership(ctx.state, wsId, user.id);
  if (!m) throw new HttpError(403, 'not_a_member');
  return m;
}

function requireManager(m) {
  if (!isManager(m.member)) throw new HttpError(403, 'forbidden');
}

function headerWs(req) { return str(req.headers['x-workspace-id']); }

function signIn(ctx, user) {
  const jwt = ctx.tokens.session.sign({ uid: user.id, sub: user.id, email: user.email });
  return { jwt, user: { id: user.id, name: user.name, email: user.email } };
}

function memberUserId(m) {
  const v = m.userId ?? m.user_id ?? m.id;
  return v === undefined || v === null ? '' : String(v);
}

function deptView(d) {
  return {
    id: d.id,
    name: d.name,
    parentId: d.parentId ?? null,
    agents: d.agents.map((a) => ({ ...a })),
    members: d.members.map((m) => ({ ...m })),
  };
}

// True when making `parentId` the parent of `deptId` would close a loop.
function wouldCycle(departments, deptId, parentId) {
  const byId = new Map(departments.map((d) => [d.id, d]));
  const seen = new Set();
  let cur = parentId;
  while (cur && byId.has(cur) && !seen.has(cur)) {
    if (cur === deptId) return true;
    seen.add(cur);
    cur = byId.get(cur).parentId;
  }
  return false;
}

export function parseAt(at) {
  if (typeof at === 'number') return at;
  if (typeof at !== 'string') return NaN;
  const text = at.includes('T') ? at : `${at.replace(' ', 'T')}Z`;
  return Date.parse(text);
}

// ---- sign-in ----------------------------------------------------------------

function passwordLogin(router, ctx) {
  router.add('POST', '/api/auth/password/login', async ({ req }) => {
    const body = await readJsonObject(req);
    const email = nonEmpty(body.email);
    if (!email || typeof body.password !== 'string' || body.password === '') {
      return [400, { error: 'email_and_password_required' }];
    }
    const user = userByEmail(ctx.state, email);
    if (!user) return [404, { error: 'no_account' }];
    if (!checkPassword(user, body.password)) return [401, { error: 'invalid_credentials' }];
    return signIn(ctx, user);
  });
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);
const VERIFIER_RE = /^[A-Za-z0-9\-._~]{43,128}$/;

function google(router, ctx) {
  // Stand-in for Google's authorization endpoint: no consent screen; it
  // answers at once as the user would (allow, or refuse when told to).
  const authorize = ({ url, res }) => {
    const q = url.searchParams;
    const clientId = q.get('client_id');
    const redirect = q.get('redirect_uri');
    if (!clientId) return sendHtml(res, 400, pages.googleErrorPage('invalid_client', 'The OAuth client was not found.'));
    let target;
    try { target = new URL(redirect); } catch { target = null; }
    if (!target || target.protocol !== 'http:' || !LOOPBACK_HOSTS.has(target.hostname) || !target.port) {
      return sendHtml(res, 400, pages.googleErrorPage('redirect_uri_mismatch', 'The redirect URI is not a loopback address with a port.'));
    }
    const state = q.get('state');
    const back = (params) => {
      const u = new URL(redirect);
      const parts = [];
      if (state !== null) parts.push(`state=${encodeURIComponent(state)}`);
      for (const [k, v] of Object.entries(params)) parts.push(`${k}=${encodeURIComponent(v)}`);
      u.search = parts.join('&');
      send(res, 302, null, { Location: u.toString(), 'Cache-Control': 'no-store' });
    };
    if (q.get('response_type') !== 'code') return back({ error: 'unsupported_response_type' });
    const challenge = q.get('code_challenge');
    if (q.get('code_challenge_method') !== 'S256' || !challenge || !/^[A-Za-z0-9_-]{43}$/.test(challenge)) {
      return back({ error: 'invalid_request', error_description: 'code_challenge' });
    }
    if (ctx.state.settings.googleConsent === 'deny') return back({ error: 'access_denied' });
    const hinted = userByEmail(ctx.state, q.get('login_hint'));
    const user = hinted || ctx.state.users.get(ctx.state.settings.googleUser);
    // Google's codes carry a "/" that arrives percent-encoded.
    const code = `4/0${randomToken(30)}`;
    ctx.state.authCodes.set(code, {
      clientId, redirectUri: redirect, challenge, uid: user.id, used: false,
      exp: Date.now() + ctx.options.authCodeTtlSec * 1000,
    });
    return back({ code, scope: q.get('scope') || 'openid email profile', authuser: '0', prompt: 'consent' });
  };
  router.add('GET', '/demo/google/authorize', authorize);
  router.add('GET', '/demo/google/authorize/o/oauth2/v2/auth', authorize);
  router.add('GET', '/o/oauth2/v2/auth', authorize);

  router.add('POST', '/api/auth/google/desktop', async ({ req }) => {
    const body = await readJsonObject(req);
    const fail = (detail) => [400, { error: 'google_exchange_failed', google_error_description: detail }];
    const code = str(body.code);
    if (!code || !str(body.code_verifier) || !str(body.redirect_uri) || !str(body.client_id)) {
      return [400, { error: 'missing_parameters' }];
    }
    const grant = ctx.state.authCodes.get(code);
    if (!grant || grant.used || grant.exp < Date.now()) return fail('invalid_grant: Malformed auth code.');
    grant.used = true; // a code is good for one attempt, right or wrong
    if (grant.redirectUri !== body.redirect_uri) return fail('redirect_uri_mismatch');
    if (grant.clientId !== body.client_id) return fail('invalid_client: The OAuth client was not found.');
    if (!VERIFIER_RE.test(body.code_verifier)) return fail('invalid_grant: Invalid code verifier.');
    const computed = b64url(crypto.createHash('sha256').update(body.code_verifier, 'ascii').digest());
    if (computed !== grant.challenge) return fail('invalid_grant: Invalid code verifier.');
    const user = ctx.state.users.get(grant.uid);
    return signIn(ctx, user);
  });
}

function apple(router, ctx) {
  router.add('GET', '/api/auth/apple/start', ({ url, res }) => {
    const q = url.searchParams;
    if (q.get('check') === '1') return { configured: ctx.state.settings.appleConfigured === true };
    if (!ctx.state.settings.appleConfigured) return sendHtml(res, 503, pages.appleNotConfiguredPage());
    const portText = q.get('port') || '';
    const port = /^\d{1,5}$/.test(portText) ? Number(portText) : NaN;
    if (q.get('mode') !== 'desktop' || !(port >= 1 && port <= 65535)) return [400, { error: 'invalid_request' }];
    // The service would run Apple's pages here; the demo signs in the
    // configured user at once and hands the browser back to the app.
    // The app's `state` comes back with the redirect, as Google's does, so the app can tell its
    // own redirect from one that another local process sends to the port.
    const state = q.get('state');
    const back = (params) => {
      const parts = [];
      if (state !== null) parts.push(`state=${encodeURIComponent(state)}`);
      for (const [k, v] of Object.entries(params)) parts.push(`${k}=${encodeURIComponent(v)}`);
      return `http://127.0.0.1:${port}/?${parts.join('&')}`;
    };
    if (ctx.state.settings.appleConsent === 'deny') {
      return send(res, 302, null, { Location: back({ error: 'user_cancelled_authorize' }) });
    }
    const ott = randomToken(24);
    ctx.state.appleTokens.set(ott, { uid: ctx.state.settings.appleUser, exp: Date.now() + ctx.options.oneTimeTokenTtlSec * 1000 });
    return send(res, 302, null, { Location: back({ ott }), 'Cache-Control': 'no-store' });
  });

  router.add('POST', '/api/auth/apple/desktop/exchange', async ({ req }) => {
    const body = await readJsonObject(req);
    const ott = str(body.ott);
    const entry = ott && ctx.state.appleTokens.get(ott);
    if (!entry || entry.exp < Date.now()) return [400, { error: 'invalid_ott' }];
    ctx.state.appleTokens.delete(ott);
    return signIn(ctx, ctx.state.users.get(entry.uid));
  });
}

// ---- account ----------------------------------------------------------------

function account(router, ctx) {
  router.add('GET', '/api/me', ({ req, url }) => {
    const user = requireUser(ctx, req);
    const list = workspacesOf(ctx.state, user.id);
    const wsParam = url.searchParams.get('ws');
    let activeWs = null;
    if (wsParam !== null) activeWs = requireMember(ctx, user, wsParam).ws;
    else activeWs = list.find((w) => w.id === user.activeWorkspaceId) || list[0] || null;
    const m = activeWs && activeWs.members.get(user.id);
    return {
      user: { id: user.id, email: user.email, name: user.name },
      activeWorkspaceId: user.activeWorkspaceId && list.some((w) => w.id === user.activeWorkspaceId) ? user.activeWorkspaceId : '',
      workspaces: list.map((w) => workspaceItem(w, user.id)),
      active: m ? { workspaceId: activeWs.id, role: m.role, deptIds: [...m.deptIds] } : null,
      settings: activeWs ? { ...activeWs.settings } : null,
    };
  });

  router.add('POST', '/api/workspaces', async ({ req }) => {
    const user = requireUser(ctx, req);
    const body = await readJsonObject(req);
    const name = nonEmpty(body.name);
    if (!name) return [400, { error: 'name_required' }];
    if ([...name].length > 60) return [400, { error: 'name_too_long' }];
    const id = newId('ws');
    ctx.state.workspaces.set(id, {
      id, name, style: 'plain', plan: 'free', planStatus: 'none', agentStatus: 'none', locale: null,
      members: new Map([[user.id, { role: 'owner', deptIds: [], department: null }]]),
      settings: { autonomous: true, autoApprove: false },
      departments: [], positions: {}, connections: [], grants: [], launcher: { devices: [] },
      events: [], approvals: [], activationRequests: [],
    });
    ctx.state.convos[id] = {};
    return [201, { ok: true, workspace: { id, name, role: 'owner' } }];
  });

  router.add('POST', '/api/auth/worker-token', async ({ req }) => {
    const user = requireUser(ctx, req);
    const body = await readJsonObject(req);
    const { ws } = requireMember(ctx, user, str(body.orgId));
    const token = ctx.tokens.worker.sign({ uid: user.id, sub: user.id, orgId: ws.id });
    return { token, expiresIn: ctx.options.workerTokenTtlSec };
  });
}

// ---- hand-off ---------------------------------------------------------------

function handoff(router, ctx) {
  router.add('POST', '/api/auth/ott', async ({ req }) => {
    const user = requireUser(ctx, req);
    const body = await readJsonObject(req);
    const { ws } = requireMember(ctx, user, str(body.orgId));
    const ott = randomToken(24);
    ctx.state.oneTimeTokens.set(ott, { uid: user.id, orgId: ws.id, exp: Date.now() + ctx.options.oneTimeTokenTtlSec * 1000 });
    return { ott, expiresIn: ctx.options.oneTimeTokenTtlSec };
  });

  router.add('GET', '/api/auth/handoff', ({ url, res }) => {
    const q = url.searchParams;
    const ott = q.get('ott');
    const entry = ott && ctx.state.oneTimeTokens.get(ott);
    if (ott) ctx.state.oneTimeTokens.delete(ott);
    const embedded = q.get('embed') === '1';
    // Outside the app's frame the pages refuse to be framed.
    const frameHeaders = embedded ? {} : { 'X-Frame-Options': 'DENY', 'Content-Security-Policy': "frame-ancestors 'none'" };
    if (!entry || entry.exp < Date.now() || entry.orgId !== q.get('ws')) {
      return sendHtml(res, 401, pages.handoffFailedPage(), frameHeaders);
    }
    const ws = ctx.state.workspaces.get(entry.orgId);
    return sendHtml(res, 200, pages.handoffPage({
      next: q.get('next') || '', workspaceName: ws ? ws.name : '', locale: q.get('locale') || 'ko', embedded,
    }), frameHeaders);
  });
}

// ---- organisation -------------------------------------------------------------

function organisation(router, ctx) {
  const orgOf = (req, url) => requireMember(ctx, requireUser(ctx, req), url.searchParams.get('ws'));

  router.add('GET', '/api/org/departments', ({ req, url }) => {
    const { ws } = orgOf(req, url);
    return { departments: ws.departments.map(deptView) };
  });

  router.add('GET', '/api/org/departments/:id', ({ req, url, params }) => {
    const { ws } = orgOf(req, url);
    const d = ws.departments.find((x) => x.id === params.id);
    if (!d) return [404, { error: 'department_not_found' }];
    const out = { ...deptView(d) };
    if (typeof d.agentPrompt === 'string') out.agentPrompt = d.agentPrompt;
    return out;
  });

  router.add('PATCH', '/api/org/departments/:id', async ({ req, url, params }) => {
    const m = orgOf(req, url);
    requireManager(m);
    const body = await readJsonObject(req);
    const d = m.ws.departments.find((x) => x.id === params.id);
    if (!d) return [404, { error: 'department_not_found' }];
    const parentId = body.parentId === undefined ? null : body.parentId;
    if (parentId !== null && typeof parentId !== 'string') return [400, { error: 'invalid_parent' }];
    if (parentId !== null && parentId !== DETACHED) {
      if (parentId === d.id) return [409, { error: 'cycle' }];
      if (!m.ws.departments.some((x) => x.id === parentId)) return [404, { error: 'parent_not_found' }];
      if (wouldCycle(m.ws.departments, d.id, parentId)) return [409, { error: 'cycle' }];
    }
    d.parentId = parentId;
    return { ok: true, department: { id: d.id, parentId: d.parentId } };
  });

  router.add('GET', '/api/org/positions', ({ req, url }) => {
    const { ws } = orgOf(req, url);
    return { positions: structuredClone(ws.positions) };
  });

  router.add('POST', '/api/org/positions', async ({ req, url }) => {
    const { ws } = orgOf(req, url);
    const body = await readJsonObject(req);
    const nodeId = nonEmpty(body.nodeId);
    if (!nodeId || nodeId.length > 128) return [400, { error: 'invalid_node' }];
    if (!Number.isFinite(body.x) || !Number.isFinite(body.y)) return [400, { error: 'invalid_position' }];
    ws.positions[nodeId] = { x: body.x, y: body.y };
    return { ok: true };
  });

  router.add('POST', '/api/org/provision', async ({ req, url }) => {
    const m = orgOf(req, url);
    requireManager(m);
    const proposal = await readJson(req);
    if (!proposal || typeof proposal !== 'object' || Array.isArray(proposal) || !Array.isArray(proposal.departments)) {
      return [400, { error: 'invalid_proposal' }];
    }
    const { ws } = m;
    const byTemp = new Map();
    const made = [];
    let skipped = 0;
    let agentsCreated = 0;
    for (const p of proposal.departments.slice(0, 50)) {
      const name = p && nonEmpty(p.name);
      if (!name || ws.departments.some((d) => d.name === name)) { skipped += 1; continue; }
      const agents = (Array.isArray(p.agents) ? p.agents : []).slice(0, 8)
        .filter((a) => a && nonEmpty(a.name))
        .map((a) => ({ id: newId('a'), name: a.name.trim(), ...(typeof a.prompt === 'string' ? { systemPrompt: a.prompt } : {}) }));
      agentsCreated += agents.length;
      const d = { id: newId('d'), name, parentId: null, agentPrompt: typeof p.leadPrompt === 'string' ? p.leadPrompt : undefined, agents, members: [] };
      if (typeof p.tempId === 'string') byTemp.set(p.tempId, d.id);
      made.push([d, p.parentTempId]);
    }
    for (const [d, parentTemp] of made) {
      if (typeof parentTemp === 'string' && byTemp.has(parentTemp) && byTemp.get(parentTemp) !== d.id) d.parentId = byTemp.get(parentTemp);
      ws.departments.push(d);
    }
    // A proposal may name parents in a loop; such links are dropped.
    for (const [d] of made) if (d.parentId && wouldCycle(ws.departments, d.id, d.parentId)) d.parentId = null;
    return { ok: true, created: made.length, skipped, agentsCreated, industry: typeof proposal.industry === 'string' ? proposal.industry : '' };
  });

  router.add('POST', '/api/org/apply-edits', async ({ req, url }) => {
    const m = orgOf(req, url);
    requireManager(m);
    const body = await readJsonObject(req);
    if (!Array.isArray(body.edits)) return [400, { error: 'edits_required' }];
    // Applied to a copy first: either every edit applies or none does.
    const work = structuredClone(m.ws.departments);
    for (const [i, e] of body.edits.entries()) {
      const problem = applyEdit(work, e);
      if (problem) return { ok: false, error: `edit ${i + 1}: ${problem}` };
    }
    m.ws.departments = work;
    return { ok: true, applied: body.edits.length };
  });

  router.add('GET', '/api/org/directory', ({ req }) => {
    const user = requireUser(ctx, req);
    const { ws } = requireMember(ctx, user, headerWs(req) ?? null);
    const entries = [...ws.members.keys()].map((uid) => {
      const u = ctx.state.users.get(uid);
      return { userId: u.id, name: u.name, email: u.email, avatarKey: u.avatarKey };
    });
    return { entries, viewerUserId: user.id };
  });

  router.add('GET', '/api/org/directory/avatar', ({ req, url, res }) => {
    requireUser(ctx, req);
    const key = url.searchParams.get('key');
    const u = [...ctx.state.users.values()].find((x) => x.avatarKey === key);
    if (!u) return [404, { error: 'not_found' }];
    return sendBytes(req, res, avatarSvg(u.name, u.color), 'image/svg+xml', { 'Cache-Control': 'private, max-age=3600' });
  });
}

function applyEdit(departments, e) {
  if (!e || typeof e !== 'object') return 'invalid edit';
  const d = departments.find((x) => x.id === e.deptId);
  if (!d) return `department_not_found ${e.deptId}`;
  if (e.op === 'rename') {
    const name = nonEmpty(e.newName);
    if (!name) return 'newName required';
    d.name = name;
    return null;
  }
  if (e.op === 'move') {
    const parent = e.newParentId === undefined || e.newParentId === '' ? null : e.newParentId;
    if (parent !== null && parent !== DETACHED) {
      if (!departments.some((x) => x.id === parent)) return `parent_not_found ${parent}`;
      if (parent === d.id || wouldCycle(departments, d.id, parent)) return 'cycle';
    }
    d.parentId = parent;
    return null;
  }
  if (e.op === 'delete') {
    // Children move up to the deleted department's parent.
    for (const c of departments) if (c.parentId === d.id) c.parentId = d.parentId;
    departments.splice(departments.indexOf(d), 1);
    return null;
  }
  return `unknown op ${e.op}`;
}

// ---- connectors and grants -----------------------------------------------------

function connectors(router, ctx) {
  const orgOf = (req, url) => {
    const user = requireUser(ctx, req);
    return { ...requireMember(ctx, user, url.searchParams.get('orgId')), uid: user.id };
  };

  router.add('GET', '/api/connector-catalog', ({ req, url }) => {
    orgOf(req, url);
    return { connectors: structuredClone(ctx.state.catalog) };
  });

  router.add('GET', '/api/connections', ({ req, url }) => {
    const { ws } = orgOf(req, url);
    return { connections: ws.connections.map((c) => ({ ...c })) };
  });

  router.add('GET', '/api/db-grants', ({ req, url }) => {
    const { ws } = orgOf(req, url);
    return { grants: ws.grants.map((g) => ({ ...g })) };
  });

  router.add('POST', '/api/db-grants', async ({ req, url }) => {
    const m = orgOf(req, url);
    requireManager(m);
    const body = await readJsonObject(req);
    const ref = nonEmpty(body.connectionRef);
    const deptId = typeof body.deptId === 'string' ? body.deptId : null;
    if (!ref || deptId === null) return [400, { error: 'connectionRef_and_deptId_required' }];
    const conn = m.ws.connections.find((c) => c.connectionRef === ref);
    if (!conn) return [404, { error: 'connection_not_found' }];
    if (conn.status !== 'active') return [409, { error: 'connection_not_active' }];
    if (deptId !== '' && !m.ws.departments.some((d) => d.id === deptId)) return [404, { error: 'department_not_found' }];
    if (!m.ws.grants.some((g) => g.connectionRef === ref && g.deptId === deptId)) {
      m.ws.grants.push({ connectionRef: ref, deptId, connectorKey: conn.connectorKey });
    }
    return { ok: true };
  });

  router.add('DELETE', '/api/db-grants', ({ req, url }) => {
    const m = orgOf(req, url);
    requireManager(m);
    const ref = url.searchParams.get('connectionRef');
    const deptId = url.searchParams.get('deptId');
    if (!ref || deptId === null) return [400, { error: 'connectionRef_and_deptId_required' }];
    const before = m.ws.grants.length;
    m.ws.grants = m.ws.grants.filter((g) => !(g.connectionRef === ref && g.deptId === deptId));
    if (m.ws.grants.length === before) return [404, { error: 'grant_not_found' }];
    return { ok: true, removed: before - m.ws.grants.length };
  });

  addLauncherRoutes(router, ctx, orgOf);
}

// ---- events -------------------------------------------------------------------

function events(router, ctx) {
  const wsOf = (req, url) => requireMember(ctx, requireUser(ctx, req), headerWs(req) ?? url.searchParams.get('ws'));

  router.add('GET', '/api/events', ({ req, url }) => {
    const { ws } = wsOf(req, url);
    return { events: ws.events.map((e) => ({ ...e })) };
  });

  router.add('POST', '/api/events/:id/read', ({ req, url, params }) => {
    const { ws } = wsOf(req, url);
    const e = ws.events.find((x) => x.id === params.id);
    if (!e) return [404, { error: 'event_not_found' }];
    e.read = true;
    return { ok: true };
  });
}

// ---- direct messages --------------------------------------------------------------

const REPORT_REASONS = new Set(['spam', 'harassment', 'sexual', 'scam', 'other']);

function dms(router, ctx) {
  const st = ctx.state;
  const wsOf = (req) => {
    const user = requireUser(ctx, req);
    const m = requireMember(ctx, user, headerWs(req));
    return { user, ws: m.ws };
  };
  const blockedSet = (wsId, uid) => {
    const k = `${wsId}|${uid}`;
    if (!st.blocks.has(k)) st.blocks.set(k, new Set());
    return st.blocks.get(k);
  };
  const threadFor = (user, ws, id) => {
    const t = st.threads.find((x) => x.id === id && x.workspaceId === ws.id);
    if (!t) throw new HttpError(404, 'thread_not_found');
    if (!t.memberUids.includes(user.id)) throw new HttpError(403, 'not_a_member');
    return t;
  };
  const messagesOf = (t) => st.messages.filter((m) => m.threadId === t.id).sort((a, b) => parseAt(a.at) - parseAt(b.at));
  // A member has read a thread up to their stored position, and at least up to their own last
  // message: whoever writes has read what came before (sending also moves the stored position).
  const readAt = (t, uid) => {
    const stored = (st.reads[t.id] && st.reads[t.id][uid]) || 0;
    const own = st.messages.reduce((at, m) => (m.threadId === t.id && m.senderUid === uid ? Math.max(at, parseAt(m.at) || 0) : at), 0);
    return Math.max(stored, own);
  };
  const markRead = (t, uid, at) => {
    st.reads[t.id] = st.reads[t.id] || {};
    st.reads[t.id][uid] = Math.max(readAt(t, uid), at);
  };
  const preview = (m) => {
    if (m.deleted) return '삭제된 메시지입니다';
    return { audio: '음성 메시지', image: '사진', video: '동영상', file: '파일', card: m.card?.title || m.body }[m.kind] || m.body;
  };
  const threadView = (t, uid) => {
    const msgs = messagesOf(t);
    const last = msgs[msgs.length - 1];
    const unread = msgs.filter((m) => m.senderUid !== uid && !m.deleted && parseAt(m.at) > readAt(t, uid)).length;
    const v = { id: t.id, kind: t.kind, memberCount: t.memberUids.length, unread };
    if (t.kind === 'group') {
      v.title = t.title;
      if (t.avatar) v.avatarUrl = `avatar-v${t.avatar.version}`;
    } else {
      const peer = st.users.get(t.memberUids.find((u) => u !== uid) || uid);
      Object.assign(v, { peerUid: peer.id, peerName: peer.name, peerEmail: peer.email, peerAvatarUrl: peer.avatarKey });
    }
    if (last) Object.assign(v, { lastMsgPreview: preview(last), lastMine: last.senderUid === uid, lastMsgAt: last.at });
    return v;
  };
  const messageView = (m, uid) => {
    const u = st.users.get(m.senderUid);
    const v = {
      id: m.id, mine: m.senderUid === uid, at: m.at, kind: m.deleted ? 'deleted' : m.kind, body: m.deleted ? '' : m.body,
      senderUid: u.id, senderEmail: u.email, senderName: u.name, senderAvatarUrl: u.avatarKey,
    };
    if (!m.deleted && m.card) v.card = { ...m.card };
    if (!m.deleted && m.att) v.att = { ...m.att };
    return v;
  };
  const notify = (t) => ctx.worker?.push({ orgId: t.workspaceId, uids: t.memberUids }, { type: 'dm_event', threadId: t.id });

  router.add('GET', '/api/dm/threads', ({ req }) => {
    const { user, ws } = wsOf(req);
    const list = st.threads.filter((t) => t.workspaceId === ws.id && t.memberUids.includes(user.id)).map((t) => threadView(t, user.id));
    list.sort((a, b) => (parseAt(b.lastMsgAt) || 0) - (parseAt(a.lastMsgAt) || 0));
    return { threads: list };
  });

  router.add('POST', '/api/dm/threads', async ({ req }) => {
    const { user, ws } = wsOf(req);
    const body = await readJsonObject(req);
    if (typeof body.peerUid === 'string') {
      if (body.peerUid === user.id || !ws.members.has(body.peerUid)) return [400, { error: 'invalid_peer' }];
      const existing = st.threads.find((t) => t.workspaceId === ws.id && t.kind === 'direct'
        && t.memberUids.includes(user.id) && t.memberUids.includes(body.peerUid));
      if (existing) return { id: existing.id, existing: true };
      const t = { id: newId('t'), workspaceId: ws.id, kind: 'direct', memberUids: [user.id, body.peerUid], title: null, avatar: null };
      st.threads.push(t);
      return [201, { id: t.id }];
    }
    if (Array.isArray(body.memberUids)) {
      const others = [...new Set(body.memberUids)].filter((u) => typeof u === 'string' && u !== user.id);
      if (others.length === 0 || others.some((u) => !ws.members.has(u))) return [400, { error: 'invalid_members' }];
      const title = nonEmpty(body.title);
      const t = { id: newId('t'), workspaceId: ws.id, kind: 'group', memberUids: [user.id, ...others], title: title ? [...title].slice(0, 60).join('') : null, avatar: null };
      st.threads.push(t);
      return [201, { id: t.id }];
    }
    return [400, { error: 'peerUid_or_memberUids_required' }];
  });

  router.add('PATCH', '/api/dm/threads', async ({ req }) => {
    const { user, ws } = wsOf(req);
    const body = await readJsonObject(req);
    const t = threadFor(user, ws, str(body.threadId));
    if (t.kind !== 'group') return [400, { error: 'not_a_group' }];
    const title = nonEmpty(body.title);
    if (!title || [...title].length > 60) return [400, { error: 'invalid_title' }];
    t.title = title;
    notify(t);
    return { ok: true };
  });

  router.add('GET', '/api/dm/messages', ({ req, url }) => {
    const { user, ws } = wsOf(req);
    const t = threadFor(user, ws, url.searchParams.get('thread'));
    const after = url.searchParams.get('after');
    const afterMs = after ? parseAt(after) : NaN;
    const all = messagesOf(t);
    const list = Number.isFinite(afterMs) ? all.filter((m) => parseAt(m.at) > afterMs) : all;
    if (all.length) markRead(t, user.id, parseAt(all[all.length - 1].at));
    const reads = t.memberUids.filter((u) => u !== user.id).map((u) => {
      const at = readAt(t, u);
      return { at: at ? new Date(at).toISOString() : null };
    });
    return { messages: list.map((m) => messageView(m, user.id)), reads };
  });

  router.add('POST', '/api/dm/messages', async ({ req }) => {
    const { user, ws } = wsOf(req);
    const body = await readJsonObject(req);
    const t = threadFor(user, ws, str(body.threadId));
    const text = typeof body.body === 'string' ? body.body.trim() : '';
    if (!text) return [400, { error: 'empty_body' }];
    if ([...text].length > 4000) return [400, { error: 'body_too_long' }];
    if (t.kind === 'direct') {
      const peer = t.memberUids.find((u) => u !== user.id);
      if (blockedSet(ws.id, user.id).has(peer) || blockedSet(ws.id, peer).has(user.id)) return [403, { error: 'blocked' }];
    }
    const at = new Date().toISOString();
    const m = { id: newId('m'), threadId: t.id, senderUid: user.id, at, kind: 'text', body: text, deleted: false };
    st.messages.push(m);
    markRead(t, user.id, parseAt(at));
    notify(t);
    return [201, { id: m.id, at }];
  });

  router.add('DELETE', '/api/dm/messages', ({ req, url }) => {
    const { user, ws } = wsOf(req);
    const m = st.messages.find((x) => x.id === url.searchParams.get('id'));
    if (!m) return [404, { error: 'message_not_found' }];
    const t = threadFor(user, ws, m.threadId);
    if (m.senderUid !== user.id) return [403, { error: 'forbidden' }];
    m.deleted = true;
    delete m.media;
    notify(t);
    return { ok: true };
  });

  router.add('GET', '/api/dm/messages/image', ({ req, res, url }) => {
    const { user, ws } = wsOf(req);
    const m = st.messages.find((x) => x.id === url.searchParams.get('msg'));
    if (!m) return [404, { error: 'message_not_found' }];
    threadFor(user, ws, m.threadId);
    if (!m.media) return [404, { error: 'no_media' }];
    return sendBytes(req, res, m.media.bytes, m.media.type, { 'Cache-Control': 'private, max-age=300' });
  });

  router.add('GET', '/api/dm/threads/members', ({ req, url }) => {
    const { user, ws } = wsOf(req);
    const t = threadFor(user, ws, url.searchParams.get('thread'));
    return { members: t.memberUids.map((u) => ({ uid: u, name: st.users.get(u).name })) };
  });

  router.add('POST', '/api/dm/threads/invite', async ({ req }) => {
    const { user, ws } = wsOf(req);
    const body = await readJsonObject(req);
    const t = threadFor(user, ws, str(body.threadId));
    if (t.kind !== 'group') return [400, { error: 'not_a_group' }];
    if (!Array.isArray(body.memberUids)) return [400, { error: 'memberUids_required' }];
    const add = [...new Set(body.memberUids)].filter((u) => typeof u === 'string' && ws.members.has(u) && !t.memberUids.includes(u));
    t.memberUids.push(...add);
    notify(t);
    return { ok: true, added: add.length };
  });

  router.add('POST', '/api/dm/threads/leave', async ({ req }) => {
    const { user, ws } = wsOf(req);
    const body = await readJsonObject(req);
    const t = threadFor(user, ws, str(body.threadId));
    if (t.kind !== 'group') return [400, { error: 'not_a_group' }];
    t.memberUids = t.memberUids.filter((u) => u !== user.id);
    notify(t);
    return { ok: true };
  });

  router.add('GET', '/api/dm/threads/image', ({ req, res, url }) => {
    const { user, ws } = wsOf(req);
    const t = threadFor(user, ws, url.searchParams.get('thread'));
    if (!t.avatar) return [404, { error: 'no_image' }];
    return sendBytes(req, res, t.avatar.bytes, t.avatar.type, { 'Cache-Control': 'private, max-age=300' });
  });

  router.add('POST', '/api/dm/threads/image', async ({ req }) => {
    const { user, ws } = wsOf(req);
    const boundary = boundaryOf(req.headers['content-type']);
    if (!boundary) return [400, { error: 'multipart_required' }];
    const raw = await readBody(req, 8 * 1024 * 1024);
    req.rawBody = raw;
    const parts = parseMultipart(raw, boundary);
    const threadId = parts.find((p) => p.name === 'threadId' && p.filename === null);
    const image = parts.find((p) => p.name === 'image' && p.filename !== null);
    const t = threadFor(user, ws, threadId ? threadId.data.toString('utf8') : null);
    if (t.kind !== 'group') return [400, { error: 'not_a_group' }];
    if (!image || !image.data.length || !/^image\//.test(image.contentType || '')) return [400, { error: 'image_required' }];
    t.avatar = { bytes: Buffer.from(image.data), type: image.contentType, version: (t.avatar?.version || 0) + 1 };
    notify(t);
    return { avatarUrl: `avatar-v${t.avatar.version}` };
  });

  router.add('GET', '/api/dm/block', ({ req }) => {
    const { user, ws } = wsOf(req);
    return { blocked: [...blockedSet(ws.id, user.id)] };
  });

  router.add('POST', '/api/dm/block', async ({ req }) => {
    const { user, ws } = wsOf(req);
    const body = await readJsonObject(req);
    const peer = str(body.peerUid);
    if (!peer || peer === user.id || typeof body.blocked !== 'boolean') return [400, { error: 'invalid_request' }];
    if (body.blocked) blockedSet(ws.id, user.id).add(peer);
    else blockedSet(ws.id, user.id).delete(peer);
    return { ok: true };
  });

  router.add('POST', '/api/dm/report', async ({ req }) => {
    const { user, ws } = wsOf(req);
    const body = await readJsonObject(req);
    if (!REPORT_REASONS.has(body.reason)) return [400, { error: 'invalid_reason' }];
    const detail = typeof body.detail === 'string' ? body.detail : '';
    if ([...detail].length > 500) return [400, { error: 'detail_too_long' }];
    let target = null;
    if (typeof body.messageId === 'string') {
      const m = st.messages.find((x) => x.id === body.messageId);
      if (!m) return [404, { error: 'message_not_found' }];
      threadFor(user, ws, m.threadId);
      target = m.senderUid;
    } else if (typeof body.peerUid === 'string') {
      target = body.peerUid;
    }
    if (!target || target === user.id || !st.users.has(target)) return [400, { error: 'invalid_target' }];
    const now = Date.now();
    const recent = st.reports.filter((r) => r.reporterUid === user.id && now - r.at < 10 * 60 * 1000).length;
    if (recent >= 5) return [429, { error: 'rate_limited' }];
    st.reports.push({ at: now, reporterUid: user.id, targetUid: target, messageId: body.messageId ?? null, reason: body.reason, detail });
    blockedSet(ws.id, user.id).add(target); // reporting also blocks
    return { ok: true, targetUid: target };
  });

  router.add('GET', '/api/dm/unread', ({ req }) => {
    const { user, ws } = wsOf(req);
    const unread = st.threads.filter((t) => t.workspaceId === ws.id && t.memberUids.includes(user.id))
      .reduce((n, t) => n + threadView(t, user.id).unread, 0);
    return { unread };
  });
}

// ---- meetings -------------------------------------------------------------------

function meetings(router, ctx) {
  const st = ctx.state;
  const meetingFor = (req, url, id) => {
    const user = requireUser(ctx, req);
    const mt = st.meetings.get(id);
    if (!mt) throw new HttpError(404, 'meeting_not_found');
    requireMember(ctx, user, mt.workspaceId);
    const ws = url.searchParams.get('ws');
    if (ws !== null && ws !== mt.workspaceId) throw new HttpError(404, 'meeting_not_found');
    return { user, mt };
  };

  router.add('POST', '/api/gw/meetings', async ({ req, url }) => {
    const user = requireUser(ctx, req);
    const { ws } = requireMember(ctx, user, url.searchParams.get('ws'));
    const body = await readJsonObject(req);
    const title = nonEmpty(body.title);
    if (!title || [...title].length > 80) return [400, { error: 'invalid_title' }];
    if (ws.plan === 'free') return [402, { error: 'no_token' }];
    const mt = {
      id: newId('mt'), workspaceId: ws.id, title, createdBy: user.id, createdAt: new Date().toISOString(),
      participants: new Map(), ended: false, chunks: [], lines: [], minutes: { status: 'NONE', readyAt: 0 },
    };
    st.meetings.set(mt.id, mt);
    return [201, { id: mt.id, title }];
  });

  router.add('POST', '/api/gw/meetings/:id', async ({ req, url, params }) => {
    const { user, mt } = meetingFor(req, url, params.id);
    const body = await readJsonObject(req);
    if (body.action === 'join') {
      const participantId = newId('p');
      mt.participants.set(participantId, { uid: user.id, displayName: user.name, joinedAt: Date.now(), left: false });
      return { participantId, displayName: user.name };
    }
    if (body.action === 'leave') {
      const p = mt.participants.get(body.participantId);
      if (!p) return [404, { error: 'participant_not_found' }];
      p.left = true;
      return { ok: true };
    }
    if (body.action === 'end') {
      mt.ended = true;
      return { ok: true };
    }
    return [400, { error: 'unknown_action' }];
  });

  router.add('POST', '/api/gw/meetings/:id/transcript', async ({ req, url, params }) => {
    const { user, mt } = meetingFor(req, url, params.id);
    const body = await readJsonObject(req, 16 * 1024 * 1024);
    if (typeof body.audio !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(body.audio)) return [400, { error: 'bad_audio' }];
    let info;
    const bytes = Buffer.from(body.audio, 'base64');
    try { info = readWav(bytes); } catch { return [400, { error: 'bad_audio' }]; }
    if (info.rate !== 16000 || info.channels !== 1) return [400, { error: 'bad_audio_format' }];
    const speaker = typeof body.speaker === 'string' ? body.speaker : '';
    const participantId = typeof body.participantId === 'string' ? body.participantId : '';
    // The recorder flushes its last chunk after the meeting was ended, so
    // chunks keep being accepted then.
    const chunk = {
      seq: mt.chunks.length + 1, uid: user.id, participantId, speaker, bytes: bytes.length, samples: info.samples,
      durationMs: info.durationMs, rms: Math.round(info.rms * 10000) / 10000, afterEnd: mt.ended, receivedAt: new Date().toISOString(),
    };
    mt.chunks.push(chunk);
    const secs = (info.durationMs / 1000).toFixed(1);
    mt.lines.push({
      at: chunk.receivedAt,
      text: `${speaker || '참석자'}: (${secs}초 분량의 발화 — 데모 전사)`,
      textEn: `${speaker || 'Participant'}: (${secs} s of speech — demo transcript)`,
    });
    return { ok: true, seq: chunk.seq };
  });

  router.add('GET', '/api/gw/meetings/:id/transcript', ({ req, url, params }) => {
    const { mt } = meetingFor(req, url, params.id);
    const lang = url.searchParams.get('lang') || 'ko';
    return {
      lines: mt.lines.map((l) => (lang === 'ko' ? { at: l.at, text: l.text } : { at: l.at, text: l.text, translated: l.textEn })),
    };
  });

  router.add('POST', '/api/gw/meetings/:id/minutes', ({ req, url, params }) => {
    const { mt } = meetingFor(req, url, params.id);
    mt.minutes = { status: 'RUNNING', readyAt: Date.now() + ctx.options.minutesDelayMs, outcome: mt.lines.length ? 'DONE' : 'ERROR' };
    return { ok: true, status: 'RUNNING' };
  });

  router.add('GET', '/api/gw/meetings/:id/minutes', ({ req, url, params }) => {
    const { mt } = meetingFor(req, url, params.id);
    if (mt.minutes.status === 'RUNNING' && Date.now() >= mt.minutes.readyAt) mt.minutes.status = mt.minutes.outcome;
    return { status: mt.minutes.status };
  });
}

// ---- updates and web pages ------------------------------------------------------------

function updatesAndPages(router, ctx) {
  const manifest = ({ res }) => sendJson(res, 200, ctx.update.manifest(ctx.origins.service), { 'Cache-Control': 'no-cache' });
  router.add('GET', '/updates/latest.json', manifest);
  router.add('GET', '/desktop/portable-latest.json', manifest);
  router.add('GET', '/updates/:name', ({ req, res, params }) => {
    const sig = params.name.endsWith('.minisig');
    const a = ctx.update.byName(sig ? params.name.slice(0, -'.minisig'.length) : params.name);
    if (!a) return [404, { error: 'not_found' }];
    if (sig) return send(res, 200, a.minisig, { 'Content-Type': 'text/plain; charset=utf-8' });
    return sendBytes(req, res, a.bytes, 'application/gzip');
  });
  router.add('GET', '/updates/minisign.pub', ({ res }) => send(res, 200, ctx.update.key.publicKeyFile(), { 'Content-Type': 'text/plain; charset=utf-8' }));

  router.add('GET', '/:lang/login', ({ res, url, params }) => sendHtml(res, 200, pages.loginPage(params.lang, url.searchParams.get('mode'), url.searchParams.get('email'))));
  router.add('GET', '/download', ({ res }) => sendHtml(res, 200, pages.downloadPage(ctx.origins.service)));
  router.add('GET', '/', ({ res }) => sendHtml(res, 200, pages.indexPage(ctx.origins)));
}

export function serviceRouter(ctx) {
  const router = new Router();
  passwordLogin(router, ctx);
  google(router, ctx);
  apple(router, ctx);
  account(router, ctx);
  handoff(router, ctx);
  organisation(router, ctx);
  connectors(router, ctx);
  events(router, ctx);
  dms(router, ctx);
  meetings(router, ctx);
  updatesAndPages(router, ctx);
  return router;
}

export { memberUserId };

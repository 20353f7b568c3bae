// The control surface for tests (only with --admin, loopback only): push
// worker frames, make the next call of an endpoint fail or wait, drop or
// silence the worker channels, change the demo's switches, mint tokens, and read what
// clients sent.

import { Router, readJsonObject } from './http.js';
import { createState, userByEmail } from './state.js';
import { safetyNumber } from './launcher.js';

function since(list, url) {
  const s = Number(url.searchParams.get('since') || 0);
  return list.filter((e) => e.seq > s);
}

function rule(body, fields) {
  if (typeof body.path !== 'string' || !body.path.startsWith('/')) return null;
  const r = { path: body.path, times: Number.isInteger(body.times) ? body.times : 1 };
  if (typeof body.target === 'string') r.target = body.target;
  if (typeof body.method === 'string') r.method = body.method.toUpperCase();
  for (const f of fields) if (body[f] !== undefined) r[f] = body[f];
  return r;
}

export function adminRouter(ctx) {
  const router = new Router();
  const { controls } = ctx;

  router.add('GET', '/requests', ({ url }) => {
    const path = url.searchParams.get('path');
    const target = url.searchParams.get('target');
    return {
      requests: since(controls.log, url).filter((e) => (!path || e.path.split('?')[0] === path) && (!target || e.target === target)),
    };
  });
  router.add('DELETE', '/requests', () => { controls.log.length = 0; return { ok: true }; });
  router.add('GET', '/frames', ({ url }) => {
    const type = url.searchParams.get('type');
    return { frames: since(controls.frames, url).filter((e) => !type || e.frame.type === type) };
  });

  router.add('POST', '/push', async ({ req }) => {
    const b = await readJsonObject(req);
    if (!b.frame || typeof b.frame !== 'object' || typeof b.frame.type !== 'string') return [400, { error: 'frame_with_type_required' }];
    const uids = Array.isArray(b.uids) ? b.uids : (typeof b.uid === 'string' ? [b.uid] : undefined);
    return { sent: ctx.worker.push({ orgId: b.orgId, uids }, b.frame) };
  });

  router.add('POST', '/fail', async ({ req }) => {
    const r = rule(await readJsonObject(req), ['status', 'body', 'contentType', 'headers', 'drop']);
    if (!r) return [400, { error: 'path_required' }];
    controls.faults.push(r);
    return { ok: true };
  });
  router.add('POST', '/delay', async ({ req }) => {
    const r = rule(await readJsonObject(req), ['ms']);
    if (!r || !Number.isFinite(r.ms)) return [400, { error: 'path_and_ms_required' }];
    controls.delays.push(r);
    return { ok: true };
  });
  router.add('DELETE', '/rules', () => { controls.faults.length = 0; controls.delays.length = 0; return { ok: true }; });

  router.add('POST', '/drop-worker', async ({ req }) => {
    const b = await readJsonObject(req).catch(() => ({}));
    return { dropped: ctx.worker.drop(b.code ?? 1012) };
  });

  // Makes the open worker channels stop answering (`mode`: "chat" or "all"), or answer again (null).
  router.add('POST', '/silence-worker', async ({ req }) => {
    const b = await readJsonObject(req).catch(() => ({}));
    const mode = b.mode === 'chat' || b.mode === 'all' ? b.mode : null;
    return { silenced: ctx.worker.silence(mode), mode };
  });

  router.add('POST', '/token', async ({ req }) => {
    const b = await readJsonObject(req);
    const user = userByEmail(ctx.state, b.email);
    if (!user) return [404, { error: 'no_account' }];
    const ttl = Number.isFinite(b.ttlSec) ? b.ttlSec : undefined;
    if (b.kind === 'worker') {
      if (typeof b.orgId !== 'string') return [400, { error: 'orgId_required' }];
      return { token: ctx.tokens.worker.sign({ uid: user.id, sub: user.id, orgId: b.orgId }, ttl) };
    }
    return { token: ctx.tokens.session.sign({ uid: user.id, sub: user.id, email: user.email }, ttl) };
  });

  router.add('POST', '/settings', async ({ req }) => {
    const b = await readJsonObject(req);
    const s = ctx.state.settings;
    for (const k of ['appleConfigured']) if (typeof b[k] === 'boolean') s[k] = b[k];
    for (const k of ['appleConsent', 'googleConsent']) if (b[k] === 'allow' || b[k] === 'deny') s[k] = b[k];
    for (const [k, field] of [['appleUser', 'appleUser'], ['googleUser', 'googleUser']]) {
      if (typeof b[k] === 'string') {
        const u = userByEmail(ctx.state, b[k]);
        if (!u) return [404, { error: `no_account ${b[k]}` }];
        s[field] = u.id;
      }
    }
    if (typeof b.updateVersion === 'string') ctx.update.version = b.updateVersion;
    if (b.updateTamper !== undefined) ctx.update.tamper = b.updateTamper || null;
    if (Number.isFinite(b.streamDelayMs)) ctx.options.streamDelayMs = b.streamDelayMs;
    if (Number.isFinite(b.minutesDelayMs)) ctx.options.minutesDelayMs = b.minutesDelayMs;
    if (Number.isFinite(b.relayDelayMs)) ctx.options.relayDelayMs = b.relayDelayMs;
    if (Number.isFinite(b.createdDelayMs)) ctx.options.createdDelayMs = b.createdDelayMs;
    if (b.launcher && typeof b.launcher === 'object') {
      const ws = ctx.state.workspaces.get(b.launcher.orgId);
      if (!ws) return [404, { error: 'workspace_not_found' }];
      if (Array.isArray(b.launcher.devices)) ws.launcher.devices = b.launcher.devices;
      for (const d of ws.launcher.devices) {
        if (typeof b.launcher.online === 'boolean') d.online = b.launcher.online;
        if (typeof b.launcher.minVersionOk === 'boolean') d.minVersionOk = b.launcher.minVersionOk;
      }
    }
    return {
      settings: { ...s },
      update: { version: ctx.update.version, tamper: ctx.update.tamper },
      streamDelayMs: ctx.options.streamDelayMs,
    };
  });

  router.add('POST', '/reset', async () => {
    // In place, so that every part holding the state object sees the new data.
    Object.assign(ctx.state, createState(ctx.options.seed));
    ctx.worker.taken.clear();
    controls.log.length = 0;
    controls.frames.length = 0;
    controls.faults.length = 0;
    controls.delays.length = 0;
    return { ok: true };
  });

  router.add('GET', '/state/workspaces/:id', ({ params }) => {
    const ws = ctx.state.workspaces.get(params.id);
    if (!ws) return [404, { error: 'workspace_not_found' }];
    return {
      id: ws.id, name: ws.name, settings: ws.settings, departments: ws.departments, positions: ws.positions,
      connections: ws.connections, grants: ws.grants, approvals: ws.approvals, approvalDecisions: ws.approvalDecisions || [],
      activationRequests: ws.activationRequests, events: ws.events, launcher: ws.launcher,
      members: Object.fromEntries(ws.members),
      conversations: ctx.state.convos[ws.id] || {},
    };
  });
  router.add('GET', '/state/meetings', () => ({
    meetings: [...ctx.state.meetings.values()].map((m) => ({
      id: m.id, workspaceId: m.workspaceId, title: m.title, ended: m.ended,
      participants: Object.fromEntries(m.participants), chunks: m.chunks, lines: m.lines, minutes: m.minutes,
    })),
  }));
  router.add('GET', '/state/files', () => ({
    files: [...ctx.state.files.entries()].map(([key, f]) => ({ key, orgId: f.orgId, uid: f.uid, name: f.name, mediaType: f.mediaType, size: f.bytes.length })),
  }));
  router.add('GET', '/state/dms', () => ({
    threads: ctx.state.threads.map((t) => ({ ...t, avatar: t.avatar ? { type: t.avatar.type, size: t.avatar.bytes.length, version: t.avatar.version } : null })),
    messages: ctx.state.messages.map(({ media, ...m }) => ({ ...m, mediaBytes: media ? media.bytes.length : 0 })),
    reports: ctx.state.reports,
    blocks: Object.fromEntries([...ctx.state.blocks].map(([k, v]) => [k, [...v]])),
  }));
  // What the simulated launcher received: field names only, never values.
  router.add('GET', '/launcher/deliveries', () => ({
    deliveries: [...ctx.launcher.vault.entries()].map(([k, p]) => ({
      key: k, connectorKey: p.connectorKey, connectionRef: p.connectionRef, engine: p.engine,
      fieldNames: Object.keys(p.fields || {}).sort(),
    })),
  }));
  router.add('POST', '/launcher/rotate-key', async ({ req }) => {
    const b = await readJsonObject(req).catch(() => ({}));
    ctx.launcher.rotate(typeof b.deviceId === 'string' ? b.deviceId : '');
    return { ok: true };
  });
  // A delegated request ended behind the assignee's back: expired, or completed by someone else.
  router.add('POST', '/activation-requests/:id', async ({ req, params }) => {
    const b = await readJsonObject(req).catch(() => ({}));
    for (const ws of ctx.state.workspaces.values()) {
      const r = ws.activationRequests.find((x) => x.requestId === params.id);
      if (!r) continue;
      if (b.expire === true) r.expiresAt = new Date(Date.now() - 1000).toISOString();
      if (b.complete === true) r.completedAt = new Date().toISOString();
      return { request: r };
    }
    return [404, { error: 'request_not_found' }];
  });
  router.add('GET', '/launcher/safety-number', async ({ url }) => {
    const b = await ctx.launcher.binding(url.searchParams.get('deviceId') || '');
    return { bindingFpr: b.fpr, safetyNumber: safetyNumber(ctx.launcher.labels.safety, b.fpr) };
  });

  return router;
}

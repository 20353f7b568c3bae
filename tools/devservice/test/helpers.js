// Shared test fixture: a demo service on free loopback ports, driven with
// plain fetch and WebSocket clients.

import { WebSocket } from 'ws';
import { createDevService } from '../src/app.js';

export async function startService(options = {}) {
  const svc = await createDevService({
    servicePort: 0, workerPort: 0, admin: true, streamDelayMs: 1, relayDelayMs: 0, minutesDelayMs: 30, launcherUpdateMs: 5,
    ...options,
  });
  const o = svc.origins;

  async function call(base, path, { method = 'GET', jwt, ws, body, headers = {}, raw } = {}) {
    const h = { ...headers };
    if (jwt) h.Authorization = `Bearer ${jwt}`;
    if (ws) h['X-Workspace-Id'] = ws;
    let payload;
    if (raw !== undefined) payload = raw;
    else if (body !== undefined) {
      payload = JSON.stringify(body);
      h['Content-Type'] = 'application/json';
    }
    const res = await fetch(base + path, { method, headers: h, body: payload, redirect: 'manual' });
    const buf = Buffer.from(await res.arrayBuffer());
    let json = null;
    try { json = JSON.parse(buf.toString('utf8')); } catch { /* not JSON */ }
    return { status: res.status, headers: res.headers, json, buf, text: buf.toString('utf8') };
  }

  const api = (path, opts) => call(o.service, path, opts);
  const workerHttp = (path, opts) => call(o.workerHttp, path, opts);
  const admin = (path, opts) => call(o.admin, path, opts);

  async function login(email = 'demo@tessel.test', password = 'demo1234') {
    const r = await api('/api/auth/password/login', { method: 'POST', body: { email, password, client: 'native' } });
    if (!r.json || !r.json.jwt) throw new Error(`login failed: ${r.text}`);
    return r.json.jwt;
  }

  async function workerToken(jwt, orgId = 'ws_acme') {
    const r = await api('/api/auth/worker-token', { method: 'POST', jwt, body: { orgId } });
    if (!r.json || !r.json.token) throw new Error(`worker token failed: ${r.text}`);
    return r.json.token;
  }

  async function channel(token) {
    const socket = new WebSocket(`${o.worker}/ws/v2?token=${encodeURIComponent(token)}`);
    const frames = [];
    const waiters = [];
    socket.on('message', (d) => {
      const f = JSON.parse(d.toString('utf8'));
      frames.push(f);
      for (const w of [...waiters]) w();
    });
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
      socket.once('unexpected-response', (req, res) => reject(new Error(`upgrade refused: ${res.statusCode}`)));
    });
    let cursor = 0;
    return {
      socket,
      frames,
      send(frame) { socket.send(JSON.stringify(frame)); },
      // Resolves with the next frame (after the last one taken) that passes `pred`.
      next(pred, timeoutMs = 3000) {
        const test = typeof pred === 'string' ? (f) => f.type === pred : pred;
        return new Promise((resolve, reject) => {
          const check = () => {
            for (let i = cursor; i < frames.length; i += 1) {
              if (test(frames[i])) {
                cursor = i + 1;
                waiters.splice(waiters.indexOf(check), 1);
                clearTimeout(timer);
                resolve(frames[i]);
                return;
              }
            }
          };
          const timer = setTimeout(() => {
            waiters.splice(waiters.indexOf(check), 1);
            reject(new Error(`no frame within ${timeoutMs} ms; got ${JSON.stringify(frames.slice(cursor).map((f) => f.type))}`));
          }, timeoutMs);
          waiters.push(check);
          check();
        });
      },
      close() { socket.terminate(); },
    };
  }

  return { svc, origins: o, ctx: svc.ctx, api, workerHttp, admin, login, workerToken, channel, close: () => svc.close() };
}

export function decodeJwtPayload(token) {
  const mid = token.split('.')[1];
  return JSON.parse(Buffer.from(mid.replace(/-/g, '+').replace(/_/g, '/'), 'base64').toString('utf8'));
}

// Assembles the demo service: the service's HTTP server, the worker's
// server (WebSocket and HTTP) and, when asked for, the control surface for
// tests. All listen on the loopback interface only.

import http from 'node:http';
import { DEFAULTS } from './settings.js';
import {
  Controls, HttpError, corsHeaders, handlePreflight, redactedPath, sendJson, send, sleep,
} from './http.js';
import { TokenKind } from './tokens.js';
import { createState } from './state.js';
import { MinisignKey } from './minisign.js';
import { ReleaseFolder, UpdateChannel } from './update.js';
import { serviceRouter } from './service.js';
import { Worker, workerRouter } from './worker.js';
import { SimulatedLauncher } from './launcher.js';
import { adminRouter } from './admin.js';

const LOG_BODY_LIMIT = 64 * 1024;

function isTextual(type) {
  return /json|text|x-www-form-urlencoded/i.test(type || '');
}

function makeServer(target, router, ctx) {
  return http.createServer(async (req, res) => {
    const started = Date.now();
    const url = new URL(req.url, 'http://devservice.invalid');
    res.corsHeaders = target === 'admin' ? {} : corsHeaders(req);
    const entry = target === 'admin' ? null : {
      target, method: req.method, path: req.url, headers: { ...req.headers }, at: new Date(started).toISOString(),
    };
    if (entry) {
      ctx.controls.record(entry);
      // Filled in as the answer starts, so that the log is complete by the
      // time the client has the answer.
      const writeHead = res.writeHead.bind(res);
      res.writeHead = (status, ...rest) => {
        entry.status = status;
        const raw = req.rawBody;
        if (raw) {
          entry.bodyBytes = raw.length;
          if (isTextual(req.headers['content-type'])) {
            entry.body = raw.subarray(0, LOG_BODY_LIMIT).toString('utf8');
            if (raw.length > LOG_BODY_LIMIT) entry.bodyTruncated = true;
          }
        }
        return writeHead(status, ...rest);
      };
    }
    res.on('finish', () => {
      if (ctx.options.log) {
        process.stderr.write(`${target} ${req.method} ${redactedPath(req.url)} ${res.statusCode} ${Date.now() - started}ms\n`);
      }
    });
    try {
      if (handlePreflight(req, res)) return;
      if (entry) {
        const delay = ctx.controls.delay(target, req.method, url.pathname);
        if (delay) await sleep(delay.ms);
        const fault = ctx.controls.fault(target, req.method, url.pathname);
        if (fault) {
          req.resume();
          if (fault.drop) { req.socket.destroy(); return; }
          const body = fault.body;
          if (body !== null && typeof body === 'object') sendJson(res, fault.status ?? 500, body, fault.headers || {});
          else send(res, fault.status ?? 500, body ?? null, { 'Content-Type': fault.contentType || 'text/plain; charset=utf-8', ...(fault.headers || {}) });
          return;
        }
      }
      const match = router.match(req.method, url.pathname);
      if (!match) throw new HttpError(404, 'not_found');
      if (match.methodNotAllowed) throw new HttpError(405, 'method_not_allowed');
      const out = await match.handler({ req, res, url, params: match.params, ctx });
      if (res.headersSent) return;
      if (Array.isArray(out)) sendJson(res, out[0], out[1]);
      else if (out !== undefined) sendJson(res, 200, out);
      else send(res, 204, null);
    } catch (e) {
      if (res.headersSent) { res.destroy(); return; }
      if (e instanceof HttpError) { sendJson(res, e.status, e.body); return; }
      process.stderr.write(`${target} ${req.method} ${redactedPath(req.url)} failed: ${e.stack || e}\n`);
      sendJson(res, 500, { error: 'internal_error' });
    }
  });
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// options: servicePort, workerPort, adminPort, admin (bool), seed, log,
// streamDelayMs, updateVersion, updateKeySeedHex, releaseDir, envelopeLabels, ...
export async function createDevService(options = {}) {
  const o = {
    ...DEFAULTS,
    adminPort: 0,
    admin: false,
    log: false,
    minutesDelayMs: 3000,
    relayDelayMs: 150,
    launcherUpdateMs: 800,
    offerTtlSec: 120,
    envelopeLabels: {
      offer: 'tessel-connector-offer-v1',
      credential: 'tessel-connector-credential-v1',
      safety: 'tessel-launcher-safety-v1',
    },
    ...Object.fromEntries(Object.entries(options).filter(([, v]) => v !== undefined)),
  };
  const host = '127.0.0.1';
  const key = new MinisignKey(o.updateKeySeedHex);
  const ctx = {
    options: o,
    state: createState(o.seed),
    controls: new Controls(),
    tokens: {
      session: new TokenKind('session', o.sessionTtlSec),
      worker: new TokenKind('worker', o.workerTokenTtlSec),
    },
    update: o.releaseDir ? new ReleaseFolder(o.releaseDir) : new UpdateChannel(key, o.updateVersion),
    launcher: new SimulatedLauncher(o.envelopeLabels),
    origins: {},
  };
  ctx.update.key = key;
  ctx.worker = new Worker(ctx);

  const service = makeServer('service', serviceRouter(ctx), ctx);
  const worker = makeServer('worker', workerRouter(ctx), ctx);
  worker.on('upgrade', (req, socket, head) => {
    ctx.worker.upgrade(req, socket, head).catch(() => socket.destroy());
  });
  const servers = [service, worker];
  let adminPort = null;
  try {
    const servicePort = await listen(service, o.servicePort, host);
    const workerPort = await listen(worker, o.workerPort, host);
    if (o.admin) {
      const admin = makeServer('admin', adminRouter(ctx), ctx);
      servers.push(admin);
      adminPort = await listen(admin, o.adminPort, host);
    }
    Object.assign(ctx.origins, {
      service: `http://${host}:${servicePort}`,
      worker: `ws://${host}:${workerPort}`,
      workerHttp: `http://${host}:${workerPort}`,
      admin: adminPort === null ? null : `http://${host}:${adminPort}`,
      googleAuthorize: `http://${host}:${servicePort}/demo/google/authorize`,
      manifest: `http://${host}:${servicePort}/updates/latest.json`,
      updatePublicKey: key.publicKeyBase64(),
    });
  } catch (e) {
    for (const s of servers) s.close();
    throw e;
  }

  return {
    ctx,
    origins: ctx.origins,
    async close() {
      ctx.worker.close();
      await Promise.all(servers.map((s) => new Promise((resolve) => {
        s.close(() => resolve());
        s.closeAllConnections?.();
      })));
    },
  };
}

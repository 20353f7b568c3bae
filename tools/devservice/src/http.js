// Small helpers shared by the HTTP servers: body reading, JSON answers,
// CORS, byte ranges, a path router, fault injection and the request log.

import { isAllowedOrigin } from './settings.js';

export class HttpError extends Error {
  constructor(status, error, extra = {}) {
    super(error);
    this.status = status;
    this.body = { error, ...extra };
  }
}

export const MAX_JSON_BYTES = 2 * 1024 * 1024;

export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(new HttpError(413, 'payload_too_large'));
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => { if (!failed) resolve(Buffer.concat(chunks)); });
    req.on('error', (e) => { if (!failed) { failed = true; reject(e); } });
  });
}

export async function readJson(req, limit = MAX_JSON_BYTES) {
  const raw = await readBody(req, limit);
  req.rawBody = raw;
  if (raw.length === 0) throw new HttpError(400, 'invalid_json');
  try {
    return JSON.parse(raw.toString('utf8'));
  } catch {
    throw new HttpError(400, 'invalid_json');
  }
}

// JSON body that must be an object (the usual case).
export async function readJsonObject(req, limit) {
  const v = await readJson(req, limit);
  if (v === null || typeof v !== 'object' || Array.isArray(v)) throw new HttpError(400, 'invalid_body');
  return v;
}

export function corsHeaders(req) {
  const origin = req.headers.origin;
  const h = { Vary: 'Origin' };
  if (isAllowedOrigin(origin)) {
    h['Access-Control-Allow-Origin'] = origin;
    h['Access-Control-Expose-Headers'] = 'Content-Range, Content-Length, Accept-Ranges, Content-Type, Content-Disposition';
  }
  return h;
}

// Answers a CORS preflight; returns true when the request was one.
export function handlePreflight(req, res) {
  if (req.method !== 'OPTIONS' || !req.headers['access-control-request-method']) return false;
  const h = corsHeaders(req);
  if (h['Access-Control-Allow-Origin']) {
    h['Access-Control-Allow-Methods'] = 'GET, POST, PATCH, PUT, DELETE, OPTIONS';
    h['Access-Control-Allow-Headers'] =
      req.headers['access-control-request-headers'] || 'Authorization, Content-Type, X-Workspace-Id, Range';
    h['Access-Control-Max-Age'] = '600';
    h.Vary = 'Origin, Access-Control-Request-Headers';
  }
  res.writeHead(204, h);
  res.end();
  return true;
}

export function send(res, status, body, headers = {}) {
  const h = { ...(res.corsHeaders || {}), ...headers };
  if (body === undefined || body === null) {
    res.writeHead(status, h);
    res.end();
    return;
  }
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(String(body), 'utf8');
  h['Content-Length'] = String(buf.length);
  res.writeHead(status, h);
  res.end(buf);
}

export function sendJson(res, status, value, headers = {}) {
  send(res, status, JSON.stringify(value), {
    'Content-Type': 'application/json; charset=utf-8',
    'Cache-Control': 'no-store',
    ...headers,
  });
}

export function sendHtml(res, status, html, headers = {}) {
  send(res, status, html, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
}

export function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// Parses a Range header against a body length. Answers null when the whole
// body should be sent (no header, or a form we do not serve partially, such
// as several ranges), {unsatisfiable: true} or {start, end} (inclusive).
export function parseRange(header, length) {
  if (typeof header !== 'string') return null;
  const m = /^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$/.exec(header);
  if (!m) return null;
  const [, a, b] = m;
  if (a === '' && b === '') return null;
  let start;
  let end;
  if (a === '') {
    const suffix = Number(b);
    if (suffix === 0) return { unsatisfiable: true };
    start = Math.max(0, length - suffix);
    end = length - 1;
  } else {
    start = Number(a);
    end = b === '' ? length - 1 : Math.min(Number(b), length - 1);
    if (b !== '' && Number(b) < start) return null;
  }
  if (start >= length || length === 0) return { unsatisfiable: true };
  return { start, end };
}

// Sends bytes, honouring a single byte range.
export function sendBytes(req, res, bytes, contentType, extra = {}) {
  const base = { 'Content-Type': contentType, 'Accept-Ranges': 'bytes', ...extra };
  const range = parseRange(req.headers.range, bytes.length);
  if (range && range.unsatisfiable) {
    send(res, 416, null, { ...base, 'Content-Range': `bytes */${bytes.length}`, 'Content-Length': '0' });
    return;
  }
  if (range) {
    const part = bytes.subarray(range.start, range.end + 1);
    send(res, 206, req.method === 'HEAD' ? null : part, {
      ...base,
      'Content-Range': `bytes ${range.start}-${range.end}/${bytes.length}`,
      ...(req.method === 'HEAD' ? { 'Content-Length': String(part.length) } : {}),
    });
    return;
  }
  send(res, 200, req.method === 'HEAD' ? null : bytes, {
    ...base,
    ...(req.method === 'HEAD' ? { 'Content-Length': String(bytes.length) } : {}),
  });
}

// A table of routes: [method, pattern, handler]. Patterns are path strings
// with ":name" segments (matched against the raw, still-encoded path and then
// decoded), so an encoded "/" inside a segment never adds a path level.
export class Router {
  constructor() { this.routes = []; }

  add(method, pattern, handler) {
    const parts = pattern.split('/').filter(Boolean);
    this.routes.push({ method, parts, handler });
    return this;
  }

  match(method, rawPath) {
    const segs = rawPath.split('/').filter(Boolean);
    let pathMatched = false;
    for (const r of this.routes) {
      if (r.parts.length !== segs.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < segs.length; i += 1) {
        const p = r.parts[i];
        if (p.startsWith(':')) {
          let v;
          try { v = decodeURIComponent(segs[i]); } catch { ok = false; break; }
          params[p.slice(1)] = v;
        } else if (p !== segs[i]) { ok = false; break; }
      }
      if (!ok) continue;
      pathMatched = true;
      if (r.method === method || (r.method === 'GET' && method === 'HEAD')) return { handler: r.handler, params };
    }
    return pathMatched ? { methodNotAllowed: true } : null;
  }
}

// Faults and delays set by the control surface, plus the request log.
export class Controls {
  constructor() {
    this.faults = [];
    this.delays = [];
    this.log = [];
    this.seq = 0;
    this.frames = [];
    this.frameSeq = 0;
  }

  static matches(rule, target, method, path) {
    if (rule.target && rule.target !== target) return false;
    if (rule.method && rule.method.toUpperCase() !== method) return false;
    if (rule.path.endsWith('*')) return path.startsWith(rule.path.slice(0, -1));
    return rule.path === path;
  }

  take(list, target, method, path) {
    const i = list.findIndex((r) => Controls.matches(r, target, method, path));
    if (i < 0) return null;
    const rule = list[i];
    if (rule.times !== 0) {
      rule.times -= 1;
      if (rule.times <= 0) list.splice(i, 1);
    }
    return rule;
  }

  fault(target, method, path) { return this.take(this.faults, target, method, path); }

  delay(target, method, path) { return this.take(this.delays, target, method, path); }

  record(entry) {
    this.seq += 1;
    entry.seq = this.seq; // the same object: its status and body are filled in later
    entry.at = Date.now(); // when it arrived, in wall-clock milliseconds (benchmarks match launch times)
    this.log.push(entry);
    if (this.log.length > 2000) this.log.splice(0, this.log.length - 2000);
    return this.seq;
  }

  recordFrame(entry) {
    this.frameSeq += 1;
    this.frames.push({ seq: this.frameSeq, at: Date.now(), ...entry });
    if (this.frames.length > 2000) this.frames.splice(0, this.frames.length - 2000);
  }
}

// Query keys whose values are credentials: never written to the console log.
const SECRET_KEYS = new Set(['token', 'ott', 'code', 'code_verifier']);

export function redactedPath(url) {
  const q = url.indexOf('?');
  if (q < 0) return url;
  const params = new URLSearchParams(url.slice(q + 1));
  for (const k of [...params.keys()]) if (SECRET_KEYS.has(k)) params.set(k, '…');
  return `${url.slice(0, q)}?${params.toString()}`;
}

export function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

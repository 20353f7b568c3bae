// Session and worker tokens: compact JSON Web Tokens (HS256). Each kind has
// its own key, derived from the service's signing secret (signing-key.js) or
// drawn at random when none is given; no key is built into the tool.

import crypto from 'node:crypto';

export function b64url(buf) {
  return Buffer.from(buf).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function b64urlDecode(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('bad_base64url');
  return Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
}

export function randomToken(bytes = 24) {
  return b64url(crypto.randomBytes(bytes));
}

export class TokenKind {
  constructor(typ, ttlSec, key = crypto.randomBytes(32)) {
    this.typ = typ;
    this.ttlSec = ttlSec;
    this.key = key;
  }

  sign(claims, ttlSec = this.ttlSec) {
    const now = Math.floor(Date.now() / 1000);
    const header = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const payload = b64url(JSON.stringify({ ...claims, typ: this.typ, iat: now, exp: now + ttlSec }));
    const mac = crypto.createHmac('sha256', this.key).update(`${header}.${payload}`).digest();
    return `${header}.${payload}.${b64url(mac)}`;
  }

  // Answers the claims of a valid, unexpired token of this kind, else null.
  verify(token) {
    if (typeof token !== 'string') return null;
    const parts = token.split('.');
    if (parts.length !== 3) return null;
    let mac;
    let claims;
    try {
      mac = b64urlDecode(parts[2]);
      const header = JSON.parse(b64urlDecode(parts[0]).toString('utf8'));
      if (!header || header.alg !== 'HS256') return null;
      claims = JSON.parse(b64urlDecode(parts[1]).toString('utf8'));
    } catch {
      return null;
    }
    const want = crypto.createHmac('sha256', this.key).update(`${parts[0]}.${parts[1]}`).digest();
    if (mac.length !== want.length || !crypto.timingSafeEqual(mac, want)) return null;
    if (!claims || claims.typ !== this.typ) return null;
    if (typeof claims.exp !== 'number' || claims.exp <= Math.floor(Date.now() / 1000)) return null;
    return claims;
  }
}

export function bearer(req) {
  const h = req.headers.authorization;
  if (typeof h !== 'string') return null;
  const m = /^Bearer (.+)$/.exec(h);
  return m ? m[1] : null;
}

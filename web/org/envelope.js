// Connector credentials travel to the organisation's launcher through the service, which must
// not read them. This module checks that a delivery offer was signed by the launcher the user
// trusts, seals a payload so that only the launcher key named in the offer can open it, and
// derives the fingerprint and safety number by which the user recognises a launcher. Web Crypto
// only (ECDSA and ECDH on P-256, SHA-256, HKDF, AES-GCM); no user interface, no network.
//
// The three domain labels are deployment constants shared with the launcher; callers pass them
// in as { offer, credential, safety }.

import { KEYS, readKey, writeKey } from '../core/storage.js';

export const PROTOCOL_VERSION = '1';
const CURVE = 'P-256';
const SIGNATURE_BYTES = 64;
const IV_BYTES = 12;

const utf8 = new TextEncoder();
const subtle = () => globalThis.crypto.subtle;

/** @typedef {{ kty: string, crv: string, x: string, y: string }} PublicJwk */
/** @typedef {{ offer: string, credential: string, safety: string }} Labels */
/**
 * @typedef {{ orgId: string, deviceId: string, connectorId: string, requestId: string,
 *   launcherNonceB64url: string, bindingFpr: string, kemJwkThumbprint: string, exp: string }} Offer
 */
/** @typedef {{ epkJwk: PublicJwk, ivB64: string, ctB64: string }} Envelope */

/** Bytes as base64url without padding. @param {ArrayBuffer | Uint8Array} bytes */
export function b64urlEncode(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = '';
  for (let i = 0; i < view.length; i += 0x8000) binary += String.fromCharCode(...view.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** base64url without padding to bytes; throws on any character outside that alphabet. @param {string} text */
export function b64urlDecode(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('invalid_base64url');
  const std = text.replace(/-/g, '+').replace(/_/g, '/');
  if (std.length % 4 === 1) throw new Error('invalid_base64url');
  const binary = atob(std + '='.repeat((4 - (std.length % 4)) % 4));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

/**
 * The four members of a usable P-256 public key; anything else is "invalid_jwk".
 * @param {any} jwk @returns {PublicJwk}
 */
export function checkedKey(jwk) {
  if (!jwk || jwk.kty !== 'EC' || jwk.crv !== CURVE || typeof jwk.x !== 'string' || typeof jwk.y !== 'string') {
    throw new Error('invalid_jwk');
  }
  return { kty: jwk.kty, crv: jwk.crv, x: jwk.x, y: jwk.y };
}

/** The key's SHA-256 thumbprint in its canonical member order, base64url. @param {any} jwk */
export async function thumbprint(jwk) {
  const k = checkedKey(jwk);
  const canonical = `{"crv":${JSON.stringify(k.crv)},"kty":${JSON.stringify(k.kty)},"x":${JSON.stringify(k.x)},"y":${JSON.stringify(k.y)}}`;
  return b64urlEncode(await subtle().digest('SHA-256', utf8.encode(canonical)));
}

/** Each element's UTF-8 bytes after their length as 4 bytes big-endian. @param {string[]} elements */
export function transcript(elements) {
  const parts = elements.map((e) => utf8.encode(String(e)));
  const out = new Uint8Array(parts.reduce((n, p) => n + 4 + p.length, 0));
  const view = new DataView(out.buffer);
  let at = 0;
  for (const p of parts) {
    view.setUint32(at, p.length);
    out.set(p, at + 4);
    at += 4 + p.length;
  }
  return out;
}

/** @param {Offer} o */
const offerIdentity = (o) => [o.orgId, o.deviceId, o.connectorId, o.requestId, o.launcherNonceB64url, o.bindingFpr, o.kemJwkThumbprint];

/** What the launcher signs. @param {Labels} labels @param {Offer} offer */
export function offerTranscript(labels, offer) {
  return transcript([labels.offer, PROTOCOL_VERSION, ...offerIdentity(offer), offer.exp]);
}

/** What binds a sealed payload to its offer and ephemeral key. @param {Labels} labels @param {Offer} offer @param {PublicJwk} epk */
export function credentialTranscript(labels, offer, epk) {
  return transcript([labels.credential, PROTOCOL_VERSION, ...offerIdentity(offer), epk.x, epk.y]);
}

/**
 * Whether the offer carries the binding key's signature (64 bytes, r then s). A key that fails
 * the check or a signature that is not base64url raises.
 * @param {{ bindingJwk: any, offer: Offer, sigB64Url: string, labels: Labels }} input
 */
export async function verifyOffer({ bindingJwk, offer, sigB64Url, labels }) {
  const jwk = checkedKey(bindingJwk);
  const signature = b64urlDecode(sigB64Url);
  if (signature.length !== SIGNATURE_BYTES) return false;
  const key = await subtle().importKey('jwk', jwk, { name: 'ECDSA', namedCurve: CURVE }, false, ['verify']);
  return subtle().verify({ name: 'ECDSA', hash: 'SHA-256' }, key, signature, offerTranscript(labels, offer));
}

/**
 * Seals the text for the launcher's key-agreement key: a fresh ephemeral ECDH key, HKDF-SHA-256
 * over the shared secret (salt: the credential transcript's digest, info: the credential label),
 * AES-256-GCM with the transcript as additional data.
 * @param {{ kemJwk: any, offer: Offer, plaintext: string, labels: Labels }} input
 * @returns {Promise<Envelope>}
 */
export async function seal({ kemJwk, offer, plaintext, labels }) {
  const kem = await subtle().importKey('jwk', checkedKey(kemJwk), { name: 'ECDH', namedCurve: CURVE }, false, []);
  const pair = /** @type {CryptoKeyPair} */ (await subtle().generateKey({ name: 'ECDH', namedCurve: CURVE }, false, ['deriveBits']));
  const exported = await subtle().exportKey('jwk', pair.publicKey);
  if (typeof exported.x !== 'string' || typeof exported.y !== 'string') throw new Error('epk_export_fail');
  const epkJwk = { kty: 'EC', crv: CURVE, x: exported.x, y: exported.y };
  const aad = credentialTranscript(labels, offer, epkJwk);
  const shared = await subtle().deriveBits({ name: 'ECDH', public: kem }, pair.privateKey, 256);
  const salt = await subtle().digest('SHA-256', aad);
  const hkdf = await subtle().importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  const key = await subtle().deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt, info: utf8.encode(labels.credential) },
    hkdf,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt'],
  );
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const ct = await subtle().encrypt({ name: 'AES-GCM', iv, additionalData: aad, tagLength: 128 }, key, utf8.encode(plaintext));
  return { epkJwk, ivB64: b64urlEncode(iv), ctB64: b64urlEncode(ct) };
}

/**
 * Sixty decimal digits in twelve groups of five, from SHA-256 over the safety label and the
 * binding fingerprint, read as a 78-digit zero-padded number.
 * @param {Labels} labels @param {string} bindingFpr
 */
export async function safetyNumber(labels, bindingFpr) {
  const digest = new Uint8Array(await subtle().digest('SHA-256', utf8.encode(labels.safety + bindingFpr)));
  let n = 0n;
  for (const b of digest) n = (n << 8n) | BigInt(b);
  const digits = n.toString(10).padStart(78, '0').slice(0, 60);
  return /** @type {string[]} */ (digits.match(/\d{5}/g)).join(' ');
}

const pinKey = (orgId, deviceId) => `${KEYS.launcherPinPrefix}${orgId}:${deviceId}`;

/** The binding fingerprint accepted for a device of the workspace, or null. */
export function readPin(orgId, deviceId) {
  return readKey(pinKey(orgId, deviceId));
}

/** Remembers the accepted fingerprint; a storage that refuses is ignored. */
export function writePin(orgId, deviceId, bindingFpr) {
  writeKey(pinKey(orgId, deviceId), bindingFpr);
}

// The credential envelope against the demo service's launcher, which implements the other side
// with Node's own crypto: offers it signs verify, payloads sealed here open there, and the
// safety numbers agree. Tampering of every kind fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import {
  b64urlEncode, b64urlDecode, thumbprint, transcript, offerTranscript, verifyOffer, seal, safetyNumber, readPin, writePin,
} from '../../../web/org/envelope.js';
import { SimulatedLauncher, safetyNumber as launcherSafetyNumber, thumbprint as launcherThumbprint } from '../../../tools/devservice/src/launcher.js';

const LABELS = { offer: 'test-offer-v1', credential: 'test-credential-v1', safety: 'test-safety-v1' };
const { subtle } = crypto.webcrypto;

async function launcherOffer(launcher = new SimulatedLauncher(LABELS)) {
  const o = await launcher.offer({ orgId: 'ws_acme', deviceId: 'dev_1', connectorId: 'mssql' });
  const offer = {
    orgId: 'ws_acme', deviceId: 'dev_1', connectorId: 'mssql', requestId: o.requestId, launcherNonceB64url: o.launcherNonce,
    bindingFpr: await thumbprint(o.bindingJwk), kemJwkThumbprint: await thumbprint(o.kemJwk), exp: String(o.exp),
  };
  return { launcher, raw: o, offer };
}

test('base64url', async (t) => {
  await t.test('round trip without padding, with both URL-safe characters', () => {
    for (const bytes of [[], [0], [0xfb, 0xff], [0xfb, 0xef, 0xbe], [1, 2, 3, 4, 5]]) {
      const text = b64urlEncode(new Uint8Array(bytes));
      assert.equal(text, Buffer.from(bytes).toString('base64url'));
      assert.deepEqual([...b64urlDecode(text)], bytes);
    }
  });
  await t.test('anything outside the alphabet fails', () => {
    for (const bad of ['+w', '/w', 'AA==', 'A A', 'AAAAA', '한', null]) assert.throws(() => b64urlDecode(bad), bad);
  });
});

test('thumbprint', async (t) => {
  const key = { kty: 'EC', crv: 'P-256', x: 'f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU', y: 'x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0' };
  await t.test('of the canonical member text, whatever else the key carries', async () => {
    const expected = crypto.createHash('sha256')
      .update('{"crv":"P-256","kty":"EC","x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU","y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}')
      .digest('base64url');
    assert.equal(await thumbprint(key), expected);
    assert.equal(await thumbprint({ y: key.y, kid: 'k1', use: 'sig', x: key.x, crv: 'P-256', kty: 'EC' }), expected);
    assert.equal(launcherThumbprint(key), expected);
  });
  await t.test('an unusable key', async () => {
    for (const bad of [null, { ...key, kty: 'RSA' }, { ...key, crv: 'P-384' }, { ...key, x: 1 }, { kty: 'EC', crv: 'P-256', x: key.x }]) {
      await assert.rejects(thumbprint(bad), { message: 'invalid_jwk' });
    }
  });
});

test('transcripts carry each element with its length', () => {
  assert.deepEqual([...transcript(['ab', '', '영'])], [0, 0, 0, 2, 97, 98, 0, 0, 0, 0, 0, 0, 0, 3, 0xec, 0x98, 0x81]);
});

test('offer verification', async (t) => {
  const { raw, offer } = await launcherOffer();
  const verify = (o, sig = raw.sigB64Url, bindingJwk = raw.bindingJwk, labels = LABELS) => verifyOffer({ bindingJwk, offer: o, sigB64Url: sig, labels });

  await t.test('the launcher signature verifies', async () => {
    assert.equal(await verify(offer), true);
  });
  await t.test('any changed field or label fails', async () => {
    for (const field of Object.keys(offer)) assert.equal(await verify({ ...offer, [field]: `${offer[field]}x` }), false, field);
    assert.equal(await verify(offer, raw.sigB64Url, raw.bindingJwk, { ...LABELS, offer: 'other' }), false);
  });
  await t.test('a signature of the wrong length never verifies', async () => {
    const sig = b64urlDecode(raw.sigB64Url);
    assert.equal(sig.length, 64);
    assert.equal(await verify(offer, b64urlEncode(sig.subarray(0, 63))), false);
    assert.equal(await verify(offer, b64urlEncode(new Uint8Array([...sig, 0]))), false);
  });
  await t.test('the same bytes split differently between two fields fail', async () => {
    const pair = await subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign']);
    const jwk = await subtle.exportKey('jwk', pair.publicKey);
    const signed = { ...offer, orgId: 'ws_a', deviceId: 'cme' };
    const sig = b64urlEncode(await subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, pair.privateKey, offerTranscript(LABELS, signed)));
    assert.equal(await verify(signed, sig, jwk), true);
    assert.equal(await verify({ ...signed, orgId: 'ws_ac', deviceId: 'me' }, sig, jwk), false);
  });
  await t.test('an unusable key or signature text raises', async () => {
    await assert.rejects(verify(offer, raw.sigB64Url, { ...raw.bindingJwk, crv: 'P-521' }), { message: 'invalid_jwk' });
    await assert.rejects(verify(offer, `${raw.sigB64Url.slice(1)}=`));
  });
});

test('sealing', async (t) => {
  const payload = (extra = {}) => JSON.stringify({ orgId: 'ws_acme', connectorKey: 'mssql', fields: { password: '비밀 pass' }, ...extra });

  await t.test('what is sealed here opens at the launcher named in the offer', async () => {
    const { launcher, raw, offer } = await launcherOffer();
    const env = await seal({ kemJwk: raw.kemJwk, offer, plaintext: payload(), labels: LABELS });
    assert.deepEqual(Object.keys(env.epkJwk).sort(), ['crv', 'kty', 'x', 'y']);
    assert.equal(b64urlDecode(env.ivB64).length, 12);
    assert.equal(b64urlDecode(env.ctB64).length, Buffer.byteLength(payload()) + 16);
    const opened = await launcher.open(raw.requestId, env);
    assert.deepEqual(opened.payload, JSON.parse(payload()));
  });
  await t.test('every seal has its own key, IV and ciphertext', async () => {
    const { raw, offer } = await launcherOffer();
    const [a, b] = await Promise.all([1, 2].map(() => seal({ kemJwk: raw.kemJwk, offer, plaintext: payload(), labels: LABELS })));
    assert.notEqual(a.epkJwk.x, b.epkJwk.x);
    assert.notEqual(a.ivB64, b.ivB64);
    assert.notEqual(a.ctB64, b.ctB64);
  });
  await t.test('a changed ephemeral key, offer or label does not open', async () => {
    const cases = [
      { what: 'ephemeral key swapped', make: async (raw, offer) => ({ ...(await seal({ kemJwk: raw.kemJwk, offer, plaintext: payload(), labels: LABELS })), epkJwk: (await seal({ kemJwk: raw.kemJwk, offer, plaintext: payload(), labels: LABELS })).epkJwk }) },
      { what: 'another request in the transcript', make: (raw, offer) => seal({ kemJwk: raw.kemJwk, offer: { ...offer, requestId: 'req_other' }, plaintext: payload(), labels: LABELS }) },
      { what: 'another credential label', make: (raw, offer) => seal({ kemJwk: raw.kemJwk, offer, plaintext: payload(), labels: { ...LABELS, credential: 'other' } }) },
    ];
    for (const c of cases) {
      const { launcher, raw, offer } = await launcherOffer();
      const opened = await launcher.open(raw.requestId, await c.make(raw, offer));
      assert.equal(opened.error, 'DECRYPT_FAIL', c.what);
    }
  });
  await t.test('an unusable key-agreement key raises', async () => {
    const { raw, offer } = await launcherOffer();
    await assert.rejects(seal({ kemJwk: { ...raw.kemJwk, kty: 'OKP' }, offer, plaintext: 'x', labels: LABELS }), { message: 'invalid_jwk' });
  });
});

test('safety number', async () => {
  // Most digests are below 10^77, so their 78-digit form starts with zeros.
  let padded = false;
  for (let i = 0; i < 8; i++) {
    const fpr = `fingerprint-${i}`;
    const n = await safetyNumber(LABELS, fpr);
    assert.match(n, /^(\d{5} ){11}\d{5}$/);
    assert.equal(n, launcherSafetyNumber(LABELS.safety, fpr), 'the launcher shows the same number');
    padded ||= n.startsWith('0');
  }
  assert.ok(padded, 'a number with leading zeros was seen');
  assert.notEqual(await safetyNumber(LABELS, 'a'), await safetyNumber({ ...LABELS, safety: 'other' }, 'a'));
});

test('launcher pins per workspace and device', () => {
  const saved = globalThis.localStorage;
  const data = new Map();
  globalThis.localStorage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, String(v)) };
  try {
    assert.equal(readPin('ws_a', 'dev_1'), null);
    writePin('ws_a', 'dev_1', 'fpr1');
    assert.equal(readPin('ws_a', 'dev_1'), 'fpr1');
    assert.equal(readPin('ws_a', 'dev_2'), null);
    assert.deepEqual([...data.keys()], ['fz_launcher_pin:ws_a:dev_1']);
    globalThis.localStorage = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
    assert.equal(readPin('ws_a', 'dev_1'), null, 'a refusing storage reads as no pin');
    writePin('ws_a', 'dev_1', 'fpr2');
  } finally {
    globalThis.localStorage = saved;
  }
});

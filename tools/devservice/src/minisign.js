// Minisign signing with an Ed25519 key derived from a seed: public keys and
// signature files in minisign's own text formats.
//
//   public key  = base64("Ed" || key id (8) || Ed25519 public key (32))
//   signature   = base64("ED" || key id (8) || Ed25519(BLAKE2b-512(file)))    (pre-hashed)
//               | base64("Ed" || key id (8) || Ed25519(file))                 (legacy)
//   global sig  = base64(Ed25519(signature bytes (64) || trusted comment))

import crypto from 'node:crypto';

const PKCS8_ED25519_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

export class MinisignKey {
  constructor(seedHex) {
    if (!/^[0-9a-fA-F]{64}$/.test(seedHex)) throw new Error('the update key seed must be 64 hexadecimal digits');
    const seed = Buffer.from(seedHex, 'hex');
    this.privateKey = crypto.createPrivateKey({
      key: Buffer.concat([PKCS8_ED25519_PREFIX, seed]),
      format: 'der',
      type: 'pkcs8',
    });
    const spki = crypto.createPublicKey(this.privateKey).export({ format: 'der', type: 'spki' });
    this.publicKeyRaw = spki.subarray(spki.length - 32);
    this.keyId = crypto.createHash('sha256').update('minisign key id').update(seed).digest().subarray(0, 8);
  }

  // The 56-character public key text.
  publicKeyBase64() {
    return Buffer.concat([Buffer.from('Ed', 'ascii'), this.keyId, this.publicKeyRaw]).toString('base64');
  }

  keyIdHex() {
    return Buffer.from(this.keyId).reverse().toString('hex').toUpperCase();
  }

  // Contents of a minisign .pub file.
  publicKeyFile() {
    return `untrusted comment: minisign public key ${this.keyIdHex()}\n${this.publicKeyBase64()}\n`;
  }

  // Contents of a .minisig file for `data`.
  sign(data, { trustedComment, untrustedComment = 'signature from TESSEL demo update key (demo only)', prehashed = true } = {}) {
    const message = prehashed ? crypto.createHash('blake2b512').update(data).digest() : data;
    const sig = crypto.sign(null, message, this.privateKey);
    const alg = Buffer.from(prehashed ? 'ED' : 'Ed', 'ascii');
    const tc = trustedComment ?? `timestamp:${Math.floor(Date.now() / 1000)}`;
    if (/[\r\n]/.test(tc) || /[\r\n]/.test(untrustedComment)) throw new Error('comments are single lines');
    const globalSig = crypto.sign(null, Buffer.concat([sig, Buffer.from(tc, 'utf8')]), this.privateKey);
    return [
      `untrusted comment: ${untrustedComment}`,
      Buffer.concat([alg, this.keyId, sig]).toString('base64'),
      `trusted comment: ${tc}`,
      globalSig.toString('base64'),
      '',
    ].join('\n');
  }
}

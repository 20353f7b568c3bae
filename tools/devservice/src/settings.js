// Settings of the demo service. Everything here is DEMO-ONLY: these values
// exist so that a local build and the end-to-end tests can talk to a
// predictable peer. None of them is a secret of any real deployment, and the
// service never runs anywhere but on the loopback interface.

export const DEFAULTS = Object.freeze({
  host: '127.0.0.1',
  servicePort: 8787,
  workerPort: 8788,
  seed: 'demo',

  // DEMO-ONLY update signing seed (32 bytes, hex). The Ed25519 key pair that
  // signs the demo update package is derived from it, so the public key the
  // demo build carries stays the same across starts. Override with
  // --update-key-seed or TESSEL_DEV_UPDATE_KEY_SEED; never reuse it for a
  // real release.
  updateKeySeedHex: '7e55e1de6d0c0ffee0ddba11defacedfeedfacecafebabe5eed0fdee0d5eed01',

  // Version offered by the demo update manifest.
  updateVersion: '0.1.74',

  // Milliseconds between streamed chunks of the demo agent.
  streamDelayMs: 25,

  // Lifetimes.
  sessionTtlSec: 7 * 24 * 3600,
  workerTokenTtlSec: 300,
  oneTimeTokenTtlSec: 120,
  authCodeTtlSec: 300,
});

// Origins whose pages may call the service and the worker from a browser:
// the application's own page origin and loopback development servers.
export function isAllowedOrigin(origin) {
  if (typeof origin !== 'string') return false;
  if (origin === 'tessel://app') return true;
  return /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

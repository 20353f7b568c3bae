// The secret the service signs its tokens with. A real service keeps its key across restarts,
// so a session issued before a restart is still accepted after it; the demo does the same with
// a file in its data folder, made on first start (32 random bytes, mode 0600, never replaced).
// Tests ask for a throwaway secret instead, which lives only as long as the process.

import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const SECRET_BYTES = 32;
export const KEY_FILE_NAME = 'signing-key';

/** The demo service's data folder: $XDG_STATE_HOME/tessel-devservice, else ~/.local/state/…. */
export function defaultDataDir(env = process.env) {
  const state = env.XDG_STATE_HOME && path.isAbsolute(env.XDG_STATE_HOME) ? env.XDG_STATE_HOME : path.join(os.homedir(), '.local', 'state');
  return path.join(state, 'tessel-devservice');
}

/**
 * The secret kept in `file`, made first when the file does not exist. A file that exists but is
 * not exactly a secret (another size, not a regular file) is an error: replacing it would sign
 * every stored session out without saying why.
 * @param {string} file
 * @returns {Buffer}
 */
export function loadOrCreateSecret(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const fresh = crypto.randomBytes(SECRET_BYTES);
  try {
    // O_EXCL: two services starting at once never overwrite each other's key.
    const fd = fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW, 0o600);
    try {
      fs.writeSync(fd, fresh);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    return fresh;
  } catch (e) {
    if (/** @type {NodeJS.ErrnoException} */ (e).code !== 'EEXIST') throw e;
  }
  const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile() || st.size !== SECRET_BYTES) {
      throw new Error(`signing key ${file} is not a ${SECRET_BYTES}-byte file (remove it to make a new one; stored sessions then end)`);
    }
    if ((st.mode & 0o077) !== 0) fs.fchmodSync(fd, 0o600);
    const buf = Buffer.alloc(SECRET_BYTES);
    fs.readSync(fd, buf, 0, SECRET_BYTES, 0);
    return buf;
  } finally {
    fs.closeSync(fd);
  }
}

/** A throwaway secret, for tests: tokens signed with it die with the process. */
export function throwawaySecret() {
  return crypto.randomBytes(SECRET_BYTES);
}

/**
 * The key of one token kind, derived from the secret so that a token of one kind never verifies
 * as another.
 * @param {Buffer} secret @param {string} kind
 */
export function kindKey(secret, kind) {
  return crypto.createHmac('sha256', secret).update(`tessel-devservice token ${kind}`).digest();
}

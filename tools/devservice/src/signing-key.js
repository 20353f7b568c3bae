// The secret the service signs its tokens with. A real service keeps its key across restarts,
// so a session issued before a restart is still accepted after it; the demo does the same with
// a file in its data folder, made on first start (32 random bytes, mode 0600, replaced only when
// it is not a whole key).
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
 * The secret kept in `file`, made first when the file does not exist. The secret is written to a
 * temporary file of its own (exclusive create, fsync) and only then given its name, so the file
 * is never seen half-written: a link that finds the name taken means another start won the race,
 * and its key is used. A file of the wrong size (a key cut short by a crash in an older version,
 * an empty file) is replaced with a log line saying so; anything that is not a regular file is an
 * error, since replacing it would sign every stored session out without a reason anyone can see.
 * @param {string} file
 * @param {(line: string) => void} [log]
 * @returns {Buffer}
 */
export function loadOrCreateSecret(file, log = (line) => process.stderr.write(`${line}\n`)) {
  const dir = path.dirname(file);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const found = readSecret(file);
  if (found.secret) return found.secret;
  const fresh = crypto.randomBytes(SECRET_BYTES);
  const tmp = writeTemp(dir, fresh);
  try {
    if (found.broken) {
      log(`devservice: signing key ${file} was ${found.broken}; replaced with a new one (sessions signed with the old key end)`);
      fs.renameSync(tmp, file);
    } else {
      try {
        fs.linkSync(tmp, file);
      } catch (e) {
        if (/** @type {NodeJS.ErrnoException} */ (e).code !== 'EEXIST') throw e;
      }
    }
    syncDir(dir);
  } finally {
    fs.rmSync(tmp, { force: true });
  }
  // Whoever gave the name first: its key is the one every start uses.
  const kept = readSecret(file);
  if (!kept.secret) throw new Error(`signing key ${file} could not be made (${kept.broken || 'missing'})`);
  return kept.secret;
}

/**
 * The secret in `file`, or why there is none to use: `broken` names a file that may be replaced.
 * @param {string} file @returns {{secret?: Buffer, broken?: string}}
 */
function readSecret(file) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
  } catch (e) {
    if (/** @type {NodeJS.ErrnoException} */ (e).code === 'ENOENT') return {};
    throw e;
  }
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile()) throw new Error(`signing key ${file} is not a regular file (remove it to make a new one; stored sessions then end)`);
    if (st.size !== SECRET_BYTES) return { broken: st.size === 0 ? 'empty' : `${st.size} bytes long, not ${SECRET_BYTES}` };
    if ((st.mode & 0o077) !== 0) fs.fchmodSync(fd, 0o600);
    const buf = Buffer.alloc(SECRET_BYTES);
    fs.readSync(fd, buf, 0, SECRET_BYTES, 0);
    return { secret: buf };
  } finally {
    fs.closeSync(fd);
  }
}

/** A new file in `dir` holding `bytes`, on disk before this returns; answers its path. */
function writeTemp(dir, bytes) {
  const tmp = path.join(dir, `.${KEY_FILE_NAME}.${process.pid}.${crypto.randomBytes(6).toString('hex')}`);
  const fd = fs.openSync(tmp, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW, 0o600);
  try {
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
  } catch (e) {
    fs.closeSync(fd);
    fs.rmSync(tmp, { force: true });
    throw e;
  }
  fs.closeSync(fd);
  return tmp;
}

/** The folder's entry for the new name reaches the disk too. */
function syncDir(dir) {
  try {
    const fd = fs.openSync(dir, fs.constants.O_RDONLY);
    try {
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    /* a folder that cannot be synced (some file systems) still holds the name */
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

// Media of the direct-message screen: the credentials handed to the native media scheme, the
// image cache (token → object URL), the bytes of a voice note and saving an attachment.
//
// WebKitGTK's media element cannot load a custom scheme, so a voice note is never given to the
// element as a `dmmedia` URL: the page fetches that URL itself (inside the shell) and plays the
// bytes through a `blob:` URL, falling back once to its own HTTP fetch of the media.

import { invoke } from '../core/bridge.js';
import { dmBytes } from './dm-api.js';
import { getJwt, getOrgId } from '../core/session.js';
import { mediaSchemeUrl, messageImageSource } from './dm-logic.js';

/** Whether the page runs inside the shell (its script bridge is there). */
export function inShell() {
  return !!(/** @type {any} */ (globalThis).tesselShell);
}

/** The pair last handed to the media scheme, as "jwt\nworkspace", or ''. */
let handed = '';

/**
 * Hands the current credentials to the media scheme, unless the same pair was already handed
 * over. Failures are ignored (the scheme then answers 401 and the player falls back).
 */
export async function handOverCredentials() {
  const jwt = getJwt();
  const workspaceId = getOrgId();
  const pair = `${jwt}\n${workspaceId}`;
  if (pair === handed) return;
  try {
    await invoke('dm_media_auth', { jwt, workspaceId });
    handed = pair;
  } catch {
    /* ignored */
  }
}

/** Forgets the handed pair (workspace switch, sign-out). */
export function forgetCredentials() {
  handed = '';
}

/** @returns {string} for tests */
export const handedPair = () => handed;

/**
 * The bytes of a voice note: inside the shell through the media scheme first, then (outside the
 * shell, when that fails, or when `httpOnly`) once through the service's media path. Null when
 * that fails too; `viaHttp` tells which path gave them.
 * @param {string} msgId @param {boolean} [httpOnly]
 * @returns {Promise<{bytes: Blob, viaHttp: boolean}|null>}
 */
export async function voiceBytes(msgId, httpOnly = false) {
  if (inShell() && !httpOnly) {
    await handOverCredentials();
    try {
      const res = await fetch(mediaSchemeUrl(msgId));
      if (res.ok) {
        const blob = await res.blob();
        if (blob.size > 0) return { bytes: blob, viaHttp: false };
      }
    } catch {
      /* the fallback below */
    }
  }
  const blob = await dmBytes(messageImageSource(msgId).path);
  return blob && blob.size > 0 ? { bytes: blob, viaHttp: true } : null;
}

/**
 * Saves an attachment under a name: inside the shell through the native save dialog (the
 * answer then names the file written), outside it as a browser download.
 * @param {string} msgId @param {string} name
 * @returns {Promise<{outcome: 'saved'|'cancelled'|'failed', path?: string}>}
 */
export async function saveAttachment(msgId, name) {
  if (inShell()) {
    await handOverCredentials();
    try {
      const path = await invoke('dm_media_save', { msgId, fileName: name });
      return typeof path === 'string' && path ? { outcome: 'saved', path } : { outcome: 'cancelled' };
    } catch {
      return { outcome: 'failed' };
    }
  }
  const blob = await dmBytes(messageImageSource(msgId).path);
  if (!blob) return { outcome: 'failed' };
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return { outcome: 'saved' };
}

/** Opens the folder of the file the last save wrote (the shell keeps which); a failure is ignored. */
export async function openSavedFolder() {
  try {
    await invoke('dm_media_open_folder', {});
  } catch {
    /* no opener on this desktop: the toast already said where the file is */
  }
}

// ---- image cache ------------------------------------------------------------------------------

/** token → object URL, or '' for a fetch that failed (not retried). @type {Map<string, string>} */
const images = new Map();
/** token → the fetch in flight. @type {Map<string, Promise<string>>} */
const inflight = new Map();
/** Bumped by every reset: a fetch of an older epoch is released instead of kept. */
let epoch = 0;

/** The cached object URL of a token ('' when it failed), or undefined when not fetched yet. @param {string} token */
export function cachedImage(token) {
  return images.get(token);
}

/**
 * The object URL of an image (one fetch per token at a time; parallel requests share it); ''
 * when it cannot be fetched, or when the cache was reset while it was fetched.
 * @param {string} token @param {string} path
 * @returns {Promise<string>}
 */
export function loadImage(token, path) {
  const have = images.get(token);
  if (have !== undefined) return Promise.resolve(have);
  const running = inflight.get(token);
  if (running) return running;
  const at = epoch;
  const p = dmBytes(path).then((blob) => {
    if (at !== epoch) return '';
    inflight.delete(token);
    const url = blob && blob.size > 0 ? URL.createObjectURL(blob) : '';
    images.set(token, url);
    return url;
  });
  inflight.set(token, p);
  return p;
}

/** Releases every cached image and voids the fetches in flight. */
export function resetImages() {
  epoch++;
  for (const url of images.values()) if (url) URL.revokeObjectURL(url);
  images.clear();
  inflight.clear();
}

// The worker channel: the page's one WebSocket to the worker for the signed-in workspace. This
// module owns its life — connect, open, keep-alive, reconnect, close — and the table that
// dispatches incoming frames by `type`; features register their handlers with `onFrame`.

import { invoke } from './bridge.js';
import { workerOrigin } from './config.js';
import { getJwt, getOrgId, setUserId, setLauncher } from './session.js';
import { KEYS, writeKey } from './storage.js';

export const PING_MS = 15000;
export const RECONNECT_MS = 2000;

/** @typedef {{type: string, [k: string]: any}} Frame */
/** @typedef {(frame: Frame) => void} FrameHandler */

/** @type {Map<string, Set<FrameHandler>>} */
const handlers = new Map();
/** @type {Set<(resumed: boolean) => void>} */
const openListeners = new Set();

/** @type {{onFirstOpen: () => void, onFailure: () => void}} */
let callbacks = { onFirstOpen() {}, onFailure() {} };

/** @type {WebSocket|null} */
let socket = null;
/** @type {ReturnType<typeof setInterval>|null} */
let pingTimer = null;
/** @type {ReturnType<typeof setTimeout>|null} */
let reconnectTimer = null;
/** Bumped on every connect and detach: a late step of an older socket sees it changed. */
let generation = 0;

/**
 * What the channel calls at the two moments that change the screen: the first open after a
 * sign-in or switch (draw the frame), and a failure (back to the login screen).
 * @param {{onFirstOpen: () => void, onFailure: () => void}} cb
 */
export function configureChannel(cb) {
  callbacks = cb;
}

/**
 * Registers a handler for frames of a type; returns the function that removes it.
 * @param {string} type @param {FrameHandler} fn
 */
export function onFrame(type, fn) {
  let set = handlers.get(type);
  if (!set) handlers.set(type, (set = new Set()));
  set.add(fn);
  return () => set.delete(fn);
}

/** Called each time a socket opens, with whether it was a resumed connection. @param {(resumed: boolean) => void} fn */
export function onChannelOpen(fn) {
  openListeners.add(fn);
  return () => openListeners.delete(fn);
}

export function isChannelOpen() {
  return !!socket && socket.readyState === 1;
}

/**
 * Sends a frame while the socket is open; otherwise drops it.
 * @param {Frame} frame @returns {boolean} whether it was sent
 */
export function sendFrame(frame) {
  if (!isChannelOpen()) return false;
  try {
    /** @type {WebSocket} */ (socket).send(JSON.stringify(frame));
    return true;
  } catch {
    return false;
  }
}

/**
 * The user id carried in a worker token's payload (`uid`, else `sub`), or null.
 * @param {string} token
 */
export function uidFromToken(token) {
  try {
    const part = String(token).split('.')[1];
    if (!part) return null;
    let b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const payload = JSON.parse(new TextDecoder().decode(bytes));
    for (const k of ['uid', 'sub']) {
      const v = payload && typeof payload[k] === 'string' ? payload[k].trim() : '';
      if (v) return v;
    }
    return null;
  } catch {
    return null;
  }
}

function stopPing() {
  if (pingTimer) clearInterval(pingTimer);
  pingTimer = null;
}

/** @param {MessageEvent} ev */
function dispatch(ev) {
  let frame;
  try {
    frame = JSON.parse(typeof ev.data === 'string' ? ev.data : '');
  } catch {
    return;
  }
  if (!frame || typeof frame !== 'object' || Array.isArray(frame) || typeof frame.type !== 'string') return;
  const set = handlers.get(frame.type);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(frame);
    } catch (err) {
      console.warn('[channel] handler failed for', frame.type, err);
    }
  }
}

/**
 * Opens the channel with a worker token. `resumed` is true for a restored session and for
 * reconnections (the frame is already drawn), false after sign-in and workspace switch.
 * @param {string} token @param {boolean} resumed
 */
export function connect(token, resumed) {
  setUserId(uidFromToken(token));
  stopPing();
  if (reconnectTimer) clearTimeout(reconnectTimer);
  reconnectTimer = null;
  const gen = ++generation;
  const url = `${workerOrigin()}/ws/v2?token=${encodeURIComponent(token)}`;
  /** @type {WebSocket} */
  let ws;
  try {
    ws = new WebSocket(url);
  } catch {
    callbacks.onFailure();
    return;
  }
  socket = ws;
  let opened = false;

  ws.onopen = () => {
    if (gen !== generation) return;
    opened = true;
    stopPing();
    pingTimer = setInterval(() => {
      if (ws.readyState === 1) ws.send('{"type":"ping"}');
    }, PING_MS);
    sendFrame({ type: 'register', role: 'mobile' });
    sendFrame({ type: 'convo_list' });
    if (!resumed) callbacks.onFirstOpen();
    for (const fn of [...openListeners]) {
      try {
        fn(resumed);
      } catch (err) {
        console.warn('[channel] open listener failed', err);
      }
    }
  };
  ws.onmessage = (ev) => {
    if (gen === generation) dispatch(ev);
  };
  ws.onerror = () => {
    try {
      ws.close();
    } catch {
      /* closing a failed socket may throw; the close handler still runs */
    }
  };
  ws.onclose = () => {
    if (gen !== generation) return;
    stopPing();
    socket = null;
    if (!opened || !getJwt() || !getOrgId()) {
      callbacks.onFailure();
      return;
    }
    const orgId = getOrgId();
    reconnectTimer = setTimeout(async () => {
      reconnectTimer = null;
      if (gen !== generation || !getJwt() || !getOrgId()) return;
      let fresh;
      try {
        fresh = await invoke('get_worker_token', { jwt: getJwt(), orgId: getOrgId() });
      } catch {
        if (gen === generation) callbacks.onFailure();
        return;
      }
      // A switch or sign-out while the token was awaited owns the channel now.
      if (gen !== generation || getOrgId() !== orgId || typeof fresh !== 'string' || !fresh) {
        if (gen === generation && (typeof fresh !== 'string' || !fresh)) callbacks.onFailure();
        return;
      }
      connect(fresh, true);
    }, RECONNECT_MS);
  };
}

/**
 * Detaches the socket's handlers (so its closing triggers nothing), stops the keep-alive and any
 * pending reconnection, and closes it. Used before a workspace switch and at sign-out.
 */
export function detachChannel() {
  generation++;
  stopPing();
  if (reconnectTimer) clearTimeout(reconnectTimer);
  reconnectTimer = null;
  const ws = socket;
  socket = null;
  if (!ws) return;
  ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
  try {
    ws.close();
  } catch {
    /* already closed */
  }
}

// Frames the core itself handles: launcher state and the organisation's agent settings.
/** @type {Set<() => void>} */
const launcherListeners = new Set();
/** @param {() => void} fn */
export function onLauncherChange(fn) {
  launcherListeners.add(fn);
  return () => launcherListeners.delete(fn);
}
function launcherChanged() {
  for (const fn of [...launcherListeners]) fn();
}
onFrame('desktop_status', (f) => {
  const online = f.online === true;
  setLauncher(online, online && typeof f.launcherVersion === 'string' ? f.launcherVersion : null);
  launcherChanged();
});
onFrame('hello', (f) => {
  const st = f.status && typeof f.status === 'object' ? f.status : null;
  if (!st || !('desktopOnline' in st)) return;
  const online = st.desktopOnline === true;
  setLauncher(online, online && typeof st.launcherVersion === 'string' ? st.launcherVersion : null);
  launcherChanged();
});
onFrame('org_settings', (f) => {
  if (typeof f.autonomous === 'boolean') writeKey(KEYS.autonomous, f.autonomous ? '1' : '0');
  if (typeof f.autoApprove === 'boolean') writeKey(KEYS.autoApprove, f.autoApprove ? '1' : '0');
});

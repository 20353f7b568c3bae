// The worker channel: the page's one WebSocket to the worker for the signed-in workspace. This
// module owns its life — connect, open, keep-alive, reconnect, close — and the table that
// dispatches incoming frames by `type`; features register their handlers with `onFrame`.
// Losing the channel never signs the user out: the page goes offline (`onChannelStatus`) and
// reconnects with back-off and a fresh worker token per attempt; only the service rejecting the
// session on that token leads to the login screen.

import { invoke } from './bridge.js';
import { workerOrigin } from './config.js';
import { getJwt, getOrgId, setUserId, setLauncher } from './session.js';
import { KEYS, writeKey } from './storage.js';
import { LOST, isSessionRejected } from './failures.js';

export const PING_MS = 15000;
/**
 * A socket that has received nothing (no `pong`, no other frame) through this many keep-alive
 * rounds in a row is dead — a half-open connection after sleep or a silent network loss — and
 * is given up like a closed one, so the page goes offline within about a minute.
 */
export const MISSED_ANSWERS = 2;
/** The keep-alive's period; tests shorten it to see a dead socket noticed without a long wait. */
const keepAlive = { pingMs: PING_MS };

/** @param {{pingMs?: number}} opts */
export function setKeepAlive(opts) {
  keepAlive.pingMs = Number.isFinite(opts.pingMs) && /** @type {number} */ (opts.pingMs) > 0 ? /** @type {number} */ (opts.pingMs) : PING_MS;
}
/** The first reconnection waits this long; each failed attempt doubles the wait up to the cap. */
export const RECONNECT_MS = 2000;
export const RECONNECT_MAX_MS = 30000;
/** A socket whose opening handshake has not finished by then counts as a failed attempt. */
export const OPEN_TIMEOUT_MS = 15000;

/** @typedef {{type: string, [k: string]: any}} Frame */
/** @typedef {(frame: Frame) => void} FrameHandler */
/** @typedef {{offline: boolean, reason: string}} ChannelStatus `reason`: the failure text (failures.js words it) */

/** @type {Map<string, Set<FrameHandler>>} */
const handlers = new Map();
/** @type {Set<(resumed: boolean) => void>} */
const openListeners = new Set();
/** @type {Set<(status: ChannelStatus) => void>} */
const statusListeners = new Set();

/** @type {{onFirstOpen: () => void, onRejected: (failure: unknown) => void}} */
let callbacks = { onFirstOpen() {}, onRejected() {} };

/** @type {WebSocket|null} */
let socket = null;
/** @type {ReturnType<typeof setInterval>|null} */
let pingTimer = null;
/** @type {ReturnType<typeof setTimeout>|null} */
let reconnectTimer = null;
/** @type {ReturnType<typeof setTimeout>|null} */
let openTimer = null;
/** Bumped on every connect and detach: a late step of an older socket sees it changed. */
let generation = 0;
/** The main frame still has to be drawn (a sign-in or switch whose channel has not opened yet). */
let frameOwed = false;
/** Offline: the channel was lost (or could not be made) while signed in, and is being made again. */
const offline = { active: false, reason: '', attempts: 0, fetching: false };

/**
 * What the channel calls at the moments that change the screen: the first open after a sign-in
 * or switch (draw the frame), and the service refusing the session (back to the login screen) or
 * the workspace (to another one); `failure` says which.
 * @param {{onFirstOpen: () => void, onRejected: (failure: unknown) => void}} cb
 */
export function configureChannel(cb) {
  callbacks = cb;
}

/**
 * The wait before reconnection attempt `attempt` (1 for the first): 2 s doubling up to 30 s,
 * each spread by ±20 % so that many clients cut off together do not come back together.
 * @param {number} attempt @param {() => number} [random]
 */
export function reconnectDelay(attempt, random = Math.random) {
  const base = Math.min(RECONNECT_MAX_MS, RECONNECT_MS * 2 ** Math.max(0, attempt - 1));
  return Math.round(Math.min(RECONNECT_MAX_MS, base * (0.8 + 0.4 * random())));
}

/** Whether the channel is offline and why, for the banner and the composer. */
export function channelStatus() {
  return /** @type {ChannelStatus} */ ({ offline: offline.active, reason: offline.reason });
}

/** Called whenever the channel goes offline, comes back, or the reason changes. @param {(status: ChannelStatus) => void} fn */
export function onChannelStatus(fn) {
  statusListeners.add(fn);
  return () => statusListeners.delete(fn);
}

function statusChanged() {
  const status = channelStatus();
  for (const fn of [...statusListeners]) {
    try {
      fn(status);
    } catch (err) {
      console.warn('[channel] status listener failed', err);
    }
  }
}

/** @param {boolean} active @param {string} [reason] */
function setOffline(active, reason = '') {
  if (offline.active === active && offline.reason === reason) return;
  offline.active = active;
  offline.reason = reason;
  if (!active) offline.attempts = 0;
  statusChanged();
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

function stopTimers() {
  if (pingTimer) clearInterval(pingTimer);
  pingTimer = null;
  if (reconnectTimer) clearTimeout(reconnectTimer);
  reconnectTimer = null;
  if (openTimer) clearTimeout(openTimer);
  openTimer = null;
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
  stopTimers();
  if (!resumed) frameOwed = true;
  const gen = ++generation;
  const url = `${workerOrigin()}/ws/v2?token=${encodeURIComponent(token)}`;
  /** @type {WebSocket} */
  let ws;
  try {
    ws = new WebSocket(url);
  } catch {
    socket = null;
    lost(gen, LOST);
    return;
  }
  socket = ws;
  let opened = false;
  /** Keep-alive rounds since the socket last received anything. */
  let silentRounds = 0;
  /** Gives the socket up without waiting for its close: a dead peer never answers the close. */
  const giveUp = () => {
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    try {
      ws.close();
    } catch {
      /* a socket in any state may be let go */
    }
    if (gen !== generation || socket !== ws) return;
    stopTimers();
    socket = null;
    lost(gen, LOST);
  };
  // A worker that takes the connection but never finishes the handshake.
  openTimer = setTimeout(() => {
    openTimer = null;
    if (gen === generation && !opened) giveUp();
  }, OPEN_TIMEOUT_MS);

  ws.onopen = () => {
    if (gen !== generation) return;
    opened = true;
    stopTimers();
    pingTimer = setInterval(() => {
      if (ws.readyState !== 1) return;
      // The round before this one asked for an answer; none came.
      if (silentRounds >= MISSED_ANSWERS) {
        giveUp();
        return;
      }
      silentRounds += 1;
      try {
        ws.send('{"type":"ping"}');
      } catch {
        giveUp();
      }
    }, keepAlive.pingMs);
    sendFrame({ type: 'register', role: 'mobile' });
    sendFrame({ type: 'convo_list' });
    setOffline(false);
    if (frameOwed) {
      frameOwed = false;
      callbacks.onFirstOpen();
    }
    for (const fn of [...openListeners]) {
      try {
        fn(resumed);
      } catch (err) {
        console.warn('[channel] open listener failed', err);
      }
    }
  };
  ws.onmessage = (ev) => {
    if (gen !== generation) return;
    silentRounds = 0;
    dispatch(ev);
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
    stopTimers();
    socket = null;
    lost(gen, LOST);
  };
}

/**
 * The socket of generation `gen` closed or could not be made. Signed in, the page goes (or stays)
 * offline and tries again later; the frame and the open conversation stay. Signed out, nothing.
 * @param {number} gen @param {string} reason
 */
function lost(gen, reason) {
  if (gen !== generation || !getJwt() || !getOrgId()) return;
  if (frameOwed) {
    // A sign-in or switch whose channel never opened: the user is signed in all the same.
    frameOwed = false;
    callbacks.onFirstOpen();
  }
  setOffline(true, reason);
  scheduleReconnect(gen);
}

/** @param {number} gen */
function scheduleReconnect(gen) {
  if (reconnectTimer) clearTimeout(reconnectTimer);
  offline.attempts += 1;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    attemptReconnect(gen);
  }, reconnectDelay(offline.attempts));
}

/**
 * One reconnection attempt: a fresh worker token, then a new socket. A session the service
 * rejects ends at the login screen; any other failure waits for the next attempt.
 * @param {number} gen
 */
async function attemptReconnect(gen) {
  if (gen !== generation || offline.fetching || socket) return;
  const jwt = getJwt();
  const orgId = getOrgId();
  if (!jwt || !orgId) return;
  offline.fetching = true;
  let fresh;
  try {
    fresh = await invoke('get_worker_token', { jwt, orgId });
  } catch (err) {
    offline.fetching = false;
    // A switch or sign-out while the token was awaited owns the channel now.
    if (gen !== generation || getJwt() !== jwt || getOrgId() !== orgId) return;
    if (isSessionRejected(err)) {
      callbacks.onRejected(err);
      return;
    }
    setOffline(true, String(err));
    scheduleReconnect(gen);
    return;
  }
  offline.fetching = false;
  if (gen !== generation || getJwt() !== jwt || getOrgId() !== orgId) return;
  if (typeof fresh !== 'string' || !fresh) {
    setOffline(true, 'request_failed');
    scheduleReconnect(gen);
    return;
  }
  connect(fresh, true);
}

/**
 * Starts offline: the worker token for a restore or switch could not be had for a reason other
 * than a rejected session. The frame is drawn (when `drawFrame`) and the channel is tried again
 * with the usual back-off.
 * @param {unknown} failure the failure text @param {boolean} drawFrame
 */
export function startOffline(failure, drawFrame) {
  stopTimers();
  const gen = ++generation;
  socket = null;
  frameOwed = drawFrame;
  lost(gen, String(failure));
}

/** Tries to reconnect at once (the banner's button, the window's focus, the network coming back). */
export function reconnectNow() {
  if (!offline.active || socket || offline.fetching) return;
  if (reconnectTimer) clearTimeout(reconnectTimer);
  reconnectTimer = null;
  attemptReconnect(generation);
}

if (typeof window !== 'undefined') {
  window.addEventListener('focus', reconnectNow);
  window.addEventListener('online', reconnectNow);
}

/**
 * Detaches the socket's handlers (so its closing triggers nothing), stops the keep-alive and any
 * pending reconnection, and closes it. Used before a workspace switch and at sign-out.
 */
export function detachChannel() {
  generation++;
  stopTimers();
  frameOwed = false;
  offline.fetching = false;
  setOffline(false);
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

// Pure rules of the direct-message screen, the voice player and the file viewer: reading the
// service's threads and messages, names, times, runs, read counts, the merge of an incremental
// load, waveform bars, clocks and seeking, download names, avatar tokens and the viewer's kinds.
// No DOM here; tested in Node.

import { avatarInitial } from '../core/avatar.js';

/** @param {unknown} v a non-negative integer: non-numbers become 0, fractions are cut */
export function nonNegInt(v) {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.floor(n);
}

/** @param {unknown} v */
const str = (v) => (typeof v === 'string' ? v : '');

/**
 * @typedef {{id: string, kind: string, title: string, memberCount: number, unread: number,
 *   peerUid: string, peerName: string, peerEmail: string, peerAvatarUrl: string, avatarUrl: string,
 *   lastMsgPreview: string, lastMine: boolean, lastMsgAt: string}} Thread
 */

/**
 * The threads of a service answer: objects with a text id, counts read as non-negative integers.
 * @param {unknown} body @returns {Thread[]|null} null when the answer holds no list
 */
export function readThreads(body) {
  const list = body && typeof body === 'object' ? /** @type {any} */ (body).threads : undefined;
  if (!Array.isArray(list)) return null;
  return list.filter((t) => t && typeof t === 'object' && typeof t.id === 'string' && t.id).map(readThread);
}

/** @param {any} t @returns {Thread} */
export function readThread(t) {
  return {
    id: t.id,
    kind: t.kind === 'group' ? 'group' : str(t.kind) || 'direct',
    title: str(t.title),
    memberCount: nonNegInt(t.memberCount),
    unread: nonNegInt(t.unread),
    peerUid: str(t.peerUid),
    peerName: str(t.peerName),
    peerEmail: str(t.peerEmail),
    peerAvatarUrl: str(t.peerAvatarUrl),
    avatarUrl: str(t.avatarUrl),
    lastMsgPreview: str(t.lastMsgPreview),
    lastMine: t.lastMine === true,
    lastMsgAt: str(t.lastMsgAt),
  };
}

/** @param {Thread} t */
export const isGroup = (t) => t.kind === 'group';

/**
 * A thread's display name: a group's title, else the group fallback with its member count; a
 * direct thread's peer name, else e-mail, else identifier.
 * @param {Thread} t @param {(key: string, params?: object) => string} tr
 */
export function threadName(t, tr) {
  if (isGroup(t)) return t.title || tr('dmGroupFallback', { n: t.memberCount });
  return t.peerName || t.peerEmail || t.peerUid;
}

/** The first letter of a name in upper case, "?" when empty or not drawable (`avatarInitial`). @param {string} name */
export function initialOf(name) {
  return avatarInitial(name);
}

/** The sum of the threads' unread counts. @param {Thread[]} threads */
export function unreadTotal(threads) {
  return threads.reduce((n, t) => n + t.unread, 0);
}

/** A badge's text: the number up to 99, "99+" above, '' at 0. @param {number} n */
export function badgeText(n) {
  if (!(n > 0)) return '';
  return n > 99 ? '99+' : String(Math.floor(n));
}

/**
 * A timestamp text as an instant: ISO texts as they are; a text without "T" is a date and a time
 * separated by a space, in UTC. NaN when unreadable.
 * @param {unknown} at @returns {number}
 */
export function parseAt(at) {
  if (typeof at !== 'string' || !at.trim()) return NaN;
  const s = at.trim();
  if (s.includes('T')) return Date.parse(s);
  return Date.parse(`${s.replace(' ', 'T')}Z`);
}

/**
 * The shown time: today's instants as hour and minute (24-hour, two digits each), other days as
 * month and day; both in the system locale. '' when unreadable.
 * @param {unknown} at @param {Date} [now] @param {string} [locale]
 */
export function formatTime(at, now = new Date(), locale = undefined) {
  const ms = parseAt(at);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  const sameDay = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  try {
    if (sameDay) return d.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    return d.toLocaleDateString(locale, { month: 'numeric', day: 'numeric' });
  } catch {
    return '';
  }
}

/**
 * @typedef {{id: string, mine: boolean, body: string, at: string, kind: string,
 *   card: {title: string}|null, att: {name: string, size: number, durationMs: number, peaks: unknown}|null,
 *   senderUid: string, senderEmail: string, senderName: string, senderAvatarUrl: string}} Message
 */

/** @param {any} m @returns {Message} */
export function readMessage(m) {
  const att = m.att && typeof m.att === 'object' ? m.att : null;
  const card = m.card && typeof m.card === 'object' ? m.card : null;
  return {
    id: m.id,
    mine: m.mine === true,
    body: str(m.body),
    at: str(m.at),
    kind: str(m.kind) || 'text',
    card: card ? { title: str(card.title) } : null,
    att: att ? { name: str(att.name), size: nonNegInt(att.size), durationMs: nonNegInt(att.durationMs), peaks: att.peaks } : null,
    senderUid: str(m.senderUid),
    senderEmail: str(m.senderEmail),
    senderName: str(m.senderName),
    senderAvatarUrl: str(m.senderAvatarUrl),
  };
}

/**
 * The messages and read markers of a service answer; null when the answer holds no list.
 * @param {unknown} body @returns {{messages: Message[], reads: Array<{at: string}>}|null}
 */
export function readMessages(body) {
  const b = body && typeof body === 'object' ? /** @type {any} */ (body) : null;
  if (!b || !Array.isArray(b.messages)) return null;
  const messages = b.messages.filter((m) => m && typeof m === 'object' && typeof m.id === 'string' && m.id).map(readMessage);
  const reads = Array.isArray(b.reads) ? b.reads.filter((r) => r && typeof r === 'object').map((r) => ({ at: str(r.at) })) : [];
  return { messages, reads };
}

/** Whether a message was added here and not yet confirmed. @param {{id: string}} m */
export const isLocal = (m) => m.id.startsWith('tmp-');

/** The key that groups a sender's messages into runs. @param {Message} m */
export function senderKey(m) {
  return m.senderUid || m.senderEmail || m.senderName || m.id;
}

/**
 * For each message, whether it starts a run (same side and same sender as the one before
 * continue a run).
 * @param {Message[]} list @returns {boolean[]}
 */
export function runStarts(list) {
  return list.map((m, i) => {
    if (i === 0) return true;
    const p = list[i - 1];
    return p.mine !== m.mine || senderKey(p) !== senderKey(m);
  });
}

/**
 * How many members have not read a message: read markers without a time or older than it.
 * @param {Array<{at: string}>} reads @param {string} at
 */
export function unreadBy(reads, at) {
  const t = parseAt(at);
  return reads.filter((r) => {
    const rt = parseAt(r.at);
    if (!Number.isFinite(rt)) return true;
    return Number.isFinite(t) && rt < t;
  }).length;
}

/** Whether two read-marker lists are the same. @param {Array<{at: string}>} a @param {Array<{at: string}>} b */
export function sameReads(a, b) {
  return a.length === b.length && a.every((r, i) => r.at === b[i].at);
}

/**
 * Merges an incremental answer into the shown list. Without a previous cursor the answer
 * replaces the list; otherwise the messages not already present (by id) are appended.
 * @param {Message[]} current @param {Message[]} incoming @param {boolean} hadCursor
 * @returns {{messages: Message[], cursor: string|null}} cursor: the last incoming `at`, or null when none came
 */
export function mergeMessages(current, incoming, hadCursor) {
  if (incoming.length === 0) return { messages: current, cursor: null };
  const cursor = incoming[incoming.length - 1].at;
  if (!hadCursor) return { messages: incoming.slice(), cursor };
  const have = new Set(current.map((m) => m.id));
  return { messages: current.concat(incoming.filter((m) => !have.has(m.id))), cursor };
}

/**
 * What a confirmed send does to the list: the local message takes the service's id and time,
 * or is dropped when a poll already brought that id.
 * @param {Message[]} list @param {string} localId @param {string} id @param {string} at
 */
export function confirmSent(list, localId, id, at) {
  if (list.some((m) => m.id === id)) return list.filter((m) => m.id !== localId);
  return list.map((m) => (m.id === localId ? { ...m, id, at: at || m.at } : m));
}

// ---- voice notes ------------------------------------------------------------------------------

/**
 * Waveform peaks as given: a list of 1 to 128 numbers (numeric texts allowed), each clamped to
 * 0..1, with at least one above 0; otherwise null (a plain progress bar).
 * @param {unknown} peaks @returns {number[]|null}
 */
export function acceptPeaks(peaks) {
  if (!Array.isArray(peaks) || peaks.length < 1 || peaks.length > 128) return null;
  const out = [];
  for (const p of peaks) {
    let n;
    if (typeof p === 'number') n = p;
    else if (typeof p === 'string' && p.trim() !== '') n = Number(p);
    else return null;
    if (!Number.isFinite(n)) return null;
    out.push(Math.min(1, Math.max(0, n)));
  }
  return out.some((v) => v > 0) ? out : null;
}

/**
 * The number of bars: 64 at most; with a known track width w at most floor((w + 1) / 3) and at
 * least 8.
 * @param {number} [width]
 */
export function barCount(width) {
  if (!(width > 0)) return 64;
  return Math.max(8, Math.min(64, Math.floor((width + 1) / 3)));
}

/**
 * Each bar is the maximum of its share of the peaks.
 * @param {number[]} peaks @param {number} bars @returns {number[]}
 */
export function barValues(peaks, bars) {
  const n = peaks.length;
  const out = [];
  for (let t = 0; t < bars; t++) {
    const from = Math.floor((t * n) / bars);
    const to = Math.max(from + 1, Math.floor(((t + 1) * n) / bars));
    let v = 0;
    for (let i = from; i < to && i < n; i++) v = Math.max(v, peaks[i]);
    out.push(v);
  }
  return out;
}

/** A bar's height in percent: 14 % plus 86 % of its value. @param {number} v */
export const barHeight = (v) => 14 + 86 * v;

/** How many bars are lit at a position ratio. @param {number} ratio @param {number} bars */
export function litBars(ratio, bars) {
  const r = Number.isFinite(ratio) ? Math.min(1, Math.max(0, ratio)) : 0;
  return Math.ceil(r * bars);
}

/** Seconds as minutes (unpadded), a colon and two-digit seconds. @param {number} sec */
export function clockText(sec) {
  const s = Number.isFinite(sec) && sec > 0 ? Math.floor(sec) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The player's clock: position and duration joined by " / ". @param {number} pos @param {number} dur */
export function clockLine(pos, dur) {
  return `${clockText(pos)} / ${clockText(dur)}`;
}

/** A seek target: never before 0, never closer than 0.05 s to the end. @param {number} sec @param {number} dur */
export function clampSeek(sec, dur) {
  if (!(dur > 0)) return Math.max(0, Number.isFinite(sec) ? sec : 0);
  return Math.min(Math.max(0, sec), Math.max(0, dur - 0.05));
}

/**
 * What a key on the track does: a seek target in seconds, 'toggle', or null.
 * @param {string} key @param {number} pos @param {number} dur
 */
export function trackKey(key, pos, dur) {
  switch (key) {
    case 'ArrowRight':
      return clampSeek(pos + 5, dur);
    case 'ArrowLeft':
      return clampSeek(pos - 5, dur);
    case 'Home':
      return 0;
    case 'End':
      return clampSeek(dur, dur);
    case ' ':
    case 'Enter':
      return 'toggle';
    default:
      return null;
  }
}

/**
 * The name a voice note is saved under: control characters removed, the nine reserved
 * characters replaced by "_", leading dots (and white space among them) removed, trimmed, cut to 120 characters and trimmed
 * again, or "voice.m4a".
 * @param {unknown} name
 */
export function downloadName(name) {
  let s = [...str(name)]
    .filter((c) => {
      const cp = /** @type {number} */ (c.codePointAt(0));
      return !(cp <= 0x1f || cp === 0x7f);
    })
    .map((c) => ('\\/:*?"<>|'.includes(c) ? '_' : c))
    .join('');
  // Full stops and white space are stripped together, as the native save does, so that no name
  // (". .m4a" included) becomes a hidden file.
  s = s.replace(/^[.\s]+/, '').trim();
  s = [...s].slice(0, 120).join('').trim();
  return s || 'voice.m4a';
}

/** The scheme URL of a message's media. @param {string} msgId */
export function mediaSchemeUrl(msgId) {
  return `dmmedia://localhost/${encodeURIComponent(msgId)}`;
}

// ---- avatars and images -----------------------------------------------------------------------

/**
 * The image token and the service path of a thread's avatar, or null for a placeholder.
 * @param {Thread} t @returns {{token: string, path: string}|null}
 */
export function threadAvatarSource(t) {
  if (isGroup(t)) {
    return t.avatarUrl ? { token: `g:${t.id}:${t.avatarUrl}`, path: `/api/dm/threads/image?thread=${encodeURIComponent(t.id)}` } : null;
  }
  return t.peerAvatarUrl ? directoryAvatar(t.peerAvatarUrl) : null;
}

/** @param {string} ref a member's avatar reference */
export function directoryAvatar(ref) {
  return { token: `d:${ref}`, path: `/api/org/directory/avatar?key=${encodeURIComponent(ref)}` };
}

/** @param {string} msgId */
export function messageImageSource(msgId) {
  return { token: `att:${msgId}`, path: `/api/dm/messages/image?msg=${encodeURIComponent(msgId)}` };
}

// ---- sizes and the file viewer ----------------------------------------------------------------

/** A size as KB below 1024 KB, else MB; one decimal below 10, otherwise rounded. @param {number} bytes */
export function formatSize(bytes) {
  if (!(bytes > 0)) return '';
  const kb = bytes / 1024;
  const [v, unit] = kb < 1024 ? [kb, 'KB'] : [kb / 1024, 'MB'];
  return `${v < 10 ? v.toFixed(1) : String(Math.round(v))} ${unit}`;
}

/** The extension of a file name in lower case, '' when none. @param {string} name */
export function extensionOf(name) {
  const m = /\.([^./\\]+)$/.exec(str(name));
  return m ? m[1].toLowerCase() : '';
}

const IMAGE_EXT = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'avif', 'svg']);
const TEXT_EXT = new Set(['txt', 'csv', 'tsv', 'md', 'markdown', 'log', 'json']);

/**
 * The viewer's kind of a file.
 * @param {string} mediaType @param {string} name @returns {'image'|'pdf'|'text'|'other'}
 */
export function viewerKind(mediaType, name) {
  const type = str(mediaType).toLowerCase();
  const ext = extensionOf(name);
  if (type.startsWith('image/') || IMAGE_EXT.has(ext)) return 'image';
  if (type === 'application/pdf' || ext === 'pdf') return 'pdf';
  if (type.startsWith('text/') || TEXT_EXT.has(ext)) return 'text';
  return 'other';
}

/** The information card's meta line. @param {string} mediaType @param {string} name @param {number} size */
export function viewerMeta(mediaType, name, size) {
  const type = str(mediaType) || extensionOf(name).toUpperCase() || '-';
  const s = formatSize(size);
  return s ? `${type} · ${s}` : type;
}

/** Report reasons, in the order shown. */
export const REPORT_REASONS = /** @type {const} */ ([
  ['spam', 'dmReasonSpam'],
  ['harassment', 'dmReasonHarassment'],
  ['sexual', 'dmReasonSexual'],
  ['scam', 'dmReasonScam'],
  ['other', 'dmReasonOther'],
]);

/**
 * A group name to send after an inline rename: trimmed, cut to 60, non-empty and changed; else null.
 * @param {string} input @param {string} current
 */
export function renamedTitle(input, current) {
  const s = [...str(input).trim()].slice(0, 60).join('').trim();
  return s && s !== current ? s : null;
}

/**
 * Directory entries matching a search (case-insensitive on name or e-mail), the viewer excluded.
 * @param {Array<{userId: string, name: string, email: string}>} entries @param {string} query
 */
export function searchDirectory(entries, query) {
  const q = str(query).trim().toLowerCase();
  if (!q) return entries;
  return entries.filter((e) => e.name.toLowerCase().includes(q) || e.email.toLowerCase().includes(q));
}

/**
 * The member directory of a service answer, without the viewer.
 * @param {unknown} body @returns {Array<{userId: string, name: string, email: string}>|null}
 */
export function readDirectory(body) {
  const b = body && typeof body === 'object' ? /** @type {any} */ (body) : null;
  if (!b || !Array.isArray(b.entries)) return null;
  const viewer = str(b.viewerUserId);
  return b.entries
    .filter((e) => e && typeof e === 'object' && typeof e.userId === 'string' && e.userId && e.userId !== viewer)
    .map((e) => ({ userId: e.userId, name: str(e.name), email: str(e.email) }));
}

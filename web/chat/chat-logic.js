// Agent-chat rules without the page: message identifiers, which frames belong to whom,
// chunk normalisation, the conversation list and its sections, history entries, the reveal
// pace and what a desktop notice says.

export const NEW_CONVERSATION_MS = 60000;
export const HISTORY_KEPT = 40;
export const REVEAL_FRAMES = 90;
export const NOTICE_CHARS = 140;
export const SCROLL_SLACK_PX = 40;

/** @param {unknown} v */
const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');

/**
 * Identifier of an outgoing chat message: "c-", the time in base 36 and four random base-36 characters.
 * @param {number} [now] @param {() => number} [random]
 */
export function messageId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return 'c-' + now.toString(36) + tail;
}

/** The uid a frame names: the first non-empty of uid, askerUid, ownerUid, userId. */
export function frameUid(frame) {
  for (const k of ['uid', 'askerUid', 'ownerUid', 'userId']) {
    const v = trimmed(frame?.[k]);
    if (v) return v;
  }
  return '';
}

/** Whether a frame names someone other than the signed-in user (whose uid may be unknown). */
export function namesAnotherUser(frame, signedInUid) {
  const uid = frameUid(frame);
  return uid !== '' && (!signedInUid || uid !== signedInUid);
}

/** Whether a frame is for the open conversation of the signed-in user. */
export function belongsToOpen(frame, signedInUid, currentConversation) {
  if (namesAnotherUser(frame, signedInUid)) return false;
  const cid = trimmed(frame?.conversationId);
  return cid !== '' && !!currentConversation && cid === currentConversation;
}

/** Whether a `convo_created` frame becomes the current conversation. */
export function adoptsCreated(frame, signedInUid, deadline, now = Date.now()) {
  const id = trimmed(frame?.id);
  return id !== '' && !id.startsWith('nc_') && !namesAnotherUser(frame, signedInUid) && now < deadline;
}

/**
 * A `chat_chunk` frame in its checked form, or null when malformed.
 * @returns {null | { conversationId: string, streamId: string, delta: string, done: boolean, from?: string, uid?: string, userId?: string }}
 */
export function normaliseChunk(frame) {
  if (!frame || typeof frame.conversationId !== 'string') return null;
  for (const k of ['streamId', 'delta']) if (frame[k] !== undefined && typeof frame[k] !== 'string') return null;
  if (frame.done !== undefined && typeof frame.done !== 'boolean') return null;
  /** @type {any} */
  const out = {
    conversationId: frame.conversationId,
    streamId: frame.streamId ?? '',
    delta: frame.delta ?? '',
    done: frame.done === true,
  };
  for (const k of ['from', 'uid', 'userId']) if (typeof frame[k] === 'string') out[k] = frame[k];
  return out;
}

/** Sender label shown above a bot message, or '' for none. */
export function senderLabel(from) {
  const f = typeof from === 'string' ? from.trim() : '';
  return f && f !== 'TESSEL' ? f : '';
}

/**
 * A `convo_list` frame's list, or null when any entry is malformed.
 * @returns {null | { id: string, title: string }[]}
 */
export function parseConvoList(frame) {
  const list = frame?.conversations;
  if (!Array.isArray(list)) return null;
  const out = [];
  for (const c of list) {
    if (!c || typeof c !== 'object' || typeof c.id !== 'string' || typeof c.title !== 'string') return null;
    out.push({ id: c.id, title: c.title });
  }
  return out;
}

/** The list restored from the cache: entries with a string id; missing titles become empty. */
export function restoreConvoList(cached) {
  if (!Array.isArray(cached)) return null;
  return cached
    .filter((c) => c && typeof c === 'object' && typeof c.id === 'string')
    .map((c) => ({ id: c.id, title: typeof c.title === 'string' ? c.title : '' }));
}

export const isReport = (id) => String(id).startsWith('nc_');

/**
 * How the sidebar shows the list: flat when there is no report, else the report and chat
 * sections (each only when it has rows), in the service's order.
 * @param {{ id: string, title: string }[]} list
 * @returns {{ key: '' | 'reports' | 'chats', rows: { id: string, title: string }[] }[]}
 */
export function listSections(list) {
  const reports = list.filter((c) => isReport(c.id));
  if (reports.length === 0) return list.length ? [{ key: '', rows: list }] : [];
  const chats = list.filter((c) => !isReport(c.id));
  const out = [{ key: 'reports', rows: reports }];
  if (chats.length) out.push({ key: 'chats', rows: chats });
  return /** @type {any} */ (out);
}

/**
 * History entries from a `convo_history` frame's messages.
 * @returns {{ role: 'user' | 'bot', text: string, fromLabel?: string }[]}
 */
export function historyEntries(messages) {
  if (!Array.isArray(messages)) return [];
  return messages.map((m) => {
    /** @type {any} */
    const e = { role: m && m.role === 'user' ? 'user' : 'bot', text: m && typeof m.text === 'string' ? m.text : '' };
    if (m && typeof m.fromLabel === 'string' && m.fromLabel !== '') e.fromLabel = m.fromLabel;
    return e;
  });
}

/** Characters a reveal adds per frame. */
export function revealStep(length) {
  return Math.max(2, Math.ceil(length / REVEAL_FRAMES));
}

/** Whether a list scrolled like this is close enough to the bottom to follow new text. */
export function nearBottom(scrollTop, clientHeight, scrollHeight) {
  return scrollHeight - (scrollTop + clientHeight) <= SCROLL_SLACK_PX;
}

/**
 * What a desktop notice for a frame says, or null when it raises none.
 * @returns {null | { body: string, tag: string }}
 */
export function noticeFor(frame, signedInUid, currentConversation) {
  if (!frame || !['chat', 'result', 'task_result'].includes(frame.type)) return null;
  if (namesAnotherUser(frame, signedInUid)) return null;
  const r = frame.result && typeof frame.result === 'object' ? frame.result : {};
  const text = typeof frame.text === 'string' ? frame.text : typeof r.text === 'string' ? r.text : typeof r.message === 'string' ? r.message : '';
  const conversation = trimmed(frame.conversationId) || currentConversation || '';
  if (!text || !conversation) return null;
  return { body: text.slice(0, NOTICE_CHARS), tag: conversation };
}

/** The text a `result` frame reveals: the first present of result.text, result.message, error. */
export function resultText(frame) {
  const r = frame.result && typeof frame.result === 'object' ? frame.result : {};
  for (const v of [r.text, r.message, frame.error]) {
    if (v !== undefined && v !== null) return typeof v === 'string' ? v : String(v);
  }
  return '';
}

// Rules of the notifications and approvals, without the DOM: event lists as the service sends
// them, the badge, the panel's order and lines, time texts, pending approvals and the hiding of
// decided ones, and the decision frame.

/** How long a decided approval stays hidden from incoming pending lists. */
export const DECIDED_HIDE_MS = 60000;

/**
 * @typedef {{id: string, type?: string, title?: string, body?: string, createdAt?: string|number,
 *            read?: boolean, actionUrl?: string}} NotifEvent
 * @typedef {{id: string, summary?: string, dept?: string, createdAt?: string|number}} Approval
 * @typedef {{key: string, kind: 'approval', item: Approval} | {key: string, kind: 'event', item: NotifEvent}} Entry
 * @typedef {(key: string, params?: Record<string, string|number>) => string} Lookup
 */

const TYPE_LABELS = Object.freeze({ payment: 'eventPayment', approval: 'eventApproval', invite: 'eventInvite' });

/** The text key of an event type's label; any unknown type is a notice. @param {unknown} type */
export function typeLabelKey(type) {
  return typeof type === 'string' && Object.hasOwn(TYPE_LABELS, type) ? TYPE_LABELS[/** @type {keyof TYPE_LABELS} */ (type)] : 'eventSystem';
}

/** @param {unknown} v */
const text = (v) => (typeof v === 'string' ? v : '');

/** @param {unknown} v @returns {v is Record<string, any>} */
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/**
 * The event list of a service answer ({events: [...]}), or null when the answer has none. Entries
 * that are not objects or carry no id (text or number) are left out; ids become texts.
 * @param {unknown} body @returns {NotifEvent[]|null}
 */
export function eventList(body) {
  if (!isObject(body) || !Array.isArray(body.events)) return null;
  const out = [];
  for (const e of body.events) {
    if (!isObject(e)) continue;
    const id = typeof e.id === 'string' ? e.id : typeof e.id === 'number' && Number.isFinite(e.id) ? String(e.id) : '';
    if (!id) continue;
    out.push({ ...e, id });
  }
  return out;
}

/** @param {NotifEvent} e */
export function isUnread(e) {
  return e.read !== true;
}

/** Pending approvals plus unread events. @param {Approval[]} pending @param {NotifEvent[]} events */
export function badgeCount(pending, events) {
  return pending.length + events.filter(isUnread).length;
}

/** The badge's text: the count, or "9+" above 9 (the badge is hidden at 0). @param {number} n */
export function badgeText(n) {
  return n > 9 ? '9+' : String(n);
}

/** @param {unknown} v @returns {number} ms since epoch, or NaN */
function timeOf(v) {
  if (typeof v !== 'string' && typeof v !== 'number') return NaN;
  if (v === '') return NaN;
  return new Date(v).getTime();
}

/**
 * An item's time: empty when missing or not a date; "HH:MM" (24-hour, local) on today's local
 * date; otherwise "month/day" without leading zeros.
 * @param {unknown} createdAt @param {Date} [now]
 */
export function timeText(createdAt, now = new Date()) {
  const ms = timeOf(createdAt);
  if (Number.isNaN(ms)) return '';
  const d = new Date(ms);
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  if (today) return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  return `${d.getMonth() + 1}/${d.getDate()}`;
}

/**
 * The panel's list: pending approvals first, in the order received, then the events newest first
 * (events without a valid time last, in their order).
 * @param {Approval[]} pending @param {NotifEvent[]} events @returns {Entry[]}
 */
export function panelEntries(pending, events) {
  const byTime = events
    .map((item, i) => ({ item, i, ms: timeOf(item.createdAt) }))
    .sort((a, b) => {
      const an = Number.isNaN(a.ms);
      const bn = Number.isNaN(b.ms);
      if (an || bn) return an === bn ? a.i - b.i : an ? 1 : -1;
      return b.ms - a.ms || a.i - b.i;
    });
  return [
    ...pending.map((item) => /** @type {Entry} */ ({ key: `a-${item.id}`, kind: 'approval', item })),
    ...byTime.map(({ item }) => /** @type {Entry} */ ({ key: `e-${item.id}`, kind: 'event', item })),
  ];
}

/**
 * A row's two lines. An approval's title names its department; without one the summary is the
 * title and is not repeated below it.
 * @param {Entry} entry @param {Lookup} t @returns {{title: string, second: string}}
 */
export function rowLines(entry, t) {
  if (entry.kind === 'approval') {
    const dept = text(entry.item.dept);
    const summary = text(entry.item.summary);
    if (dept) return { title: `${t('eventApproval')} · ${dept}`, second: summary };
    return { title: summary, second: '' };
  }
  return { title: eventTitle(entry.item, t), second: text(entry.item.body) };
}

/** An event's title line: its type label and title (the label alone when it has no title). @param {NotifEvent} e @param {Lookup} t */
function eventTitle(e, t) {
  const title = text(e.title);
  return title ? `${t(typeLabelKey(e.type))} · ${title}` : t(typeLabelKey(e.type));
}

/**
 * The detail view's title, body and actions.
 * @param {Entry} entry @param {Lookup} t
 * @returns {{title: string, body: string, actions: Array<'reject'|'approve'|'open'>, url: string}}
 */
export function detailOf(entry, t) {
  if (entry.kind === 'approval') {
    const dept = text(entry.item.dept);
    const summary = text(entry.item.summary);
    return {
      title: dept ? `${t('eventApproval')} · ${dept}` : t('eventApproval'),
      body: summary.trim() ? summary : t('approvalDefaultSummary'),
      actions: ['reject', 'approve'],
      url: '',
    };
  }
  const url = text(entry.item.actionUrl);
  return {
    title: eventTitle(entry.item, t),
    body: text(entry.item.body),
    actions: url ? ['open'] : [],
    url,
  };
}

/** The service path that marks an event read. @param {string} id */
export function readPath(id) {
  return `/api/events/${encodeURIComponent(id)}/read`;
}

/**
 * Forgets the decided ids whose hiding time has passed.
 * @param {Map<string, number>} decided id → hide-until (ms) @param {number} now
 */
export function pruneDecided(decided, now) {
  for (const [id, until] of decided) if (until <= now) decided.delete(id);
}

/** Whether an id was decided and is still hidden. @param {Map<string, number>} decided @param {string} id @param {number} now */
export function isHidden(decided, id, now) {
  const until = decided.get(id);
  return until !== undefined && until > now;
}

/**
 * The pending list of an `approval_pending` frame's items: objects with a non-empty text `id` that
 * is not hidden by a decision, in the order received, each id once.
 * @param {unknown[]} items @param {Map<string, number>} decided @param {number} now @returns {Approval[]}
 */
export function acceptPending(items, decided, now) {
  pruneDecided(decided, now);
  const seen = new Set();
  const out = [];
  for (const a of items) {
    if (!isObject(a) || typeof a.id !== 'string' || a.id === '') continue;
    if (decided.has(a.id) || seen.has(a.id)) continue;
    seen.add(a.id);
    out.push(/** @type {Approval} */ ({ ...a }));
  }
  return out;
}

/**
 * The request an `approval_request` frame carries, or null when it names no approval.
 * @param {Record<string, any>} frame @returns {{id: string, summary: string}|null}
 */
export function approvalRequest(frame) {
  if (typeof frame.id !== 'string' || frame.id === '') return null;
  return { id: frame.id, summary: text(frame.summary).trim() };
}

/**
 * The frame that carries a decision back to the worker.
 * @param {string} id @param {boolean} approve @param {string} orgId
 */
export function decisionFrame(id, approve, orgId) {
  return { type: 'approval_decision', id, approve, approved: approve, orgId };
}

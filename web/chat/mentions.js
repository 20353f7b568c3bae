// Department mentions in the composer: which departments a member may address, the query
// being typed after "@", the suggestions, the department a message goes to, and the edits
// that insert or pre-fill a mention.

export const MAX_SUGGESTIONS = 8;
export const MAX_QUERY = 24;
const DETACHED = '__detached__';

/**
 * @typedef {{ id: string, name: string, parentId?: string | null }} Department
 */

/**
 * The departments a member sees: owners and admins all of them; anyone else their own
 * departments and everything below them (a department without a parent or under the detached
 * marker hangs under nothing).
 * @param {Department[]} departments
 * @param {string} role  the member's workspace role (any case)
 * @param {string[]} ownIds
 * @returns {Department[]} in list order
 */
export function visibleDepartments(departments, role, ownIds) {
  const r = String(role ?? '').toLowerCase();
  if (r === 'owner' || r === 'admin') return departments.slice();
  const children = new Map();
  for (const d of departments) {
    const p = d.parentId;
    if (typeof p !== 'string' || p === '' || p === DETACHED) continue;
    if (!children.has(p)) children.set(p, []);
    children.get(p).push(d.id);
  }
  const seen = new Set();
  const queue = ownIds.filter((id) => typeof id === 'string');
  while (queue.length) {
    const id = queue.pop();
    if (seen.has(id)) continue;
    seen.add(id);
    for (const c of children.get(id) ?? []) queue.push(c);
  }
  return departments.filter((d) => seen.has(d.id));
}

/**
 * The mention being typed at the caret.
 * @param {string} text
 * @param {number} caret
 * @returns {null | { start: number, query: string }} start is the index of the "@"
 */
export function mentionQuery(text, caret) {
  const before = String(text).slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before[at - 1])) return null;
  const query = before.slice(at + 1);
  if (query.includes('\n') || query.length > MAX_QUERY) return null;
  return { start: at, query };
}

/**
 * @param {string | null} query  null when no mention is being typed
 * @param {Department[]} visible
 * @returns {Department[]}
 */
export function suggestions(query, visible) {
  if (query == null || visible.length === 0) return [];
  if (/\s$/.test(query)) {
    const bare = query.trimEnd();
    if (visible.some((d) => d.name === bare)) return [];
  }
  const needle = query.trim().toLowerCase();
  const out = [];
  for (const d of visible) {
    if (typeof d.name !== 'string' || d.name === '') continue;
    if (needle && !d.name.toLowerCase().includes(needle)) continue;
    out.push(d);
    if (out.length === MAX_SUGGESTIONS) break;
  }
  return out;
}

/**
 * The department a message goes to: the visible one whose "@name" occurs earliest; at the
 * same position the longer name wins.
 * @param {string} text
 * @param {Department[]} visible
 * @returns {string} its id, or ''
 */
export function mentionedDepartment(text, visible) {
  let best = null;
  let bestAt = Infinity;
  for (const d of visible) {
    if (typeof d.name !== 'string' || d.name === '') continue;
    const at = String(text).indexOf('@' + d.name);
    if (at < 0) continue;
    if (at < bestAt || (at === bestAt && d.name.length > best.name.length)) {
      best = d;
      bestAt = at;
    }
  }
  return best ? best.id : '';
}

/**
 * Replaces the typed mention (from its "@" to the caret) with "@name ".
 * @returns {{ text: string, caret: number }}
 */
export function insertMention(text, caret, start, name) {
  const inserted = '@' + name + ' ';
  return { text: text.slice(0, start) + inserted + text.slice(caret), caret: start + inserted.length };
}

/**
 * The text after the talk-to-department action: "@name " in front unless already mentioned.
 * @param {string} text
 * @param {string} name
 */
export function prefillText(text, name) {
  return String(text).includes('@' + name) ? String(text) : '@' + name + ' ' + String(text);
}

/** The highlighted row after an arrow key, wrapping around. */
export function moveHighlight(index, count, delta) {
  if (count <= 0) return 0;
  const i = index >= 0 && index < count ? index : 0;
  return (i + delta + count) % count;
}

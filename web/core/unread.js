// The unread total the desktop shows (tray, launcher badge): the sum of parts that features
// report — direct messages, the bell's notices and approvals, and agent replies that arrived
// while the window was away. Listeners hear the total whenever it changes.

/** @type {Map<string, number>} */
const parts = new Map();
/** @type {Array<(total: number) => void>} */
const listeners = [];
let last = 0;

export function unreadTotal() {
  let sum = 0;
  for (const n of parts.values()) sum += n;
  return sum;
}

function changed() {
  const total = unreadTotal();
  if (total === last) return;
  last = total;
  for (const fn of [...listeners]) fn(total);
}

/** Sets one part's count (not a number or below 0: none). @param {string} name @param {number} n */
export function setUnreadPart(name, n) {
  const v = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  if ((parts.get(name) ?? 0) === v) return;
  if (v === 0) parts.delete(name);
  else parts.set(name, v);
  changed();
}

/** @param {(total: number) => void} fn @returns {() => void} unregister */
export function onUnreadTotal(fn) {
  listeners.push(fn);
  return () => {
    const i = listeners.indexOf(fn);
    if (i >= 0) listeners.splice(i, 1);
  };
}

let awayHooked = false;

/**
 * Counts one more in a part that stands for what arrived while the window was away; the part
 * clears when the window has the focus again. @param {string} name
 */
export function countWhileAway(name) {
  if (!awayHooked && typeof window !== 'undefined') {
    awayHooked = true;
    window.addEventListener('focus', () => {
      for (const key of [...parts.keys()]) if (key.startsWith('away:')) setUnreadPart(key, 0);
    });
  }
  const key = `away:${name}`;
  setUnreadPart(key, (parts.get(key) ?? 0) + 1);
}

/** Forgets every part (sign-out, workspace switch). */
export function resetUnread() {
  parts.clear();
  changed();
}

// Read state of the direct-message screen. A thread on screen is read: the service marks its
// messages read when they are fetched, so the page shows it read at once (its row's badge and
// the sidebar total drop when it opens) and keeps it so in every thread list that arrives while
// it is open, even one the service answered before it saw the fetch.

import { unreadTotal } from './dm-logic.js';

/** @typedef {import('./dm-logic.js').Thread} Thread */

/**
 * The threads with the open one read; the same list when nothing changes.
 * @param {Thread[]} threads @param {string|null} openId
 */
export function withOpenRead(threads, openId) {
  if (!openId || !threads.some((th) => th.id === openId && th.unread > 0)) return threads;
  return threads.map((th) => (th.id === openId ? { ...th, unread: 0 } : th));
}

/** The unread total once the open thread counts as read. @param {Thread[]} threads @param {string|null} openId */
export function unreadAfterOpen(threads, openId) {
  return unreadTotal(withOpenRead(threads, openId));
}

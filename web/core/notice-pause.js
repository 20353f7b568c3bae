// The pause of desktop notices as the page sees it. The shell keeps the one pause (its tray menu
// and the settings page change the same one, and it outlives a restart); the page asks for it at
// start, hears every change the shell makes (`tessel-notices-pause`), and asks again right
// before it would raise a notice. Where there is no shell (a browser) nothing is ever paused.

import { invoke } from './bridge.js';
import { pausedAt, readNoticePause } from './settings-logic.js';

/** @type {import('./settings-logic.js').NoticePause} */
let pause = readNoticePause(null);
/** @type {Set<() => void>} */
const listeners = new Set();
/** Bumped by every answer taken, so an older answer that arrives late is dropped. */
let asked = 0;

/** The pause as last heard. */
export function noticePause() {
  return { ...pause };
}

/** Called whenever the pause heard changes. @param {() => void} fn */
export function onNoticePause(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** @param {unknown} answer */
function take(answer) {
  const next = readNoticePause(answer);
  if (next.paused === pause.paused && next.kind === pause.kind && next.until === pause.until) return;
  pause = next;
  for (const fn of [...listeners]) fn();
}

/** Asks the shell for the pause in force; failures keep what was heard. */
export async function refreshNoticePause() {
  const mine = ++asked;
  try {
    const answer = await invoke('notices_pause');
    if (mine === asked) take(answer);
  } catch {
    /* no shell: nothing is paused */
  }
}

/**
 * Pauses ("hour", "morning", "manual") or resumes ("resume"); rejects with the shell's failure,
 * and then keeps what was heard.
 * @param {'hour'|'morning'|'manual'|'resume'} choice
 */
export async function chooseNoticePause(choice) {
  const mine = ++asked;
  const answer = await invoke('notices_pause_set', { choice });
  if (mine === asked) take(answer);
}

/** Whether notices are paused now: the shell's word, its end read from the wall clock here too. */
export async function noticesPaused() {
  await refreshNoticePause();
  return pausedAt(pause, Date.now());
}

let installed = false;

export function installNoticePause() {
  if (installed) return;
  installed = true;
  window.addEventListener('tessel-notices-pause', (e) => {
    ++asked;  // the shell's own word is newer than any answer still on its way
    take(/** @type {CustomEvent} */ (e).detail);
  });
  refreshNoticePause();
}

/** Forgets what was heard (tests). */
export function resetNoticePause() {
  asked++;
  pause = readNoticePause(null);
}

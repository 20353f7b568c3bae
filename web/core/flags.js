// The user's agent switches as the page keeps them (fz_set_autonomous, fz_set_autoApprove).

import { KEYS, readKey, writeKey } from './storage.js';

/** Stores the booleans an account answer's `settings` carries. @param {any} settings */
export function applyAccountSettings(settings) {
  if (!settings || typeof settings !== 'object') return;
  if (typeof settings.autonomous === 'boolean') writeKey(KEYS.autonomous, settings.autonomous ? '1' : '0');
  if (typeof settings.autoApprove === 'boolean') writeKey(KEYS.autoApprove, settings.autoApprove ? '1' : '0');
}

/** Autonomous work: on unless stored otherwise. */
export function isAutonomous() {
  const v = readKey(KEYS.autonomous);
  return v === null ? true : v === '1';
}

/** Automatic approval: off unless stored "1". */
export function isAutoApprove() {
  return readKey(KEYS.autoApprove) === '1';
}

// The settings page's and the update prompt's rules, free of the DOM: the font scale, the
// platform text, what the launcher line and the update row show, when the user counts as busy
// and when a window focus checks for an update.

/** The font size items in menu order: text key and scale. */
export const FONT_SIZES = Object.freeze([
  Object.freeze({ key: 'sizeSmall', value: 0.9 }),
  Object.freeze({ key: 'sizeMedium', value: 1 }),
  Object.freeze({ key: 'sizeLarge', value: 1.15 }),
]);

/** Every 30 minutes a check runs. */
export const CHECK_EVERY_MS = 30 * 60 * 1000;
/** A window focus checks when the last focus-triggered check is at least 10 minutes old. */
export const FOCUS_GAP_MS = 10 * 60 * 1000;

/** The text in a failure that means this copy cannot replace itself. */
export const REINSTALL_MARK = 'MAC_UPDATE_NEEDS_REINSTALL';
/** The text in a failure that means this copy is updated by the system's package manager. */
export const PACKAGE_MANAGED_MARK = 'UPDATES_FROM_PACKAGE_MANAGER';

/**
 * The font scale a stored text stands for: the number it reads as, 1 when absent or not a
 * positive number.
 * @param {string|null|undefined} stored
 */
export function parseFontScale(stored) {
  if (typeof stored !== 'string' || stored.trim() === '') return 1;
  const n = Number(stored);
  return Number.isFinite(n) && n > 0 ? n : 1;
}

/** Whether a font item counts as selected: within 0.01 of the scale. @param {number} item @param {number} scale */
export function isFontSelected(item, scale) {
  return Math.abs(item - scale) <= 0.01 + 1e-9;
}

/**
 * The platform text: the one the shell reports when it does ("linux", "mac"), otherwise
 * "windows" when the user-agent string names Windows (any case), else "mac".
 * @param {string} ua @param {string|null} [shellPlatform]
 */
export function platformText(ua, shellPlatform = null) {
  if (typeof shellPlatform === 'string' && shellPlatform) return shellPlatform;
  return /windows/i.test(String(ua ?? '')) ? 'windows' : 'mac';
}

/**
 * What the launcher line shows and whether the launcher button works.
 * @param {{online: boolean, version: string|null}} launcher
 * @returns {{key: string|null, params?: Record<string,string>, text?: string, off: boolean, canUpdate: boolean}}
 *   `key` names a text (with `params`); `key` null means the plain `text`
 */
export function launcherView(launcher) {
  if (!launcher || !launcher.online) return { key: 'launcherOffline', off: true, canUpdate: false };
  if (launcher.version) return { key: 'launcherVersion', params: { v: launcher.version }, off: false, canUpdate: true };
  return { key: null, text: 'launcher', off: false, canUpdate: true };
}

/**
 * What the update row shows, or null when there is no row. A copy updated by the package
 * manager has a plain line saying so instead of any button (`managed`). The reinstall guide
 * names the platform's own way (a Linux copy is a portable folder, not a disk image).
 * @param {{available: string|null, needsReinstall: boolean, installing: boolean, packageManaged?: boolean, progress?: InstallProgress|null}} s
 * @param {string} [platform]  the platform text
 * @returns {null|{key: string, params?: Record<string,string>, reinstall: boolean, busy: boolean, managed?: boolean}}
 */
export function updateRowView(s, platform = 'mac') {
  if (s.packageManaged) return { key: 'updatePackageManaged', reinstall: false, busy: false, managed: true };
  if (!s.available) return null;
  if (s.needsReinstall) return { key: platform === 'linux' ? 'updateReinstallGuideLinux' : 'updateReinstallGuide', reinstall: true, busy: false };
  if (s.installing) return { ...progressText(s.progress ?? null, s.available), reinstall: false, busy: true };
  return { key: 'updateAvailRow', params: { v: s.available }, reinstall: false, busy: false };
}

/** @typedef {{stage: string, version: string, received: number}} InstallProgress what `update_progress` answers */

/**
 * The text of an installation under way: the stage the native side reports with the version it
 * installs (the bytes downloaded so far in MB, one decimal), or the version offered while no
 * stage is known yet.
 * @param {InstallProgress|null} progress @param {string} offered
 * @returns {{key: string, params: Record<string,string>}}
 */
export function progressText(progress, offered) {
  const v = typeof progress?.version === 'string' && progress.version ? progress.version : offered;
  if (progress?.stage === 'download') {
    const bytes = Number(progress.received);
    const mb = (Number.isFinite(bytes) && bytes > 0 ? bytes / 1e6 : 0).toFixed(1);
    return { key: 'updateDownloading', params: { v, mb } };
  }
  if (progress?.stage === 'verify') return { key: 'updateVerifying', params: { v } };
  return { key: 'updateInstalling', params: { v } };
}

/**
 * The settings page's spelling line for the dictionary the desktop uses (`desktop_set_language`'s
 * answer) and the page's language: the dictionary, with a note when it is not the language's own
 * (English stands in), or that there is none. Nothing when the desktop has not answered.
 * @param {string|null|undefined} dictionary  "ko_KR", "en_US", …; null: none installed
 * @param {string} lang  the page's language ("ko", "zh-tw", …)
 * @param {boolean} answered
 * @returns {null|{key: string, params?: Record<string,string>}}
 */
export function spellingText(dictionary, lang, answered) {
  if (!answered) return null;
  if (typeof dictionary !== 'string' || !dictionary) return { key: 'spellingNone' };
  const own = dictionary.split('_')[0].toLowerCase() === String(lang).split('-')[0].toLowerCase();
  return { key: own ? 'spellingInUse' : 'spellingFallback', params: { d: dictionary } };
}

/**
 * The start-at-login switch's texts: it promises the tray only when the desktop has one.
 * @param {boolean|null|undefined} tray  null: not known
 */
export function startAtLoginTexts(tray) {
  return tray === true
    ? { title: 'startAtLoginTrayTitle', desc: 'startAtLoginDesc' }
    : { title: 'startAtLoginTitle', desc: 'startAtLoginWindowDesc' };
}

/** Whether a command failure says that the package manager updates this copy. @param {unknown} failure */
export function isPackageManagedFailure(failure) {
  return String(failure ?? '').includes(PACKAGE_MANAGED_MARK);
}

/** Whether a command failure asks for a manual reinstall. @param {unknown} failure */
export function isReinstallFailure(failure) {
  return String(failure ?? '').includes(REINSTALL_MARK);
}

/**
 * Whether the user is busy: the composer holds non-blank text, or the organisation-design chat
 * is streaming an answer.
 * @param {string|null|undefined} composerText  null when there is no composer
 * @param {boolean} designStreaming
 */
export function isBusy(composerText, designStreaming) {
  return (typeof composerText === 'string' && composerText.trim() !== '') || designStreaming === true;
}

/**
 * Whether a window focus checks now: the first focus always does, later ones when the last
 * focus-triggered check is at least FOCUS_GAP_MS old.
 * @param {number|null} lastFocusCheck  ms, null before the first
 * @param {number} now
 */
export function focusCheckDue(lastFocusCheck, now) {
  return lastFocusCheck === null || now - lastFocusCheck >= FOCUS_GAP_MS;
}

/** The pauses of desktop notices the user can choose, in menu order: choice and text key. */
export const NOTICE_PAUSES = Object.freeze([
  Object.freeze({ choice: 'hour', key: 'noticesPauseHour' }),
  Object.freeze({ choice: 'morning', key: 'noticesPauseMorning' }),
  Object.freeze({ choice: 'manual', key: 'noticesPauseManual' }),
]);

/** @typedef {{paused: boolean, kind: 'hour'|'morning'|'manual'|null, until: number|null}} NoticePause */

/**
 * The pause the shell answered (`notices_pause`, `notices_pause_set`, the shell's
 * `tessel-notices-pause` event), read strictly: anything else is no pause.
 * @param {unknown} answer @returns {NoticePause}
 */
export function readNoticePause(answer) {
  const a = /** @type {any} */ (answer);
  const kind = a && typeof a === 'object' && a.paused === true ? a.kind : null;
  if (kind === 'manual') return { paused: true, kind, until: null };
  if ((kind === 'hour' || kind === 'morning') && Number.isFinite(a.until)) return { paused: true, kind, until: a.until };
  return { paused: false, kind: null, until: null };
}

/**
 * Whether a pause holds at `now` (ms, the wall clock): one whose end has passed is over, also
 * before the shell says so (the machine slept through it).
 * @param {NoticePause} pause @param {number} now
 */
export function pausedAt(pause, now) {
  return pause.paused && (pause.until === null || now < pause.until);
}

/**
 * The settings page's line for a pause, as seen at `now` (local time): on, paused until a
 * time today, tomorrow or another day, or until turned back on.
 * @param {NoticePause} pause @param {number} now
 * @returns {{key: string, params?: Record<string, string>, tomorrow?: boolean}}  with `tomorrow`,
 *   the time is put in the `noticesPauseTomorrow` text first
 */
export function noticePauseLine(pause, now) {
  if (!pausedAt(pause, now)) return { key: 'noticesOn' };
  if (pause.until === null) return { key: 'noticesPausedManual' };
  const end = new Date(pause.until);
  const today = new Date(now);
  const next = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1, 12);
  const sameDay = (/** @type {Date} */ d) => d.getFullYear() === end.getFullYear() && d.getMonth() === end.getMonth() && d.getDate() === end.getDate();
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  const clock = `${two(end.getHours())}:${two(end.getMinutes())}`;
  if (sameDay(today)) return { key: 'noticesPausedUntil', params: { time: clock } };
  if (sameDay(next)) return { key: 'noticesPausedUntil', params: { time: clock }, tomorrow: true };
  return { key: 'noticesPausedUntil', params: { time: `${end.getMonth() + 1}/${end.getDate()} ${clock}` } };
}

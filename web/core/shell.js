// The web-view shell's own operations that the page uses: window title, application version,
// bringing the window to the front, and where the peers are. Failures are ignored by design:
// a title that cannot be set or a window that cannot be raised is not worth reporting.

import { appInfo, invoke, setTitle, showWindow as raise } from './bridge.js';

/** @param {string} title */
export function setWindowTitle(title) {
  try {
    setTitle(title).catch(() => {});
  } catch {
    /* ignored */
  }
}

/** @returns {Promise<string|null>} the application version the shell reports, or null */
export async function readAppVersion() {
  try {
    const v = appInfo().version;
    return typeof v === 'string' && v ? v : null;
  } catch {
    return null;
  }
}

/** @returns {string|null} the platform the shell runs on ("linux", "mac"), or null when it does not say */
export function shellPlatform() {
  try {
    const p = appInfo().platform;
    return typeof p === 'string' && p ? p : null;
  } catch {
    return null;
  }
}

/** Shows, un-minimises and focuses the window; failures are ignored. */
export function showWindow() {
  try {
    raise().catch(() => {});
  } catch {
    /* ignored */
  }
}

const desktop = {
  /** @type {string|null} the spelling dictionary the desktop uses; null: none */
  dictionary: null,
  /** whether the desktop has answered for the current language */
  answered: false,
};
/** @type {Set<() => void>} */
const desktopListeners = new Set();

/** Called when the desktop's answers change (the spelling dictionary). @param {() => void} fn */
export function onDesktopChange(fn) {
  desktopListeners.add(fn);
  return () => desktopListeners.delete(fn);
}

/** The spelling dictionary in use and whether the desktop said so. */
export function desktopSpelling() {
  return { ...desktop };
}

let languageAsked = 0;
/** Holds given out, and the one in force (0: none; see holdDesktopLanguage). */
let languageHolds = 0;
let languageHold = 0;
/** While a hold is in force, the language for the desktop waits here. @type {string|null} */
let heldLanguage = null;

/**
 * Keeps the language from the desktop until releaseDesktopLanguage with the hold this returns.
 * The desktop loads the language's spelling dictionary in its window's thread, which takes
 * seconds for a large one (Korean), and every command answer and every paint waits behind it:
 * at start that wait would fall before the keyring read and the first picture.
 * @returns {number} the hold
 */
export function holdDesktopLanguage() {
  languageHold = ++languageHolds;
  return languageHold;
}

/**
 * Ends the hold (a later hold is not ended by an earlier one's release) and sends the last
 * language asked for meanwhile, if any.
 * @param {number} hold
 */
export function releaseDesktopLanguage(hold) {
  if (!languageHold || hold !== languageHold) return;
  languageHold = 0;
  const lang = heldLanguage;
  heldLanguage = null;
  if (lang !== null) setDesktopLanguage(lang);
}

/** The page's language, for the desktop's spelling dictionaries; failures are ignored. @param {string} lang */
export function setDesktopLanguage(lang) {
  const asked = ++languageAsked;
  if (languageHold) {
    heldLanguage = lang;
    desktop.answered = false;
    return;
  }
  // {dictionary} from a desktop; null where there is none (a browser).
  const settle = (/** @type {any} */ answer) => {
    if (asked !== languageAsked) return;  // a later language was asked for meanwhile
    const d = answer && typeof answer === 'object' ? answer.dictionary : undefined;
    desktop.answered = d !== undefined;
    desktop.dictionary = typeof d === 'string' && d ? d : null;
    for (const fn of [...desktopListeners]) fn();
  };
  desktop.answered = false;
  invoke('desktop_set_language', { lang }).then(settle, () => settle(null));
}

/** @type {Promise<{tray: boolean|null, shownWithoutTray: boolean}>|null} */
let trayAnswer = null;

/**
 * Whether the desktop has a tray for the app's icon (null: not known, as in a browser) and
 * whether this start showed the window because a hidden start had no tray. Asked once.
 */
export function desktopTray() {
  trayAnswer ??= invoke('desktop_tray').then(
    (a) => ({ tray: typeof a?.tray === 'boolean' ? a.tray : null, shownWithoutTray: a?.shownWithoutTray === true }),
    () => ({ tray: null, shownWithoutTray: false }),
  );
  return trayAnswer;
}

/** Forgets the desktop's answers (tests). */
export function resetDesktop() {
  trayAnswer = null;
  languageAsked = 0;
  desktop.dictionary = null;
  desktop.answered = false;
}

// Localisation: the nine languages, detection from a locale string, the text lookup, applying a
// language to the page and re-rendering what is on screen.

import { TEXTS } from './texts.js';
import { KEYS, writeKey } from './storage.js';
import { setWindowTitle, setDesktopLanguage } from './shell.js';

/** @typedef {'ko'|'en'|'ja'|'zh-tw'|'zh-cn'|'vi'|'th'|'id'|'ms'} Lang */

/** @type {readonly Lang[]} in menu order; also the column order of the text table */
export const LANGS = Object.freeze(['ko', 'en', 'ja', 'zh-tw', 'zh-cn', 'vi', 'th', 'id', 'ms']);

export const LANG_LABELS = Object.freeze({
  ko: '한국어',
  en: 'English',
  ja: '日本語',
  'zh-tw': '繁體中文',
  'zh-cn': '简体中文',
  vi: 'Tiếng Việt',
  th: 'ภาษาไทย',
  id: 'Bahasa Indonesia',
  ms: 'Bahasa Melayu',
});

/** @type {Lang} */
let current = 'ko';

/** @param {unknown} code @returns {code is Lang} */
export function isLang(code) {
  return typeof code === 'string' && /** @type {readonly string[]} */ (LANGS).includes(code);
}

export function getLang() {
  return current;
}

/** @param {Lang} code */
export function setLang(code) {
  if (isLang(code)) current = code;
}

/**
 * The language of a locale string ("en-US" → en, "zh_Hant_HK" → zh-tw, "pt-BR" → ko).
 * @param {unknown} locale @returns {Lang}
 */
export function detectLang(locale) {
  if (typeof locale !== 'string' || locale === '') return 'ko';
  const s = locale.trim().toLowerCase().replace(/_/g, '-');
  if (isLang(s)) return s;
  if (s.startsWith('zh')) {
    return /(^|-)(tw|hk|mo|hant)(-|$)/.test(s) ? 'zh-tw' : 'zh-cn';
  }
  const head = s.split('-')[0];
  return isLang(head) ? head : 'ko';
}

// Right-to-left letters and the bidirectional controls. A value holding any of them (a name from
// the service, say) could reorder the sentence around it, so it is set apart between U+2068 and
// U+2069 (first-strong isolate, pop isolate); any other value is put in as it is.
const BIDI = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]|\ud802[\udc00-\udfff]|\ud803[\udc00-\ude7f]|\ud83a[\udc00-\udfff]|\ud83b[\udc00-\udeff]/;

/** @param {string|number} value */
export function isolated(value) {
  const s = String(value);
  return BIDI.test(s) ? `\u2068${s}\u2069` : s;
}

/**
 * The text of a key in the current language (Korean when missing), with each named parameter
 * replacing the first occurrence of its placeholder (isolated when it could reorder the text).
 * @param {string} key @param {Record<string, string|number>} [params]
 */
export function t(key, params) {
  const row = TEXTS[key];
  let text = '';
  if (row) {
    const i = LANGS.indexOf(current);
    text = (i >= 0 && typeof row[i] === 'string' ? row[i] : row[0]) ?? '';
  } else {
    text = key;
  }
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.replace(`{${name}}`, () => isolated(value));
    }
  }
  return text;
}

/**
 * Makes the language current, marks the document, stores the choice and sets the window title.
 * @param {Lang} code
 */
export function applyLang(code) {
  if (!isLang(code)) return;
  current = code;
  if (typeof document !== 'undefined' && document.documentElement) {
    document.documentElement.setAttribute('lang', code);
  }
  writeKey(KEYS.lang, code);
  setWindowTitle(t('chat_title'));
  setDesktopLanguage(code);
}

/** Rebuilders of texts with parameters or markup, in registration order. */
/** @type {Array<() => void>} */
const rebuilders = [];

/** @param {() => void} fn @returns {() => void} unregister */
export function onRerender(fn) {
  rebuilders.push(fn);
  return () => {
    const i = rebuilders.indexOf(fn);
    if (i >= 0) rebuilders.splice(i, 1);
  };
}

/**
 * Re-renders the texts in a subtree: `data-i18n` (text), `data-i18n-ph` (placeholder),
 * `data-i18n-title` (tooltip), `data-i18n-label` (accessible label).
 * @param {ParentNode} [root]
 */
export function translateTree(root = document) {
  for (const el of root.querySelectorAll('[data-i18n]')) {
    el.textContent = t(/** @type {string} */ (el.getAttribute('data-i18n')));
  }
  for (const el of root.querySelectorAll('[data-i18n-ph]')) {
    el.setAttribute('placeholder', t(/** @type {string} */ (el.getAttribute('data-i18n-ph'))));
  }
  for (const el of root.querySelectorAll('[data-i18n-title]')) {
    el.setAttribute('title', t(/** @type {string} */ (el.getAttribute('data-i18n-title'))));
  }
  for (const el of root.querySelectorAll('[data-i18n-label]')) {
    el.setAttribute('aria-label', t(/** @type {string} */ (el.getAttribute('data-i18n-label'))));
  }
}

/** Re-renders everything on screen in the current language. */
export function rerender() {
  if (typeof document === 'undefined') return;
  translateTree(document);
  for (const fn of [...rebuilders]) {
    try {
      fn();
    } catch (err) {
      console.warn('[i18n] re-render failed', err);
    }
  }
}

/** The language menu's choice: applied and re-rendered only when it differs. @param {Lang} code */
export function chooseLang(code) {
  if (!isLang(code) || code === current) return;
  applyLang(code);
  rerender();
}

/**
 * The workspace's own locale overrides the chosen language at sign-in, restore and switch.
 * @param {{locale?: string|null}|undefined} workspace @param {boolean} withRerender
 */
export function applyWorkspaceLang(workspace, withRerender) {
  const locale = workspace && typeof workspace.locale === 'string' ? workspace.locale : '';
  if (!locale) return;
  const code = detectLang(locale);
  if (code === current) return;
  applyLang(code);
  if (withRerender) rerender();
}

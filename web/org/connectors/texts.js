// The connector dialogs' texts in the page's per-language text files (keys beginning with
// "conn"), with their own language rule: the language is normalised by prefix (anything unknown
// is English) and a text missing from that language falls back to English, then to Korean.
// The catalog sends Korean field labels and placeholders; the rows `connFieldLabel…` and
// `connFieldPh…` hold their translations, found by the Korean text (a text without a row is
// shown as sent).

import { getLang, LANGS } from '../../core/i18n.js';
import { TEXT_FILES } from '../../core/texts.js';

/** @typedef {Record<string, string|number>} Params */

/** The connector tables' language: by prefix, anything unknown is English. @param {string} code */
export function connectorLang(code) {
  const c = String(code ?? '').toLowerCase();
  if (c.startsWith('ko')) return 'ko';
  if (c.startsWith('ja')) return 'ja';
  if (c.startsWith('zh-tw') || c.startsWith('zh-hant')) return 'zh-tw';
  if (c.startsWith('zh-cn') || c === 'zh' || c.startsWith('zh-hans')) return 'zh-cn';
  for (const p of ['ms', 'vi', 'th', 'id']) if (c.startsWith(p)) return p;
  return 'en';
}

/** @type {() => string} */
let langGetter = getLang;

/** Sets where the language comes from (the dialog's options). @param {() => string} fn */
export function setConnectorLangGetter(fn) {
  langGetter = fn;
}

export const currentConnectorLang = () => connectorLang(langGetter());

/**
 * One text by the connector rule: the language's, else English, else Korean, else undefined.
 * @param {readonly Record<string, unknown>[]} files per language in the order of LANGS
 * @param {string} lang @param {string} key
 */
export function connectorText(files, lang, key) {
  for (const l of [lang, 'en', 'ko']) {
    const v = files[LANGS.indexOf(/** @type {any} */ (l))]?.[key];
    if (typeof v === 'string' && v) return v;
  }
  return undefined;
}

/** @param {string} text @param {Params} [params] each replaces the first occurrence of its placeholder */
function fill(text, params) {
  let out = text;
  for (const [name, value] of Object.entries(params ?? {})) out = out.replace(`{${name}}`, () => String(value));
  return out;
}

/**
 * A dialog text in the current language, else English, else Korean.
 * @param {string} key a `conn…` key of the text files @param {Params} [params]
 */
export function ct(key, params) {
  return fill(connectorText(TEXT_FILES, currentConnectorLang(), key) ?? key, params);
}

/** The Korean catalog texts of one translation family, mapped to their keys. @param {string} prefix */
function koreanIndex(prefix) {
  /** @type {Map<string, string>} */
  const index = new Map();
  for (const [key, ko] of Object.entries(TEXT_FILES[0])) if (key.startsWith(prefix) && typeof ko === 'string') index.set(ko, key);
  return index;
}

const LABELS = koreanIndex('connFieldLabel');
const PLACEHOLDERS = koreanIndex('connFieldPh');

/** @param {Map<string, string>} index @param {string} ko */
function fromKorean(index, ko) {
  const lang = currentConnectorLang();
  const key = index.get(ko);
  if (lang === 'ko' || !key) return ko;
  return connectorText(TEXT_FILES, lang, key) ?? ko;
}

/** A catalog label in the current language. @param {string} ko */
export const labelText = (ko) => fromKorean(LABELS, ko);

/** A catalog placeholder in the current language. @param {string} ko */
export const placeholderText = (ko) => fromKorean(PLACEHOLDERS, ko);

// What the quick switcher finds and in which order (pure): text folding (case, width, Latin,
// Greek and Cyrillic accents; Hangul composed), Korean matching on whole syllables and on
// initial consonants ("ㄱㅎ" and "김ㅎ" both find "김현"), the ranking (a match at the start
// before one at a word's start before one inside, then the choices made recently), and the
// bounded list of recent choices.

/**
 * Characters of an item's text looked at. A longer query than this finds nothing (no text looked
 * at holds it), so a query of any length costs at most MAX_TEXT² comparisons per text.
 */
export const MAX_TEXT = 200;
/** Rows shown for a query. */
export const MAX_RESULTS = 50;
/** Recent choices kept. */
export const MAX_RECENT = 12;

const SYL_FIRST = 0xac00;
const SYL_LAST = 0xd7a3;
/** Conjoining leading consonants (what the compatibility letters ㄱ…ㅎ fold to). */
const LEAD_FIRST = 0x1100;
const LEAD_LAST = 0x1112;

const ACCENTED = /[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}]/u;
const MARK = /^\p{Mn}$/u;
const SEPARATOR = /[\s\p{P}\p{S}]/u;
const SPACE = 0x20;
const collator = new Intl.Collator();

/**
 * The form two texts are compared in, as a list of characters: compatibility forms folded
 * (full-width letters, compatibility jamo), lower case, accents taken off Latin, Greek and
 * Cyrillic letters, white space runs made one space; Hangul stays composed. At most `max`
 * characters are read.
 * @param {unknown} text @param {number} [max]
 * @returns {string[]}
 */
export function foldText(text, max = MAX_TEXT) {
  return foldCodes(text, max).map((c) => String.fromCodePoint(c));
}

/** foldText as code points. @param {unknown} text @param {number} [max] @returns {number[]} */
export function foldCodes(text, max = MAX_TEXT) {
  if (typeof text !== 'string' || text === '') return [];
  const head = [...text.slice(0, max * 4)].slice(0, max).join('');
  /** @type {number[]} */
  const out = [];
  // Whether the last character kept was a letter whose accents go (a lone mark after it goes too).
  let accentable = false;
  for (const ch of head.normalize('NFKC').toLowerCase()) {
    const cp = /** @type {number} */ (ch.codePointAt(0));
    if ((cp > 0x20 && cp < 0x7f) || (cp >= SYL_FIRST && cp <= SYL_LAST)) {
      out.push(cp);
      accentable = cp > 0x40;
      continue;
    }
    if (/\s/u.test(ch)) {
      if (out.length && out[out.length - 1] !== SPACE) out.push(SPACE);
      accentable = false;
      continue;
    }
    if (accentable && MARK.test(ch)) continue;
    const parts = ch.normalize('NFD');
    accentable = ACCENTED.test(parts);
    if (accentable) {
      for (const p of parts) if (!MARK.test(p)) out.push(/** @type {number} */ (p.codePointAt(0)));
    } else out.push(cp);
  }
  while (out.length && out[out.length - 1] === SPACE) out.pop();
  if (out[0] === SPACE) out.shift();
  return out;
}

/**
 * Whether a query character matches a text character (code points): the same character; a bare
 * consonant (folded to its conjoining form) and a syllable that starts with it; and, for the
 * query's last character, a syllable without a final consonant and any syllable it begins ("혀"
 * while "현" is still being typed).
 * @param {number} q @param {number} c @param {boolean} last
 */
function charMatches(q, c, last) {
  if (q === c) return true;
  if (c < SYL_FIRST || c > SYL_LAST) return false;
  const ci = c - SYL_FIRST;
  if (q >= LEAD_FIRST && q <= LEAD_LAST) return Math.floor(ci / 588) === q - LEAD_FIRST;
  if (!last || q < SYL_FIRST || q > SYL_LAST) return false;
  const qi = q - SYL_FIRST;
  return qi % 28 === 0 && Math.floor(qi / 28) === Math.floor(ci / 28);
}

/** Whether a folded query matches a folded text at position i. @param {number[]} q @param {number[]} text @param {number} i */
function matchesAt(q, text, i) {
  const lastAt = q.length - 1;
  for (let j = 0; j < q.length; j++) {
    if (!charMatches(q[j], text[i + j], j === lastAt)) return false;
  }
  return true;
}

/**
 * Where a folded query first matches a folded text as a run of characters, or -1.
 * @param {number[]} q @param {number[]} text
 */
export function matchAt(q, text) {
  if (q.length === 0) return -1;
  for (let i = 0; i + q.length <= text.length; i++) if (matchesAt(q, text, i)) return i;
  return -1;
}

/** How well a query matches: lower is better; NO_MATCH when it does not. */
export const TIER = Object.freeze({ START: 0, WORD: 1, INSIDE: 2, WORDS: 3 });
export const NO_MATCH = 99;

/**
 * The tier of a folded query against one folded text: at its start, at a word's start, inside
 * a word, or (for a query of several words) each word somewhere in any order. One pass over the
 * text's positions.
 * @param {number[]} q @param {number[]} text
 */
export function matchTier(q, text) {
  if (q.length === 0) return NO_MATCH;
  let found = false;
  for (let i = 0; i + q.length <= text.length; i++) {
    if (!matchesAt(q, text, i)) continue;
    if (i === 0) return TIER.START;
    if (SEPARATOR.test(String.fromCodePoint(text[i - 1]))) return TIER.WORD;
    found = true;
  }
  if (found) return TIER.INSIDE;
  if (!q.includes(SPACE)) return NO_MATCH;
  /** @type {number[][]} */
  const words = [[]];
  for (const c of q) {
    if (c === SPACE) words.push([]);
    else words[words.length - 1].push(c);
  }
  return words.length > 1 && words.every((w) => matchAt(w, text) >= 0) ? TIER.WORDS : NO_MATCH;
}

/**
 * @typedef {{kind: string, id: string, title: string, detail?: string, keys: string[], alias?: {kind: string, id: string}}} Entry
 * what a source offers: `keys` are the texts searched (the title first); `alias` another entry it
 * stands for now (a direct thread for the person it is with), so a recent choice of that one finds it
 * @typedef {{kind: string, id: string, title: string}} Recent
 */

/** The identity of an entry or recent choice. @param {{kind: string, id: string}} e */
export const entryKey = (e) => `${e.kind}\u0000${e.id}`;

/**
 * Folds every entry's texts once (the dialog searches the same list on every key press).
 * @template {Entry} T @param {T[]} entries
 * @returns {Array<{entry: T, folded: number[][]}>}
 */
export function indexEntries(entries) {
  return entries.map((entry) => ({ entry, folded: entry.keys.map((k) => foldCodes(k)) }));
}

/**
 * The entries a query finds, best first: by tier, then the more recent choice, then the match in
 * an earlier text (the title before an e-mail), then the shorter title, then the title's order.
 * An empty query finds the recent choices that still exist, most recent first.
 * @template {Entry} T
 * @param {Array<{entry: T, folded: number[][]}>} index @param {string} query @param {Recent[]} recent
 * @param {number} [limit]
 * @returns {T[]}
 */
export function rankEntries(index, query, recent, limit = MAX_RESULTS) {
  const q = foldCodes(typeof query === 'string' ? query : '', MAX_TEXT + 1);
  /** @type {Map<string, number>} */
  const recency = new Map(recent.map((r, i) => [entryKey(r), i]));
  /** @param {Entry} e */
  const recentAt = (e) => Math.min(recency.get(entryKey(e)) ?? Infinity, e.alias ? recency.get(entryKey(e.alias)) ?? Infinity : Infinity);
  if (q.length > MAX_TEXT) return [];
  if (q.length === 0) {
    /** @type {Map<string, T>} */
    const byKey = new Map();
    for (const { entry } of index) {
      if (entry.alias) byKey.set(entryKey(entry.alias), entry);
    }
    for (const { entry } of index) byKey.set(entryKey(entry), entry);
    /** @type {T[]} */
    const out = [];
    for (const r of recent) {
      const e = byKey.get(entryKey(r));
      if (e && !out.includes(e)) out.push(e);
    }
    return out.slice(0, limit);
  }
  const found = [];
  for (const x of index) {
    let tier = NO_MATCH;
    let keyAt = 0;
    x.folded.forEach((text, i) => {
      const got = matchTier(q, text);
      if (got < tier) {
        tier = got;
        keyAt = i;
      }
    });
    if (tier === NO_MATCH) continue;
    found.push({ entry: x.entry, tier, keyAt, recent: recentAt(x.entry) });
  }
  found.sort((a, b) =>
    a.tier - b.tier ||
    a.recent - b.recent ||
    a.keyAt - b.keyAt ||
    a.entry.title.length - b.entry.title.length ||
    collator.compare(a.entry.title, b.entry.title));
  return found.slice(0, limit).map((f) => f.entry);
}

/**
 * The stored recent choices, cleaned: entries with a kind, an id and a title, no repeats, at
 * most MAX_RECENT.
 * @param {unknown} raw @returns {Recent[]}
 */
export function readRecent(raw) {
  if (!Array.isArray(raw)) return [];
  /** @type {Recent[]} */
  const out = [];
  const seen = new Set();
  for (const r of raw) {
    if (!r || typeof r !== 'object') continue;
    const { kind, id, title } = /** @type {any} */ (r);
    if (typeof kind !== 'string' || !kind || typeof id !== 'string' || !id || typeof title !== 'string') continue;
    const k = entryKey({ kind, id });
    if (seen.has(k)) continue;
    seen.add(k);
    out.push({ kind, id, title: title.slice(0, MAX_TEXT) });
    if (out.length === MAX_RECENT) break;
  }
  return out;
}

/**
 * The recent choices after choosing an entry: it comes first, an earlier mention of it goes, the
 * oldest beyond MAX_RECENT go.
 * @param {Recent[]} list @param {{kind: string, id: string, title: string}} chosen @returns {Recent[]}
 */
export function pushRecent(list, chosen) {
  const k = entryKey(chosen);
  const head = { kind: chosen.kind, id: chosen.id, title: chosen.title.slice(0, MAX_TEXT) };
  return [head, ...list.filter((r) => entryKey(r) !== k)].slice(0, MAX_RECENT);
}

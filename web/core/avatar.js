// The letter an avatar shows for a name. The page ships its own fonts (SUIT for Hangul and
// Latin, Poppins, Noto Sans JP with its Latin, Vietnamese, Cyrillic and kana/kanji subsets, Noto
// Sans Thai) and the machine may have none for other scripts, so a letter the bundled fonts
// cannot draw would show as an empty box. Such a letter gives way to its base letter when it
// has one (Ấ → A), else to "?", which every bundled font has.

export const FALLBACK_INITIAL = '?';

/** Code points SUIT draws (its face declares no range): digits, Latin letters, Hangul. */
const SUIT_RANGES = [[0x30, 0x39], [0x41, 0x5a], [0x61, 0x7a], [0x3131, 0x318e], [0xac00, 0xd7a3]];
/** Without the font list (no document, no bundled faces): what the style sheet's first fonts cover. */
const STATIC_RANGES = [...SUIT_RANGES, [0xc0, 0xd6], [0xd8, 0xf6], [0xf8, 0xff]];

/** @type {Array<[number, number]>|null} */
let bundled = null;

/**
 * Code point ranges of a CSS `unicode-range` text ("U+0000-00FF,U+0131,U+4E??").
 * @param {string} text @returns {Array<[number, number]>}
 */
export function parseUnicodeRange(text) {
  /** @type {Array<[number, number]>} */
  const out = [];
  for (const part of String(text || '').split(',')) {
    const m = /^\s*U\+([0-9a-f?]{1,6})(?:-([0-9a-f]{1,6}))?\s*$/i.exec(part);
    if (!m) continue;
    if (m[1].includes('?')) {
      out.push([parseInt(m[1].replace(/\?/g, '0'), 16), parseInt(m[1].replace(/\?/g, 'f'), 16)]);
    } else {
      const lo = parseInt(m[1], 16);
      out.push([lo, m[2] ? parseInt(m[2], 16) : lo]);
    }
  }
  return out;
}

/** The ranges of the page's own faces (read once they are known). */
function bundledRanges() {
  if (bundled) return bundled;
  /** @type {Array<[number, number]>} */
  const found = [];
  try {
    const fonts = typeof document !== 'undefined' ? /** @type {any} */ (document).fonts : undefined;
    if (fonts && typeof fonts.forEach === 'function') {
      fonts.forEach((/** @type {FontFace} */ face) => {
        if (/SUIT/i.test(face.family)) return;
        const r = parseUnicodeRange(face.unicodeRange);
        // A face without a range claims every code point; only ranged faces say what they hold.
        if (!r.some(([lo, hi]) => lo === 0 && hi >= 0x10ffff)) found.push(...r);
      });
    }
  } catch {
    /* no font list: the static ranges */
  }
  if (found.length === 0) return STATIC_RANGES;
  bundled = [...SUIT_RANGES, ...found];
  return bundled;
}

/** @param {number} cp @param {Array<[number, number]>} ranges */
function inRanges(cp, ranges) {
  return ranges.some(([lo, hi]) => cp >= lo && cp <= hi);
}

/** The first user-perceived character of a text. @param {string} text */
function firstGrapheme(text) {
  const Seg = /** @type {any} */ (Intl).Segmenter;
  if (typeof Seg === 'function') {
    for (const { segment } of new Seg(undefined, { granularity: 'grapheme' }).segment(text)) return segment;
    return '';
  }
  return [...text][0] ?? '';
}

/**
 * The avatar letter of a name: its first character in upper case (composed, so a name whose
 * Hangul comes decomposed still shows its syllable), its base letter when the bundled fonts lack
 * the character itself, "?" when neither can be drawn or the name is blank.
 * @param {unknown} name
 * @param {(cp: number) => boolean} [covered] which code points the fonts draw (tests)
 */
export function avatarInitial(name, covered) {
  const has = covered ?? ((/** @type {number} */ cp) => inRanges(cp, bundledRanges()));
  const text = String(name ?? '').normalize('NFC').trim();
  const first = firstGrapheme(text);
  if (!first) return FALLBACK_INITIAL;
  const cp = /** @type {number} */ (first.codePointAt(0));
  const upper = String.fromCodePoint(cp).toUpperCase();
  const upperCp = /** @type {number} */ (upper.codePointAt(0));
  if ([...upper].length === 1 && has(upperCp)) return upper;
  if (has(cp)) return String.fromCodePoint(cp);
  const base = /** @type {number} */ (String.fromCodePoint(cp).normalize('NFD').codePointAt(0));
  if (base !== cp && has(base)) return String.fromCodePoint(base).toUpperCase();
  return FALLBACK_INITIAL;
}

// Finding text in a list of messages as it is drawn: what the reader sees, not the stored source.
// Matching folds case and Unicode forms (compatibility forms, a letter with a combining mark and
// its composed form, decomposed Hangul and its syllables meet), treats the query as plain text,
// runs across inline formatting (a word half in bold is found) but never from one block (a
// paragraph, a list item, a message) into the next. Pure DOM reading; nothing is changed.

/** Elements whose text is not part of a message as read: controls, hidden helpers, icons. */
const SKIP = 'button, input, textarea, select, svg, script, style, [hidden], [aria-hidden="true"], .visually-hidden, .msg-loading';

/** Elements that start a new block: a match never runs across their edges. */
const BLOCKS = new Set([
  'ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'DD', 'DETAILS', 'DIV', 'DL', 'DT', 'FIGCAPTION', 'FIGURE',
  'FOOTER', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HR', 'LI', 'MAIN', 'NAV', 'OL', 'P', 'PRE',
  'SECTION', 'SUMMARY', 'TABLE', 'TBODY', 'TD', 'TFOOT', 'TH', 'THEAD', 'TR', 'UL',
]);

/**
 * Text without marks, jamo, astral characters (emoji), joiners or variation selectors: each of its
 * characters is a grapheme of its own, so its folded form maps back index for index when it keeps
 * its length.
 */
const SIMPLE = /^[^\p{M}\u1100-\u11ff\u{10000}-\u{10ffff}\u200c\u200d\ufe00-\ufe0f]*$/u;

/** Put between blocks in the folded text; a folded query never holds it. */
const BREAK = '\n';

const segmenter = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

/**
 * The graphemes of a text (a letter with its marks, a Hangul syllable's jamo, an emoji sequence
 * each stay whole), with their offsets.
 * @param {string} s @returns {{ at: number, text: string }[]}
 */
function graphemes(s) {
  if (segmenter) return Array.from(segmenter.segment(s), (g) => ({ at: g.index, text: g.segment }));
  // Without Intl.Segmenter: a code point with the combining marks that follow it.
  const out = [];
  for (const m of s.matchAll(/[\s\S]\p{M}*/gu)) out.push({ at: m.index ?? 0, text: m[0] });
  return out;
}

/** One piece of text as it is compared: compatibility-composed, lower case, any space a blank. @param {string} s */
function foldPiece(s) {
  return s.normalize('NFKC').toLowerCase().normalize('NFKC').replace(/\s/g, ' ');
}

/**
 * A query as it is compared: folded like the text, control and invisible format characters dropped. Blank or empty
 * queries fold to '' (nothing to find).
 * @param {string} query
 */
export function foldQuery(query) {
  // Joiners stay (they hold emoji sequences together); other invisible characters go.
  const q = foldPiece(String(query ?? '').replace(/[\p{Cc}\p{Cf}]/gu, (c) => (/\s/.test(c) ? ' ' : c === '\u200c' || c === '\u200d' ? c : '')));
  return q.trim() ? q : '';
}

/**
 * A text node's share of the folded text: `from` is where it starts there; `starts`/`ends` map
 * each folded index (from `from`) to the node offsets of the grapheme it came from, or are null
 * when folding kept the node's text index for index.
 * @typedef {{ node: Text, from: number, to: number, starts: number[] | null, ends: number[] | null }} Piece
 */

/**
 * @param {Node} node
 * @returns {Element | null} the block element a text node belongs to
 */
function blockOf(node, root) {
  for (let el = node.parentElement; el && el !== root; el = el.parentElement) if (BLOCKS.has(el.tagName)) return el;
  return /** @type {Element} */ (root);
}

/**
 * Reads the visible text under `root` into one folded string and the map back to its nodes.
 * @param {Element} root
 * @returns {{ text: string, pieces: Piece[] }}
 */
export function readText(root) {
  const doc = root.ownerDocument;
  const walker = doc.createTreeWalker(root, 5 /* elements and text */, {
    acceptNode(n) {
      if (n.nodeType === 1) {
        if (/** @type {Element} */ (n).matches(SKIP)) return 2; // the whole subtree is left out
        return /** @type {Element} */ (n).tagName === 'BR' ? 1 : 3;
      }
      return 1;
    },
  });
  /** @type {string[]} */
  const parts = [];
  /** @type {Piece[]} */
  const pieces = [];
  let length = 0;
  /** @type {Element | null} */
  let block = null;
  const cut = () => {
    if (length && parts[parts.length - 1] !== BREAK) {
      parts.push(BREAK);
      length += 1;
    }
  };
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.nodeType === 1) {
      cut(); // a line break
      continue;
    }
    const node = /** @type {Text} */ (n);
    const s = node.data;
    if (!s) continue;
    const b = blockOf(node, root);
    if (b !== block) {
      cut();
      block = b;
    }
    const simple = SIMPLE.test(s) ? foldPiece(s) : '';
    if (simple.length === s.length && s === s.normalize('NFKC')) {
      pieces.push({ node, from: length, to: length + s.length, starts: null, ends: null });
      parts.push(simple);
      length += s.length;
      continue;
    }
    const starts = [];
    const ends = [];
    let folded = '';
    for (const g of graphemes(s)) {
      const f = foldPiece(g.text);
      folded += f;
      for (let i = 0; i < f.length; i++) {
        starts.push(g.at);
        ends.push(g.at + g.text.length);
      }
    }
    pieces.push({ node, from: length, to: length + folded.length, starts, ends });
    parts.push(folded);
    length += folded.length;
  }
  return { text: parts.join(''), pieces };
}

/**
 * The piece holding folded index i (pieces are in order and do not overlap).
 * @param {Piece[]} pieces @param {number} i
 */
function pieceAt(pieces, i) {
  let lo = 0;
  let hi = pieces.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (pieces[mid].from <= i) lo = mid;
    else hi = mid - 1;
  }
  return pieces[lo];
}

/**
 * Every match of `query` under `root`, in document order, as the node offsets where each starts
 * and ends (a match may start in one text node and end in another: across a bold boundary, say).
 * @param {Element} root @param {string} query
 * @returns {{ startNode: Text, startOffset: number, endNode: Text, endOffset: number }[]}
 */
export function findMatches(root, query) {
  const q = foldQuery(query);
  if (!q) return [];
  const { text, pieces } = readText(root);
  const out = [];
  for (let at = text.indexOf(q); at >= 0; at = text.indexOf(q, at + q.length)) {
    const a = pieceAt(pieces, at);
    const b = pieceAt(pieces, at + q.length - 1);
    const i = at - a.from;
    const j = at + q.length - 1 - b.from;
    out.push({
      startNode: a.node,
      startOffset: a.starts ? a.starts[i] : i,
      endNode: b.node,
      endOffset: b.ends ? b.ends[j] : j + 1,
    });
  }
  return out;
}

/**
 * Where the current match is after the matches were found again: the match that starts where
 * it started (older messages put above, a reply growing below), else the same place counted
 * from the start, within the new count; -1 when there is none.
 * @template {{ startNode: Node, startOffset: number }} M
 * @param {M[]} matches @param {{ node: Node, offset: number, index: number } | null} was
 */
export function keptIndex(matches, was) {
  if (!matches.length) return -1;
  if (!was) return matches.length - 1;
  const same = matches.findIndex((m) => m.startNode === was.node && m.startOffset === was.offset);
  if (same >= 0) return same;
  return Math.min(Math.max(was.index, 0), matches.length - 1);
}

/**
 * The next match from `current` (`step` +1 or -1), round the ends.
 * @param {number} current @param {number} count @param {1 | -1} step
 */
export function stepIndex(current, count, step) {
  if (count <= 0) return -1;
  if (current < 0) return step > 0 ? 0 : count - 1;
  return (current + step + count) % count;
}

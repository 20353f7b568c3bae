// The restricted Markdown of bot messages: code fences, tables, rules, headings, quotes, bullet
// and numbered lists, paragraphs with line breaks, bold and inline code. Everything else is
// escaped; no links, images, attributes or raw HTML are ever produced.
//
// The renderer reads one line at a time with a small state (the open paragraph, list, table or
// code block, and a table header waiting for its separator line), so a streamed reply is parsed
// once as it grows: `MarkdownStream` consumes each complete line as it arrives and renders only
// the unfinished last line on top of that state. Its output is a list of blocks, each with the
// parts (paragraph lines, list items, table rows, code lines) that later text can no longer
// change and a tail of the parts that it can, so that a view (live-markdown.js) replaces only
// what changed. The HTML of the blocks is always exactly what a one-shot render of the same
// text gives.

/** @param {string} s */
export function escapeHtml(s) {
  let out = '';
  let from = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    const rep = c === 38 ? '&amp;' : c === 60 ? '&lt;' : c === 62 ? '&gt;' : null;
    if (rep) {
      out += s.slice(from, i) + rep;
      from = i + 1;
    }
  }
  return from === 0 ? s : out + s.slice(from);
}

const INLINE = /`([^`]+)`|\*\*([^]+?)\*\*/g;

/**
 * Inline text: **bold** and `code`; the rest escaped. Code inside bold stays code.
 * @param {string} s
 */
export function renderInline(s) {
  if (s.indexOf('`') < 0 && s.indexOf('**') < 0) return escapeHtml(s);
  let out = '';
  let from = 0;
  INLINE.lastIndex = 0;
  for (let m = INLINE.exec(s); m; m = INLINE.exec(s)) {
    out += escapeHtml(s.slice(from, m.index));
    if (m[1] !== undefined) out += '<code>' + escapeHtml(m[1]) + '</code>';
    else out += '<strong>' + renderCodeOnly(m[2]) + '</strong>';
    from = INLINE.lastIndex;
  }
  return out + escapeHtml(s.slice(from));
}

const CODE = /`([^`]+)`/g;

/** @param {string} s */
function renderCodeOnly(s) {
  if (s.indexOf('`') < 0) return escapeHtml(s);
  let out = '';
  let from = 0;
  CODE.lastIndex = 0;
  for (let m = CODE.exec(s); m; m = CODE.exec(s)) {
    out += escapeHtml(s.slice(from, m.index)) + '<code>' + escapeHtml(m[1]) + '</code>';
    from = CODE.lastIndex;
  }
  return out + escapeHtml(s.slice(from));
}

/** @param {string} line */
function cells(line) {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

/** @param {string} tag @param {string[]} row */
function tableRow(tag, row) {
  let out = '<tr>';
  for (const c of row) out += `<${tag}>${renderInline(c)}</${tag}>`;
  return out + '</tr>';
}

/** White space as `trim` and `\s` see it. @param {number} c  a UTF-16 code unit */
function isSpace(c) {
  if (c < 128) return c === 32 || (c >= 9 && c <= 13);
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

/**
 * What the block rules need to know about a line, gathered in one pass that a growing line
 * continues from where it stopped: where its text starts and ends, its first word (the marker of
 * a heading, bullet or numbered item) and where the text after that word starts, the run of one
 * character that makes a rule, and whether it could be a table's separator line.
 */
class LineFacts {
  constructor() {
    /** Characters read. */ this.n = 0;
    /** The first two characters (-1 when absent). */ this.c0 = -1;
    this.c1 = -1;
    /** The first character that is not white space; -1 while there is none. */ this.lead = -1;
    /** Up to three characters from `lead` on. */ this.leadText = '';
    /** Just after the last character that is not white space. */ this.end = 0;
    /** Only "|", ":", "-" and white space so far, and whether a "-" was among them. */
    this.sepChars = true;
    this.dash = false;
    /** Just after the run of the lead character, and whether that run is still growing. */
    this.runEnd = -1;
    this.running = false;
    /** The white space that ends the first word, and the first character after it. */
    this.wordEnd = -1;
    this.next = -1;
    /** The number of "#" the line starts with. */ this.hashes = 0;
    /** The first word so far: 1 digits, 2 digits and a final ".", 3 anything else. */ this.number = 0;
  }

  /** Reads the next characters of the line. @param {string} chunk */
  extend(chunk) {
    const at = this.n;
    for (let k = 0; k < chunk.length; k++) {
      const i = at + k;
      const c = chunk.charCodeAt(k);
      if (i < 2) this[i === 0 ? 'c0' : 'c1'] = c;
      const space = isSpace(c);
      if (!space) this.end = i + 1;
      if (!(space || c === 124 || c === 58 || c === 45)) this.sepChars = false;
      else if (c === 45) this.dash = true;
      if (i === this.hashes && c === 35) this.hashes++;
      if (this.lead < 0) {
        if (space) continue;
        this.lead = i;
        this.runEnd = i + 1;
        this.running = true;
        this.number = c >= 48 && c <= 57 ? 1 : 3;
        this.leadText = chunk[k];
        continue;
      }
      if (this.leadText.length < 3) this.leadText += chunk[k];
      if (this.running) {
        if (c === this.leadText.charCodeAt(0)) this.runEnd = i + 1;
        else this.running = false;
      }
      if (this.wordEnd < 0) {
        if (space) this.wordEnd = i;
        else if (this.number === 1) this.number = c >= 48 && c <= 57 ? 1 : c === 46 ? 2 : 3;
        else this.number = 3;
      } else if (this.next < 0 && !space) this.next = i;
    }
    this.n = at + chunk.length;
  }

  /** The code of the first character that is not white space (NaN when there is none). */
  leadChar() {
    return this.leadText.charCodeAt(0);
  }

  /** A line of three or more "-", "*" or "_" and nothing else but white space. */
  rule() {
    const c = this.leadChar();
    return (c === 45 || c === 42 || c === 95) && this.runEnd - this.lead >= 3 && this.end === this.runEnd;
  }
}

const MARK = /[`*]/g;

/**
 * The inline rendering of a growing text, read in chunks: `add` takes the next chunk of the
 * line, `read` reads up to where the text ends; together they cost about the chunk's length.
 * A marker that has no partner yet ("**" or a backtick) is shown as text for now and the text
 * after it is read as if it stayed so. When its partner arrives, the tokens from the marker on
 * are dropped and that stretch becomes bold or code; each stretch is dropped once, so the work
 * stays linear. With `code` set the text is only escaped (a line of a code block).
 * Tokens are plain text (`text`) or one element (`html`); `low` is the lowest number of tokens
 * kept since a view last took them.
 */
class InlineRun {
  constructor(/** @type {number} */ from, /** @type {boolean} */ code) {
    this.from = from;
    this.code = code;
    /** The run's text in the chunks it came in, with where each starts in the line. @type {string[]} */
    this.chunks = [];
    /** @type {number[]} */ this.starts = [];
    /** The line's length so far. */ this.len = 0;
    /** Where reading stopped; `rest` is the text from there on. */ this.i = from;
    this.rest = '';
    /** Where the text ends (white space after it is not shown). */ this.limit = from;
    /** @type {{ text?: string, html: string }[]} */ this.tokens = [];
    /** Markers waiting for a partner, in order, each with the number of tokens before it. @type {{ at: number, code: boolean, tok: number }[]} */
    this.pending = [];
    this.low = 0;
  }

  /** The next chunk of the line (the part before `from` is not this run's). @param {string} chunk */
  add(chunk) {
    const at = this.len;
    this.len += chunk.length;
    if (this.len <= this.from) return;
    if (at < this.from) chunk = chunk.slice(this.from - at);
    const start = this.len - chunk.length;
    const before = this.chunks.length ? this.chunks[this.chunks.length - 1] : '';
    this.chunks.push(chunk);
    this.starts.push(start);
    this.rest += chunk;
    if (this.pending.length) this.resolve(chunk, start, before.charCodeAt(before.length - 1));
  }

  /** The line's text from `a` to `b` (both within the run). */
  slice(/** @type {number} */ a, /** @type {number} */ b) {
    let lo = 0;
    let hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= a) lo = mid;
      else hi = mid - 1;
    }
    let out = '';
    for (let k = lo; k < this.chunks.length && this.starts[k] < b; k++) {
      const s = this.starts[k];
      out += this.chunks[k].slice(Math.max(0, a - s), b - s);
    }
    return out;
  }

  /** Drops the tokens from `n` on. */
  cut(/** @type {number} */ n) {
    this.tokens.length = n;
    if (n < this.low) this.low = n;
  }

  plain(/** @type {string} */ text) {
    if (text) this.tokens.push({ text, html: escapeHtml(text) });
  }

  /**
   * The first waiting marker whose partner is in the new chunk becomes bold or code.
   * @param {string} chunk @param {number} start  where it starts @param {number} before  the code of the character before it
   */
  resolve(chunk, start, before) {
    for (let k = 0; k < this.pending.length; k++) {
      const p = this.pending[k];
      let j = -1;
      if (p.code) {
        const x = chunk.indexOf('`');
        if (x >= 0) j = start + x;
      } else if (before === 42 && chunk.charCodeAt(0) === 42 && start - 1 >= p.at + 3) j = start - 1;
      else {
        const x = chunk.indexOf('**', Math.max(0, p.at + 3 - start));
        if (x >= 0) j = start + x;
      }
      if (j < 0) continue;
      this.cut(p.tok);
      this.pending.length = k;
      const inner = this.slice(p.at + (p.code ? 1 : 2), j);
      this.tokens.push({ html: p.code ? '<code>' + escapeHtml(inner) + '</code>' : '<strong>' + renderCodeOnly(inner) + '</strong>' });
      this.i = j + (p.code ? 1 : 2);
      this.rest = this.slice(this.i, this.len);
      return;
    }
  }

  /** Reads the text up to `limit`. */
  read(/** @type {number} */ limit) {
    this.limit = Math.max(this.limit, limit);
    const s = this.rest;
    const lim = this.limit - this.i;
    if (lim <= 0) return;
    if (this.code) {
      this.plain(s.slice(0, lim));
      this.rest = s.slice(lim);
      this.i += lim;
      return;
    }
    let k = 0;
    while (k < lim) {
      MARK.lastIndex = k;
      const c = MARK.exec(s)?.index ?? -1;
      if (c < 0 || c >= lim) {
        this.plain(s.slice(k, lim));
        k = lim;
        break;
      }
      this.plain(s.slice(k, c));
      // A marker at the very end: the next character decides what it is.
      if (c === s.length - 1) {
        k = c;
        break;
      }
      if (s.charCodeAt(c) === 96) {
        const j = s.indexOf('`', c + 1);
        if (j > c + 1) {
          this.tokens.push({ html: '<code>' + escapeHtml(s.slice(c + 1, j)) + '</code>' });
          k = j + 1;
          continue;
        }
        if (j < 0) this.pending.push({ at: this.i + c, code: true, tok: this.tokens.length });
      } else if (s.charCodeAt(c + 1) === 42) {
        const j = s.indexOf('**', c + 3);
        if (j >= 0) {
          this.tokens.push({ html: '<strong>' + renderCodeOnly(s.slice(c + 2, j)) + '</strong>' });
          k = j + 2;
          continue;
        }
        this.pending.push({ at: this.i + c, code: false, tok: this.tokens.length });
      }
      this.plain(s[c]);
      k = c + 1;
    }
    if (k > 0) {
      this.rest = s.slice(k);
      this.i += k;
    }
  }

  /** The text shown after the tokens (at most a marker at the end). */
  after() {
    return this.rest.slice(0, Math.max(0, this.limit - this.i));
  }

  html() {
    let out = '';
    for (const t of this.tokens) out += t.html;
    return out + escapeHtml(this.after());
  }
}

/**
 * A part of a block made from the unfinished last line (a paragraph's line, a list item, a
 * heading's or quote's text, a code line): its HTML is the inline run, wrapped in `tag` when it
 * has one. The same object stays in place while the line grows, so a view can follow its run.
 */
export class LivePart {
  constructor(/** @type {string} */ tag, /** @type {InlineRun} */ run) {
    this.tag = tag;
    this.run = run;
    /** The line's chunks the run has been given. */ this.seen = 0;
  }

  toString() {
    const inner = this.run.html();
    return this.tag ? `<${this.tag}>${inner}</${this.tag}>` : inner;
  }
}

/**
 * A table row made from the unfinished last line: the cells a later bar has closed, each
 * rendered once, and the open cell's inline run, which reads on as the line grows. Its HTML is
 * what `tableRow('td', cells(line))` gives for the line so far.
 */
export class LiveRow {
  constructor() {
    /** The HTML of the closed cells (`<td>…</td>`). @type {string[]} */ this.cells = [];
    /** The open cell's run, from its first character that is not white space. @type {InlineRun | null} */
    this.run = null;
    /** Bars read (the first one opens the row) and the line's length read. */
    this.bars = 0;
    this.len = 0;
    /** Just after the open cell's last character that is not white space. */ this.end = 0;
    /** The line's chunks read. */ this.seen = 0;
  }

  /** Reads the next chunk of the line. @param {string} chunk */
  add(chunk) {
    for (let k = 0; k <= chunk.length; ) {
      const bar = chunk.indexOf('|', k);
      this.cellText(chunk.slice(k, bar < 0 ? chunk.length : bar));
      if (bar < 0) return;
      if (this.bars++ > 0) this.cells.push('<td>' + this.openHtml() + '</td>');
      this.run = null;
      this.len++;
      k = bar + 1;
    }
  }

  /** Text of the open cell (no bar in it). @param {string} piece */
  cellText(piece) {
    const at = this.len;
    this.len += piece.length;
    if (this.bars === 0 || !piece) return;
    let last = -1;
    for (let i = piece.length - 1; i >= 0 && last < 0; i--) if (!isSpace(piece.charCodeAt(i))) last = i;
    if (last < 0) {
      this.run?.add(piece);
      return;
    }
    if (!this.run) {
      let first = 0;
      while (isSpace(piece.charCodeAt(first))) first++;
      this.run = new InlineRun(at + first, false);
      this.run.len = at;
    }
    this.run.add(piece);
    this.end = at + last + 1;
  }

  /** The open cell's inner HTML. */
  openHtml() {
    if (!this.run) return '';
    this.run.read(this.end);
    return this.run.html();
  }

  /** Whether the open cell is shown: it has text, or it is the row's only one ("|" alone). */
  openShown() {
    return this.run !== null || this.cells.length === 0;
  }

  toString() {
    return '<tr>' + this.cells.join('') + (this.openShown() ? '<td>' + this.openHtml() + '</td>' : '') + '</tr>';
  }
}

/** The unfinished last line of a stream: its chunks, their facts and the parts made of them. */
class OpenLine {
  constructor() {
    this.facts = new LineFacts();
    /** @type {string[]} */ this.chunks = [];
    /** Chunks the facts have read. */ this.read = 0;
    /** @type {Map<string, LivePart | LiveRow>} */ this.parts = new Map();
  }

  push(/** @type {string} */ chunk) {
    if (chunk) this.chunks.push(chunk);
  }

  /** Brings the facts up to the line so far. */
  update() {
    for (; this.read < this.chunks.length; this.read++) this.facts.extend(this.chunks[this.read]);
    return this.facts;
  }

  /** The line so far (its chunks joined into one, after the facts and parts have read them). */
  text() {
    this.update();
    const n = this.chunks.length;
    if (n > 1) {
      this.chunks = [this.chunks.join('')];
      this.read = 1;
      // A part that fell behind starts again from the whole line when it is next asked for.
      for (const [key, p] of this.parts) {
        if (p.seen < n) this.parts.delete(key);
        else p.seen = 1;
      }
    }
    return this.chunks[0] ?? '';
  }

  /** The part showing [from, to) of the line (`code`: escaped only), wrapped in `tag`. */
  part(/** @type {number} */ from, /** @type {number} */ to, /** @type {string} */ tag, /** @type {boolean} */ code) {
    const key = `${tag}:${from}:${code}`;
    let p = this.parts.get(key);
    if (!p) this.parts.set(key, (p = new LivePart(tag, new InlineRun(from, code))));
    for (; p.seen < this.chunks.length; p.seen++) p.run.add(this.chunks[p.seen]);
    p.run.read(to);
    return p;
  }

  /** The line as a table row. */
  row() {
    let r = /** @type {LiveRow | undefined} */ (this.parts.get('tr'));
    if (!r) this.parts.set('tr', (r = new LiveRow()));
    for (; r.seen < this.chunks.length; r.seen++) r.add(this.chunks[r.seen]);
    r.run?.read(r.end);
    return r;
  }
}

/**
 * One block of output. Its HTML is `open`, then (when it has parts) `partsOpen`, the parts
 * joined by `sep` and `partsClose`, then `close`. `parts` only ever grows and its entries never
 * change; `tail` holds the parts of a tentative render (the unfinished last line) and is empty in
 * the stream's own state; a tail part may be a `LivePart` or a `LiveRow`. `id` is the number of the line that
 * started the block.
 * @typedef {{ id: number, kind: string, open: string, close: string, sep: string,
 *   partsOpen: string, partsClose: string, parts: string[], tail: (string | LivePart | LiveRow)[] }} Block
 */

/** @returns {Block} */
function block(kind, id, open, close = '', sep = '', partsOpen = '', partsClose = '') {
  return { id, kind, open, close, sep, partsOpen, partsClose, parts: [], tail: [] };
}

/** @param {Block} b */
export function blockHtml(b) {
  const n = b.parts.length + b.tail.length;
  if (n === 0) return b.open + b.close;
  const parts = b.tail.length === 0 ? b.parts : b.parts.concat(b.tail);
  return b.open + b.partsOpen + parts.join(b.sep) + b.partsClose + b.close;
}

/** @param {Block} b  a copy whose new parts go to a tail of its own */
const tentativeCopy = (b) => b && { ...b, tail: [] };

/**
 * The line reader: feed it lines in order, then finish. Closed blocks go to `out`.
 */
class LineReader {
  /** @param {Block[]} out */
  constructor(out) {
    this.out = out;
    /** Lines fed so far (the id of the next block). */
    this.line = 0;
    /** When set, parts go to the tails (a tentative render on a copy of the state). */
    this.tentative = false;
    /**
     * The open paragraph: its block, its number of lines and its last line, which stays raw
     * until the next line shows whether it is the last (the last line is trimmed at its end).
     * `forms` remembers the last line's two renderings across tentative renders; `live` is the
     * part of an unfinished last line.
     * @type {null | { block: Block, count: number, last: string, forms: { raw: string, mid: string, end: string }, live?: LivePart }}
     */
    this.para = null;
    /** @type {Block | null} */ this.list = null;
    /** @type {Block | null} */ this.fence = null;
    /** @type {Block | null} */ this.table = null;
    /** A line starting with "|" waiting for the next: a table header or a paragraph line. @type {null | { line: string, id: number }} */
    this.bar = null;
  }

  /** A copy of the state for a tentative render into `out`; this reader is not changed by it. */
  fork(/** @type {Block[]} */ out) {
    const r = new LineReader(out);
    r.line = this.line;
    r.tentative = true;
    r.para = this.para && { ...this.para, block: tentativeCopy(this.para.block) };
    r.list = tentativeCopy(this.list);
    r.fence = tentativeCopy(this.fence);
    r.table = tentativeCopy(this.table);
    r.bar = this.bar;
    return r;
  }

  /** @param {Block} b @param {string | LivePart | LiveRow} html */
  add(b, html) {
    (this.tentative ? b.tail : b.parts).push(/** @type {string} */ (html));
  }

  /** The paragraph's last line, rendered as a middle line or as the last one. */
  lastLine(/** @type {'mid' | 'end'} */ form) {
    const p = /** @type {NonNullable<LineReader['para']>} */ (this.para);
    if (p.live) return p.live;
    const f = p.forms;
    if (f.raw !== p.last) {
      f.raw = p.last;
      f.mid = f.end = '';
    }
    if (!f[form]) {
      const first = p.count === 1;
      const text = form === 'end' ? (first ? p.last.trim() : p.last.trimEnd()) : first ? p.last.trimStart() : p.last;
      f[form] = renderInline(text);
    }
    return f[form];
  }

  paraLine(/** @type {string} */ line, /** @type {number} */ id) {
    if (!this.para) {
      this.para = { block: block('p', id, '<p>', '</p>', '<br>'), count: 1, last: line, forms: { raw: '', mid: '', end: '' } };
      return;
    }
    this.add(this.para.block, this.lastLine('mid'));
    this.para.last = line;
    this.para.count++;
  }

  closePara() {
    if (!this.para) return;
    this.add(this.para.block, this.lastLine('end'));
    this.out.push(this.para.block);
    this.para = null;
  }

  closeList() {
    if (!this.list) return;
    this.out.push(this.list);
    this.list = null;
  }

  closeBlocks() {
    this.closePara();
    this.closeList();
  }

  /** A line starting with "|" that turned out not to head a table joins the paragraph. */
  barToParagraph() {
    const bar = /** @type {NonNullable<LineReader['bar']>} */ (this.bar);
    this.bar = null;
    this.closeList();
    this.paraLine(bar.line, bar.id);
  }

  /** @param {string} line  one line without its line break */
  feed(line) {
    const facts = new LineFacts();
    facts.extend(line);
    this.take(line, facts, null);
  }

  /**
   * Reads one line. `open` is set for the unfinished last line of a stream (read on a fork,
   * then finished; `line` is then unused): its text goes into parts that follow the line as it
   * grows.
   * @param {string} line @param {LineFacts} f @param {OpenLine | null} open
   */
  take(line, f, open) {
    const id = this.line++;
    /** Inline text [from, to) of the line, wrapped in `tag` (`code`: escaped only). */
    const text = (/** @type {number} */ from, /** @type {number} */ to, tag = '', code = false) => {
      if (open) return open.part(from, to, tag, code);
      const inner = code ? escapeHtml(line.slice(from, to)) : renderInline(line.slice(from, to));
      return tag ? `<${tag}>${inner}</${tag}>` : inner;
    };
    const startsFence = f.leadText === '```';
    if (this.fence) {
      if (startsFence) {
        this.out.push(this.fence);
        this.fence = null;
      } else this.add(this.fence, text(0, f.n, '', true));
      return;
    }
    const startsBar = f.leadChar() === 124;
    if (this.table) {
      if (startsBar) {
        this.add(this.table, open ? open.row() : tableRow('td', cells(line)));
        return;
      }
      this.out.push(this.table);
      this.table = null;
    }
    if (this.bar) {
      if (f.lead >= 0 && f.sepChars && f.dash) {
        this.closeBlocks();
        const head = '<table><thead>' + tableRow('th', cells(this.bar.line)) + '</thead>';
        this.table = block('table', this.bar.id, head, '</table>', '', '<tbody>', '</tbody>');
        this.bar = null;
        return;
      }
      this.barToParagraph();
    }

    if (startsFence) {
      this.closeBlocks();
      this.fence = block('pre', id, '<pre><code>', '</code></pre>', '\n');
      return;
    }
    // Only the next line tells whether this heads a table (an unfinished line has none).
    if (startsBar && !open) {
      this.bar = { line, id };
      return;
    }
    if (f.rule()) {
      this.closeBlocks();
      this.out.push(block('hr', id, '<hr>'));
      return;
    }
    if (f.lead === 0 && f.hashes >= 1 && f.hashes <= 6 && f.wordEnd === f.hashes && f.next >= 0) {
      this.closeBlocks();
      const b = block(`h${f.hashes}`, id, `<h${f.hashes}>`, `</h${f.hashes}>`);
      this.add(b, text(f.next, f.end));
      this.out.push(b);
      return;
    }
    if (f.c0 === 62) {
      this.closeBlocks();
      const b = block('blockquote', id, '<blockquote>', '</blockquote>');
      this.add(b, text(f.c1 >= 0 && isSpace(f.c1) ? 2 : 1, f.n));
      this.out.push(b);
      return;
    }
    const marker = f.leadChar();
    const bullet = f.wordEnd === f.lead + 1 && (marker === 45 || marker === 42);
    if (bullet || (f.number === 2 && f.wordEnd >= 0)) {
      this.closePara();
      const kind = bullet ? 'ul' : 'ol';
      if (this.list?.kind !== kind) {
        this.closeList();
        this.list = block(kind, id, `<${kind}>`, `</${kind}>`);
      }
      this.add(this.list, f.next >= 0 ? text(f.next, f.end, 'li') : text(f.n, f.n, 'li'));
      return;
    }
    if (f.lead < 0) {
      this.closeBlocks();
      return;
    }
    this.closeList();
    this.paraLine(line, id);
    const para = /** @type {NonNullable<LineReader['para']>} */ (this.para);
    if (open) para.live = /** @type {LivePart} */ (text(para.count === 1 ? f.lead : 0, f.end));
  }

  /** The end of the text: every open block is closed (an unclosed code block runs to here). */
  finish() {
    if (this.fence) this.out.push(this.fence);
    if (this.table) this.out.push(this.table);
    this.fence = this.table = null;
    if (this.bar) this.barToParagraph();
    this.closeBlocks();
  }
}

/** @param {string} text */
function normalise(text) {
  const raw = String(text ?? '');
  return raw.indexOf('\r') < 0 ? raw : raw.replace(/\r\n/g, '\n');
}

/**
 * The blocks of a whole text.
 * @param {string} text
 * @returns {Block[]}
 */
export function markdownBlocks(text) {
  const out = /** @type {Block[]} */ ([]);
  const reader = new LineReader(out);
  for (const line of normalise(text).split('\n')) reader.feed(line);
  reader.finish();
  return out;
}

/**
 * Renders a bot message's text to HTML.
 * @param {string} text
 * @returns {string}
 */
export function renderMarkdown(text) {
  let html = '';
  for (const b of markdownBlocks(text)) html += blockHtml(b);
  return html;
}

/**
 * A text that grows at its end (a streamed reply). `append` consumes every line the new text
 * completes; `view` renders the unfinished last line on a copy of the state, continuing what the
 * last view read of that line. Each costs about the length of the new text, not of the whole
 * text or of the line.
 */
export class MarkdownStream {
  constructor() {
    /** Closed blocks, in order; only ever appended to. @type {Block[]} */
    this.closed = [];
    this.reader = new LineReader(this.closed);
    /** The text after the last line break. */
    this.open = new OpenLine();
  }

  /** @param {string} delta */
  append(delta) {
    if (!delta) return;
    let from = 0;
    for (let nl = delta.indexOf('\n'); nl >= 0; nl = delta.indexOf('\n', from)) {
      let line = this.open.text() + delta.slice(from, nl);
      // CR LF counts as one line break.
      if (line.charCodeAt(line.length - 1) === 13) line = line.slice(0, -1);
      this.reader.feed(line);
      this.open = new OpenLine();
      from = nl + 1;
    }
    this.open.push(from > 0 ? delta.slice(from) : delta);
  }

  /**
   * The blocks of the text so far: `closed` (the stream's own list; blocks in it never change)
   * and `open`, the blocks that the unfinished end produces, which may change with more text.
   * @returns {{ closed: Block[], open: Block[] }}
   */
  view() {
    const open = /** @type {Block[]} */ ([]);
    const r = this.reader.fork(open);
    r.take('', this.open.update(), this.open);
    r.finish();
    return { closed: this.closed, open };
  }

  /** The HTML of the text so far. */
  html() {
    const { closed, open } = this.view();
    let html = '';
    for (const b of closed) html += blockHtml(b);
    for (const b of open) html += blockHtml(b);
    return html;
  }
}

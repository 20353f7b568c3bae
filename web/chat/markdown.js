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

const SEPARATOR = /^[|:\-\s]+$/;
const RULE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const HEADING = /^(#{1,6})\s+(\S[^]*)$/;
const QUOTE = /^>\s?([^]*)$/;
const BULLET = /^\s*[-*]\s+([^]*)$/;
const NUMBERED = /^\s*\d+\.\s+([^]*)$/;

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


/**
 * One block of output. Its HTML is `open`, then (when it has parts) `partsOpen`, the parts
 * joined by `sep` and `partsClose`, then `close`. `parts` only ever grows and its entries never
 * change; `tail` holds the parts of a tentative render (the unfinished last line) and is empty in
 * the stream's own state. `id` is the number of the line that started the block.
 * @typedef {{ id: number, kind: string, open: string, close: string, sep: string,
 *   partsOpen: string, partsClose: string, parts: string[], tail: string[] }} Block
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
     * `forms` remembers the last line's two renderings across tentative renders.
     * @type {null | { block: Block, count: number, last: string, forms: { raw: string, mid: string, end: string } }}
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

  /** @param {Block} b @param {string} html */
  add(b, html) {
    (this.tentative ? b.tail : b.parts).push(html);
  }

  /** The paragraph's last line, rendered as a middle line or as the last one. */
  lastLine(/** @type {'mid' | 'end'} */ form) {
    const p = /** @type {NonNullable<LineReader['para']>} */ (this.para);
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
    const id = this.line++;
    if (this.fence) {
      if (line.trim().startsWith('```')) {
        this.out.push(this.fence);
        this.fence = null;
      } else this.add(this.fence, escapeHtml(line));
      return;
    }
    if (this.table) {
      if (line.trim().startsWith('|')) {
        this.add(this.table, tableRow('td', cells(line)));
        return;
      }
      this.out.push(this.table);
      this.table = null;
    }
    const trimmed = line.trim();
    if (this.bar) {
      if (trimmed.includes('-') && SEPARATOR.test(trimmed)) {
        this.closeBlocks();
        const head = '<table><thead>' + tableRow('th', cells(this.bar.line)) + '</thead>';
        this.table = block('table', this.bar.id, head, '</table>', '', '<tbody>', '</tbody>');
        this.bar = null;
        return;
      }
      this.barToParagraph();
    }

    if (trimmed.startsWith('```')) {
      this.closeBlocks();
      this.fence = block('pre', id, '<pre><code>', '</code></pre>', '\n');
      return;
    }
    if (trimmed.startsWith('|')) {
      // Only the next line tells whether this heads a table.
      this.bar = { line, id };
      return;
    }
    if (RULE.test(line)) {
      this.closeBlocks();
      this.out.push(block('hr', id, '<hr>'));
      return;
    }
    let m = HEADING.exec(line);
    if (m) {
      this.closeBlocks();
      const level = m[1].length;
      this.out.push(block(`h${level}`, id, `<h${level}>${renderInline(m[2].trim())}</h${level}>`));
      return;
    }
    m = QUOTE.exec(line);
    if (m) {
      this.closeBlocks();
      this.out.push(block('blockquote', id, '<blockquote>' + renderInline(m[1]) + '</blockquote>'));
      return;
    }
    const bullet = BULLET.exec(line);
    const item = bullet ?? NUMBERED.exec(line);
    if (item) {
      this.closePara();
      const kind = bullet ? 'ul' : 'ol';
      if (this.list?.kind !== kind) {
        this.closeList();
        this.list = block(kind, id, `<${kind}>`, `</${kind}>`);
      }
      this.add(this.list, '<li>' + renderInline(item[1].trim()) + '</li>');
      return;
    }
    if (trimmed === '') {
      this.closeBlocks();
      return;
    }
    this.closeList();
    this.paraLine(line, id);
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
 * completes; `view` renders the unfinished last line on a copy of the state. Each costs about
 * the length of the new text or of the last line, not of the whole text.
 */
export class MarkdownStream {
  constructor() {
    /** Closed blocks, in order; only ever appended to. @type {Block[]} */
    this.closed = [];
    this.reader = new LineReader(this.closed);
    /** The text after the last line break. */
    this.rest = '';
    /** How much of `rest` is known to hold no line break. */
    this.scanned = 0;
  }

  /** @param {string} delta */
  append(delta) {
    if (!delta) return;
    this.rest += delta;
    let from = 0;
    for (let nl = this.rest.indexOf('\n', this.scanned); nl >= 0; nl = this.rest.indexOf('\n', from)) {
      // CR LF counts as one line break.
      const end = nl > from && this.rest.charCodeAt(nl - 1) === 13 ? nl - 1 : nl;
      this.reader.feed(this.rest.slice(from, end));
      from = nl + 1;
    }
    if (from > 0) this.rest = this.rest.slice(from);
    this.scanned = this.rest.length;
  }

  /**
   * The blocks of the text so far: `closed` (the stream's own list; blocks in it never change)
   * and `open`, the blocks that the unfinished end produces, which may change with more text.
   * @returns {{ closed: Block[], open: Block[] }}
   */
  view() {
    const open = /** @type {Block[]} */ ([]);
    const r = this.reader.fork(open);
    r.feed(this.rest);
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

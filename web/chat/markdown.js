// The restricted Markdown of bot messages: code fences, tables, rules, headings, quotes, bullet
// and numbered lists, paragraphs with line breaks, bold and inline code. Everything else is
// escaped; no links, images, attributes or raw HTML are ever produced.
//
// A streamed reply re-renders its whole text on every chunk, so the renderer remembers where
// it last saw a blank line outside a code block: everything before such a line is finished
// (a blank line closes every open block) and a longer text with the same beginning resumes
// from there. The answer is always exactly what a fresh render of the whole text gives.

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
 * Renders lines[start..] with every block closed at the start.
 * @param {string[]} lines
 * @param {number} start  index of the first line
 * @param {number} offset  character offset of that line in the text
 * @returns {{ html: string, mark: null | { offset: number, html: string } }} the HTML and the
 *   last point after a complete blank line outside a code block (text offset, HTML so far)
 */
function renderLines(lines, start, offset) {
  let html = '';
  /** @type {string[] | null} */
  let para = null;
  /** @type {'ul' | 'ol' | null} */
  let list = null;
  /** @type {null | { offset: number, html: string }} */
  let mark = null;

  const closePara = () => {
    if (para) {
      const text = para.join('\n').trim();
      html += '<p>' + text.split('\n').map(renderInline).join('<br>') + '</p>';
      para = null;
    }
  };
  const closeList = () => {
    if (list) {
      html += `</${list}>`;
      list = null;
    }
  };

  const n = lines.length;
  let i = start;
  let at = offset; // offset of lines[i]
  const next = () => {
    at += lines[i].length + 1;
    i++;
  };
  while (i < n) {
    const line = lines[i];
    const trimmed = line.trim();

    if (trimmed.startsWith('```')) {
      closePara();
      closeList();
      next();
      const body = [];
      while (i < n && !lines[i].trim().startsWith('```')) {
        body.push(lines[i]);
        next();
      }
      if (i < n) next(); // the closing fence
      html += '<pre><code>' + escapeHtml(body.join('\n')) + '</code></pre>';
      continue;
    }

    if (trimmed.startsWith('|') && i + 1 < n) {
      const sep = lines[i + 1].trim();
      if (sep.includes('-') && SEPARATOR.test(sep)) {
        closePara();
        closeList();
        html += '<table><thead>' + tableRow('th', cells(line)) + '</thead>';
        next();
        next();
        let body = '';
        while (i < n && lines[i].trim().startsWith('|')) {
          body += tableRow('td', cells(lines[i]));
          next();
        }
        html += (body ? '<tbody>' + body + '</tbody>' : '') + '</table>';
        continue;
      }
    }

    if (RULE.test(line)) {
      closePara();
      closeList();
      html += '<hr>';
      next();
      continue;
    }

    let m = HEADING.exec(line);
    if (m) {
      closePara();
      closeList();
      const level = m[1].length;
      html += `<h${level}>${renderInline(m[2].trim())}</h${level}>`;
      next();
      continue;
    }

    m = QUOTE.exec(line);
    if (m) {
      closePara();
      closeList();
      html += '<blockquote>' + renderInline(m[1]) + '</blockquote>';
      next();
      continue;
    }

    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      closePara();
      const kind = bullet ? 'ul' : 'ol';
      if (list !== kind) {
        closeList();
        html += `<${kind}>`;
        list = kind;
      }
      html += '<li>' + renderInline(/** @type {RegExpExecArray} */ (bullet || numbered)[1].trim()) + '</li>';
      next();
      continue;
    }

    if (trimmed === '') {
      closePara();
      closeList();
      next();
      // A blank line followed by more text is final: nothing after it can change what came before.
      if (i < n) mark = { offset: at, html };
      continue;
    }

    closeList();
    (para ??= []).push(line);
    next();
  }
  closePara();
  closeList();
  return { html, mark };
}

/** Recent resume points, newest first: a few streams may grow side by side. */
const marks = /** @type {{ prefix: string, html: string }[]} */ ([]);
const MARKS_KEPT = 8;

/**
 * Renders a bot message's text to HTML.
 * @param {string} text
 * @returns {string}
 */
export function renderMarkdown(text) {
  const raw = String(text ?? '');
  const src = raw.indexOf('\r') < 0 ? raw : raw.replace(/\r\n/g, '\n');
  let start = 0;
  let prefixHtml = '';
  for (let k = 0; k < marks.length; k++) {
    const mk = marks[k];
    if (mk.prefix.length <= src.length && src.startsWith(mk.prefix)) {
      start = mk.prefix.length;
      prefixHtml = mk.html;
      if (k > 0) marks.unshift(...marks.splice(k, 1));
      break;
    }
  }
  const lines = src.slice(start).split('\n');
  const { html, mark } = renderLines(lines, 0, 0);
  if (mark && mark.offset > 0) {
    const entry = { prefix: src.slice(0, start + mark.offset), html: prefixHtml + mark.html };
    if (start > 0 && marks[0] && marks[0].prefix.length === start) marks[0] = entry;
    else {
      marks.unshift(entry);
      if (marks.length > MARKS_KEPT) marks.length = MARKS_KEPT;
    }
  }
  return prefixHtml + html;
}

/**
 * The same rendering without the resume points (tests compare both).
 * @param {string} text
 */
export function renderMarkdownFresh(text) {
  const src = String(text ?? '').replace(/\r\n/g, '\n');
  return renderLines(src.split('\n'), 0, 0).html;
}

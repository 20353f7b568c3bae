// The renderer's rules written the plain way, as the oracle of the tests: the whole text split
// into lines and read with look-ahead, every block closed at the end. The page's renderer reads
// line by line with a state so that a growing text is read once; both must agree on every text.
import { escapeHtml, renderInline } from '../../../web/chat/markdown.js';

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

/** @param {string[]} lines */
function renderLines(lines) {
  let html = '';
  /** @type {string[] | null} */
  let para = null;
  /** @type {'ul' | 'ol' | null} */
  let list = null;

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
  let i = 0;
  const next = () => {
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
      continue;
    }

    closeList();
    (para ??= []).push(line);
    next();
  }
  closePara();
  closeList();
  return html;
}


/** @param {string} text */
export function referenceRender(text) {
  const src = String(text ?? '').replace(/\r\n/g, '\n');
  return renderLines(src.split('\n'));
}

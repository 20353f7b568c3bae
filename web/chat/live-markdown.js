// A bot message whose text grows (a streamed or revealed reply), shown in its element. New text
// is taken at once; the element is brought up to date at most once per animation frame, and
// then only the blocks and parts that changed are replaced: a growing code block gains lines, a
// growing table rows, a paragraph its last line, and nothing before them is parsed or touched
// again. The unfinished last line is followed too: its text nodes grow, and only what its last
// markers change (a marker that finds its partner) is replaced, so a reply that is one long line
// costs what each delta adds. An unfinished table row shows the cells a bar has closed, each
// parsed once, and grows its open cell the same way. The element's HTML is always what `renderMarkdown` gives for the
// text so far.

import { MarkdownStream, LivePart, LiveRow } from './markdown.js';

/** @typedef {import('./markdown.js').Block} Block */

/**
 * A block as shown: its element, where its parts go, and each part's HTML and nodes.
 * @typedef {{ id: number, kind: string, open: string, el: Element, box: Element | null,
 *   html: (string | LivePart | LiveRow)[], nodes: (Node[] | LiveNodes | LiveRowNodes)[], fixed: number }} Shown
 */

/**
 * The nodes of a part that follows the unfinished line: one entry per token of its run (plain
 * text runs share a text node, each entry knowing where its text starts in it), then the text
 * not yet read as tokens.
 */
class LiveNodes {
  constructor(/** @type {Node[]} */ lead, /** @type {Element} */ parent) {
    this.lead = lead;
    this.parent = parent;
    /** @type {{ node: Node, off: number }[]} */ this.done = [];
    /** @type {Text | null} */ this.extra = null;
  }

  /** Brings the nodes up to the run: drops what it dropped, adds what it added. @param {LivePart['run']} run */
  sync(run) {
    let k = Math.min(this.done.length, run.low);
    for (let t = this.done.length - 1; t >= k; t--) {
      const { node, off } = this.done[t];
      if (off > 0) /** @type {Text} */ (node).deleteData(off, /** @type {Text} */ (node).length - off);
      else node.parentNode?.removeChild(node);
    }
    this.done.length = k;
    for (; k < run.tokens.length; k++) {
      const tok = run.tokens[k];
      const last = this.done[this.done.length - 1];
      if (tok.text !== undefined && last && last.node.nodeType === 3 && last.node.nextSibling === this.extra) {
        const text = /** @type {Text} */ (last.node);
        this.done.push({ node: text, off: text.length });
        text.appendData(parsedText(tok.text));
        continue;
      }
      const node = tok.text !== undefined ? document.createTextNode(parsedText(tok.text)) : parse(tok.html)[0];
      this.parent.insertBefore(node, this.extra);
      this.done.push({ node, off: 0 });
    }
    run.low = run.tokens.length;
    const rest = parsedText(run.after());
    if (rest && this.extra) {
      if (this.extra.data !== rest) this.extra.data = rest;
    } else if (rest) this.extra = this.parent.appendChild(document.createTextNode(rest));
    else if (this.extra) {
      this.extra.remove();
      this.extra = null;
    }
  }

  remove() {
    for (const n of this.lead) n.parentNode?.removeChild(n);
    for (const { node, off } of this.done) if (off === 0) node.parentNode?.removeChild(node);
    this.extra?.remove();
  }
}

/**
 * The nodes of a row that follows the unfinished line: its element, the cells a bar closed
 * (parsed once each) and the open cell, whose nodes follow its run.
 */
class LiveRowNodes {
  constructor(/** @type {Node[]} */ lead, /** @type {Element} */ tr) {
    this.lead = lead;
    this.tr = tr;
    /** Closed cells shown. */ this.cells = 0;
    /** @type {Element | null} */ this.td = null;
    /** @type {LiveNodes | null} */ this.live = null;
    /** @type {LivePart['run'] | null} */ this.run = null;
  }

  /** @param {LiveRow} row */
  sync(row) {
    if (row.cells.length > this.cells) {
      this.dropOpen();
      for (; this.cells < row.cells.length; this.cells++) this.tr.append(...parse(`<table><tr>${row.cells[this.cells]}</tr></table>`, 'td'));
    }
    if (!row.openShown()) return this.dropOpen();
    if (!this.td) this.td = this.tr.appendChild(document.createElement('td'));
    if (row.run !== this.run) {
      this.td.replaceChildren();
      this.run = row.run;
      this.live = this.run && new LiveNodes([], this.td);
      if (this.run) this.run.low = 0;
    }
    if (this.run) this.live?.sync(this.run);
  }

  dropOpen() {
    this.td?.remove();
    this.td = this.live = this.run = null;
  }

  remove() {
    for (const n of this.lead) n.parentNode?.removeChild(n);
    this.tr.remove();
  }
}

/** Text as the HTML parser would leave it (a lone CR is read as LF; a line holds no LF). */
const parsedText = (/** @type {string} */ t) => (t.indexOf('\r') < 0 ? t : t.replace(/\r/g, '\n'));

/** @param {Node[] | LiveNodes | LiveRowNodes} nodes */
function removePart(nodes) {
  if (nodes instanceof LiveNodes || nodes instanceof LiveRowNodes) nodes.remove();
  else for (const n of nodes) n.parentNode?.removeChild(n);
}

/**
 * Parses HTML (a block or a part of one) into nodes of the page's document; with `select`, the
 * elements it names within (a cell is parsed inside its table).
 */
function parse(/** @type {string} */ html, select = '') {
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  return select ? [...tpl.content.querySelectorAll(select)] : [...tpl.content.childNodes];
}

export class LiveMarkdown {
  /**
   * @param {HTMLElement} target  the element that shows the text (emptied now)
   * @param {() => void} [afterUpdate]  runs after each update of the element (scrolling)
   */
  constructor(target, afterUpdate = () => {}) {
    this.target = target;
    this.afterUpdate = afterUpdate;
    this.stream = new MarkdownStream();
    /** How many of the stream's closed blocks are shown in their final form (and no longer tracked). */
    this.final = 0;
    /** The blocks shown after those, in order. @type {Shown[]} */
    this.shown = [];
    this.frame = 0;
    target.replaceChildren();
  }

  /** Adds text; the element follows in the next animation frame. @param {string} delta */
  append(delta) {
    this.stream.append(delta);
    if (!this.frame) this.frame = requestAnimationFrame(() => this.flush());
  }

  /** Brings the element up to date now. */
  flush() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    const { closed, open } = this.stream.view();
    const want = closed.slice(this.final).concat(open);
    let k = 0;
    for (; k < want.length && k < this.shown.length; k++) {
      const s = this.shown[k];
      const b = want[k];
      if (s.id !== b.id || s.kind !== b.kind || s.open !== b.open) break;
      this.patchParts(s, b);
    }
    for (const s of this.shown.splice(k)) s.el.remove();
    for (const b of want.slice(k)) {
      const s = this.build(b);
      this.target.append(s.el);
      this.shown.push(s);
    }
    // Closed blocks never change again: they are left as they are from now on.
    const done = closed.length - this.final;
    this.shown.splice(0, done);
    this.final = closed.length;
    this.afterUpdate();
  }

  /** Stops a pending update (the element is left as it is). */
  cancel() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  /** @param {Block} b @returns {Shown} */
  build(b) {
    const el = /** @type {Element} */ (parse(b.open + b.close)[0]);
    /** @type {Shown} */
    const s = { id: b.id, kind: b.kind, open: b.open, el, box: null, html: [], nodes: [], fixed: 0 };
    this.patchParts(s, b);
    return s;
  }

  /** Replaces the parts of a shown block from the first that differs. @param {Shown} s @param {Block} b */
  patchParts(s, b) {
    const fixedNow = b.parts.length;
    const total = fixedNow + b.tail.length;
    const partAt = (/** @type {number} */ j) => (j < fixedNow ? b.parts[j] : b.tail[j - fixedNow]);
    let j = Math.min(s.fixed, total);
    for (; j < total && j < s.html.length && s.html[j] === partAt(j); j++) {
      const nodes = s.nodes[j];
      if (nodes instanceof LiveNodes) nodes.sync(/** @type {LivePart} */ (s.html[j]).run);
      else if (nodes instanceof LiveRowNodes) nodes.sync(/** @type {LiveRow} */ (s.html[j]));
    }
    for (const nodes of s.nodes.splice(j)) removePart(nodes);
    s.html.length = j;
    for (; j < total; j++) {
      const html = partAt(j);
      const box = this.partsBox(s);
      const sep = j > 0 ? parse(b.sep) : [];
      box.append(...sep);
      /** @type {Node[] | LiveNodes | LiveRowNodes} */
      let nodes;
      if (html instanceof LivePart) {
        const wrap = html.tag ? /** @type {Element} */ (parse(`<${html.tag}></${html.tag}>`)[0]) : null;
        if (wrap) box.append(wrap);
        nodes = new LiveNodes(wrap ? [...sep, wrap] : sep, wrap ?? box);
        html.run.low = 0;
        nodes.sync(html.run);
      } else if (html instanceof LiveRow) {
        const tr = box.appendChild(document.createElement('tr'));
        nodes = new LiveRowNodes(sep, tr);
        nodes.sync(html);
      } else {
        nodes = sep.concat(parse(html));
        box.append(...nodes.slice(sep.length));
      }
      s.html.push(html);
      s.nodes.push(nodes);
    }
    // A table shows its body only while it has rows.
    if (total === 0 && s.kind === 'table' && s.box) {
      s.box.remove();
      s.box = null;
    }
    s.fixed = fixedNow;
  }

  /** Where a block's parts go. @param {Shown} s */
  partsBox(s) {
    if (s.box) return s.box;
    if (s.kind === 'pre') s.box = /** @type {Element} */ (s.el.firstChild);
    else if (s.kind === 'table') s.box = s.el.appendChild(document.createElement('tbody'));
    else s.box = s.el;
    return s.box;
  }
}

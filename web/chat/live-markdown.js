// A bot message whose text grows (a streamed or revealed reply), shown in its element. New text
// is taken at once; the element is brought up to date at most once per animation frame (fewer
// when updates are costly, see UPDATE_SHARE), and then only the blocks and parts that changed are
// replaced: a growing code block gains lines, a growing table rows, a paragraph its last line, and
// nothing before them is parsed or touched again. The unfinished last line is followed too: its
// text goes into short text nodes, the last of which is replaced by a longer one as it grows, and
// only what its last markers change (a marker that finds its partner) is replaced, so a reply
// that is one long line costs what each delta adds. An unfinished table row shows the cells a bar has closed, each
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

  /**
   * Brings the nodes up to the run: drops what it dropped, adds what it added. A text node that
   * changes is replaced by a new one with its new text, at most once per update: in a long
   * paragraph the engine does far more work for a change of a laid-out text node's data than
   * for a new node (and node text is kept short, see TEXT_NODE_CHARS).
   * @param {LivePart['run']} run
   */
  sync(run) {
    let k = Math.min(this.done.length, run.low);
    // The dropped tokens of one text node are one stretch at its end: it is cut once.
    for (let t = k; t < this.done.length; t++) {
      const { node, off } = this.done[t];
      if (t > k && this.done[t - 1].node === node) continue;
      if (off > 0) this.retext(/** @type {Text} */ (node), /** @type {Text} */ (node).data.slice(0, off), t);
      else node.parentNode?.removeChild(node);
    }
    this.done.length = k;
    /** The text node growing in this update, and what it gains. */
    let grow = /** @type {Text | null} */ (null);
    let add = '';
    const put = () => {
      if (grow && add) this.retext(grow, grow.data + add, this.done.length - 1);
      grow = null;
      add = '';
    };
    for (; k < run.tokens.length; k++) {
      const tok = run.tokens[k];
      const last = this.done[this.done.length - 1];
      if (tok.text !== undefined && last && last.node.nodeType === 3 && last.node.nextSibling === this.extra) {
        const text = /** @type {Text} */ (last.node);
        if (text !== grow) put();
        if (!freshNode(text.length + add.length, tok.text)) {
          grow = text;
          this.done.push({ node: text, off: text.length + add.length });
          add += parsedText(tok.text);
          continue;
        }
      }
      put();
      const node = tok.text !== undefined ? document.createTextNode(parsedText(tok.text)) : parse(tok.html)[0];
      this.parent.insertBefore(node, this.extra);
      this.done.push({ node, off: 0 });
    }
    put();
    run.low = run.tokens.length;
    const rest = parsedText(run.after());
    if (rest && this.extra) {
      if (this.extra.data !== rest) this.extra = this.retext(this.extra, rest, -1);
    } else if (rest) this.extra = this.parent.appendChild(document.createTextNode(rest));
    else if (this.extra) {
      this.extra.remove();
      this.extra = null;
    }
  }

  /**
   * Puts a new text node with `data` in the place of `node`, and makes the tokens that were in
   * `node` (one stretch of `done`, around index `at`) name it.
   * @param {Text} node @param {string} data @param {number} at
   */
  retext(node, data, at) {
    const fresh = document.createTextNode(data);
    node.parentNode?.replaceChild(fresh, node);
    for (let t = at; t >= 0 && this.done[t]?.node === node; t--) this.done[t].node = fresh;
    for (let t = at + 1; at >= 0 && this.done[t]?.node === node; t++) this.done[t].node = fresh;
    return fresh;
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

/**
 * Plain text grows its text node up to about this many characters; then the next text that
 * starts a character of its own goes into a new node. The engine copies a text node's whole data
 * on every append or delete, and lays the changed node out again, so one node holding a 100 KB
 * line would make each update cost what the line holds.
 */
const TEXT_NODE_CHARS = 1024;
/**
 * Characters that always begin a character of their own (a grapheme) and never join the one
 * before in normalisation: white space, printable ASCII, CJK punctuation and kana without the
 * combining sound marks, CJK ideographs, Hangul syllables. A new node begins only there, so a
 * search of the text, which folds each node's text per grapheme, reads it as it read one node.
 */
const OWN_START = /^[\s!-~\u3000-\u3098\u309b-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7a3]/;

/** Whether `text` goes into a new node rather than onto the end of one of `length` characters. @param {number} length @param {string} text */
const freshNode = (length, text) => length >= TEXT_NODE_CHARS && OWN_START.test(text);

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

/**
 * An update, with the layout its `afterUpdate` reads, takes at most about 1 / UPDATE_SHARE of the
 * main thread: after one that took t ms the next waits until t × UPDATE_SHARE ms have passed since
 * it began. A short reply's update takes well under a frame and is made in every frame; a
 * paragraph of a hundred kilobytes, which the engine lays out as a whole whenever it changes,
 * grows in fewer, larger steps instead of taking every frame.
 */
const UPDATE_SHARE = 3;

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
    /** The time before which no update is made from a frame (see UPDATE_SHARE). */
    this.next = 0;
    this.onFrame = () => {
      this.frame = 0;
      if (performance.now() < this.next) this.frame = requestAnimationFrame(this.onFrame);
      else this.flush();
    };
    target.replaceChildren();
  }

  /** Adds text; the element follows in an animation frame. @param {string} delta */
  append(delta) {
    this.stream.append(delta);
    if (!this.frame) this.frame = requestAnimationFrame(this.onFrame);
  }

  /** Brings the element up to date now. */
  flush() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    const t0 = performance.now();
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
    this.next = t0 + (performance.now() - t0) * UPDATE_SHARE;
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

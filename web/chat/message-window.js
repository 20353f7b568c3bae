// Long message lists: only the newest messages are built when a list is drawn (enough for the
// first screens); older ones are built in batches as the user scrolls up towards them, and the
// messages on screen stay where they are while the batch is put above them. A list of thousands
// of messages thus opens as fast as a short one and its element count grows only with what the
// user actually scrolls through. A list drawn with `sync` keeps the element of every message
// whose key did not change, so a new message only adds its own and a changed one replaces only
// its own; with a cap, batches far above the view are dropped again (and built anew when the
// user scrolls back up), so a long session's element count stays bounded too. Messages that
// arrive while the list is shown are added at its end (`append`) and dropped the same way once
// they are far above the view, except those the caller still changes (`pinned`).

/** Messages built when a list is drawn, and per batch further up. */
export const WINDOW_BATCH = 40;
/** A new batch is built while fewer than this many screen heights are left above the view. */
const AHEAD_SCREENS = 1.5;

/** The window drawing into each box, so that a search of the box can have older messages built. */
const windows = new WeakMap();

/** @param {Element} box @returns {MessageWindow | undefined} the window that draws into the box */
export function windowOf(box) {
  return windows.get(box);
}

export class MessageWindow {
  /**
   * @param {HTMLElement} box  the element the messages go into
   * @param {() => HTMLElement | null} scroller  the element that scrolls them
   */
  constructor(box, scroller, cap = 0) {
    this.box = box;
    this.scroller = scroller;
    /** Built messages beyond which batches far above the view are dropped (0: none are). */
    this.cap = cap;
    /** The built messages' elements, oldest first. @type {Node[]} */
    this.rows = [];
    /** Per built element, its key (`sync`). @type {Map<string, Node>} */
    this.keyed = new Map();
    /** @type {((i: number) => string) | null} */
    this.key = null;
    this.count = 0;
    /** How many of the newest messages are built. */
    this.built = 0;
    /** @type {(i: number) => Node} */
    this.build = () => document.createTextNode('');
    /** The element of the oldest built message (the next batch goes before it). @type {Node | null} */
    this.first = null;
    this.listening = /** @type {HTMLElement | null} */ (null);
    this.onScroll = () => this.fill();
    /** While set, built messages are kept however far above the view (a search runs over them). */
    this.holding = false;
    /** Whether a built message must stay (its element is still being written to). */
    this.pinned = (/** @type {Node} */ _node) => false;
    windows.set(box, this);
  }

  /**
   * Draws the newest messages of a list of `count`, replacing the box's content. The caller
   * places the view (at the bottom, say) and then calls `fill`.
   * @param {number} count
   * @param {(i: number) => Node} build  builds message i (0 is the oldest)
   * @param {number} [keep]  at least this many of the newest are built (a redraw of the same
   *   list keeps what the user had scrolled through, so the view does not move)
   */
  draw(count, build, keep = 0) {
    this.count = count;
    this.build = build;
    this.built = Math.min(count, Math.max(WINDOW_BATCH, keep));
    const nodes = [];
    for (let i = count - this.built; i < count; i++) nodes.push(build(i));
    this.box.replaceChildren(...nodes);
    this.rows = nodes;
    this.key = null;
    this.keyed.clear();
    this.first = nodes[0] ?? null;
    this.listen();
  }

  /**
   * Draws like `draw`, keeping the element of each message whose key is one that is built
   * already, in place: appending a message adds one element, a message whose key changed (its
   * read count, say) gets a new one, and nothing else is touched.
   * @param {number} count @param {(i: number) => Node} build
   * @param {(i: number) => string} key  names all that message i's element shows
   * @param {number} [keep]
   */
  sync(count, build, key, keep = 0) {
    this.count = count;
    this.build = build;
    this.key = key;
    this.built = Math.min(count, Math.max(WINDOW_BATCH, keep));
    const old = this.keyed;
    this.keyed = new Map();
    const nodes = [];
    for (let i = count - this.built; i < count; i++) {
      const k = key(i);
      const node = old.get(k) ?? build(i);
      old.delete(k);
      this.keyed.set(k, node);
      nodes.push(node);
    }
    let at = this.box.firstChild;
    for (const node of nodes) {
      if (node === at) at = at.nextSibling;
      else this.box.insertBefore(node, at);
    }
    // Whatever follows the list now is left over from before (a status line, dropped messages).
    while (at) {
      const next = at.nextSibling;
      at.remove();
      at = next;
    }
    this.rows = nodes;
    this.first = nodes[0] ?? null;
    this.listen();
  }

  /**
   * Adds the newest message, whose element is built already, at the end of the box; `build`
   * then builds it again (as message `count - 1`) should it be dropped and scrolled back to.
   * Lists drawn with `sync` are not appended to.
   * @param {Node} node @param {(i: number) => Node} build
   */
  append(node, build) {
    this.build = build;
    this.count++;
    this.built++;
    this.rows.push(node);
    this.first ??= node;
    this.box.append(node);
    this.listen();
  }

  /** Builds everything still missing (before the box is printed as a whole). */
  buildAll() {
    while (this.built < this.count) this.more();
  }

  /**
   * Builds up to `n` more of the older messages above the built ones, keeping what is on screen
   * where it is, and holds them (see `holding`) until `release`; answers how many were built.
   * @param {number} n
   */
  older(n) {
    const sc = this.scroller();
    const before = this.built;
    const height = sc?.scrollHeight ?? 0;
    this.holding = true;
    while (this.pending > 0 && this.built - before < n) this.more();
    if (sc) sc.scrollTop += sc.scrollHeight - height;
    return this.built - before;
  }

  /** Lets batches far above the view be dropped again (the search that held them ended). */
  release() {
    this.holding = false;
  }

  /** The number of older messages not built yet. */
  get pending() {
    return this.count - this.built;
  }

  /** Stops following the scroller (the list is gone). */
  detach() {
    this.holding = false;
    this.listening?.removeEventListener('scroll', this.onScroll);
    this.listening = null;
    this.count = this.built = 0;
    this.first = null;
    this.rows = [];
    this.keyed.clear();
  }

  listen() {
    const sc = this.scroller();
    if (sc === this.listening) return;
    this.listening?.removeEventListener('scroll', this.onScroll);
    sc?.addEventListener('scroll', this.onScroll, { passive: true });
    // The view is kept in place here (see fill), not by the engine's own scroll anchoring.
    if (sc) sc.style.overflowAnchor = 'none';
    this.listening = sc;
  }

  /** Builds batches while the view is near the oldest built message. */
  fill() {
    const sc = this.scroller();
    if (!sc || !this.first?.isConnected) return;
    while (this.pending > 0 && sc.scrollTop < sc.clientHeight * AHEAD_SCREENS) {
      const before = sc.scrollHeight;
      this.more();
      // What is on screen stays in place: the view moves down by what was put above it.
      sc.scrollTop += sc.scrollHeight - before;
      if (sc.scrollHeight === before) break; // nothing measurable was added (not laid out)
    }
    if (this.cap && !this.holding) this.trim(sc);
  }

  /**
   * Drops the oldest batches while more than `cap` messages are built and a whole batch lies
   * well above the view (further than `fill` looks ahead, so it is not built again at once).
   * @param {HTMLElement} sc
   */
  trim(sc) {
    // A list that is not laid out (its pane hidden) has no view to be far from.
    if (!sc.clientHeight) return;
    const top = sc.getBoundingClientRect().top;
    while (this.built - WINDOW_BATCH >= this.cap) {
      const after = /** @type {Element | undefined} */ (this.rows[WINDOW_BATCH]);
      if (!after?.getBoundingClientRect) break;
      if (this.rows.slice(0, WINDOW_BATCH).some(this.pinned)) break;
      if (top - after.getBoundingClientRect().top < sc.clientHeight * (AHEAD_SCREENS + 1)) break;
      const before = sc.scrollHeight;
      for (const node of this.rows.splice(0, WINDOW_BATCH)) node.parentNode?.removeChild(node);
      if (this.key) for (const [k, node] of this.keyed) if (!node.parentNode) this.keyed.delete(k);
      this.built -= WINDOW_BATCH;
      this.first = this.rows[0] ?? null;
      // What is on screen stays in place: the view moves up by what was taken away above it.
      sc.scrollTop -= before - sc.scrollHeight;
    }
  }

  /** Builds the next batch of older messages above the built ones. */
  more() {
    const end = this.count - this.built;
    const start = Math.max(0, end - WINDOW_BATCH);
    const nodes = [];
    for (let i = start; i < end; i++) {
      const node = this.build(i);
      if (this.key) this.keyed.set(this.key(i), node);
      nodes.push(node);
    }
    if (this.first?.parentNode === this.box) this.box.insertBefore(fragmentOf(nodes), this.first);
    else this.box.prepend(...nodes);
    this.rows = nodes.concat(this.rows);
    if (nodes[0]) this.first = nodes[0];
    this.built += end - start;
  }
}

function fragmentOf(/** @type {Node[]} */ nodes) {
  const f = document.createDocumentFragment();
  f.append(...nodes);
  return f;
}

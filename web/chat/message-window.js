// Long message lists: only the newest messages are built when a list is drawn (enough for the
// first screens); older ones are built in batches as the user scrolls up towards them, and the
// messages on screen stay where they are while the batch is put above them. A list of thousands
// of messages thus opens as fast as a short one and its element count grows only with what the
// user actually scrolls through.

/** Messages built when a list is drawn, and per batch further up. */
export const WINDOW_BATCH = 40;
/** A new batch is built while fewer than this many screen heights are left above the view. */
const AHEAD_SCREENS = 1.5;

export class MessageWindow {
  /**
   * @param {HTMLElement} box  the element the messages go into
   * @param {() => HTMLElement | null} scroller  the element that scrolls them
   */
  constructor(box, scroller) {
    this.box = box;
    this.scroller = scroller;
    this.count = 0;
    /** How many of the newest messages are built. */
    this.built = 0;
    /** @type {(i: number) => Node} */
    this.build = () => document.createTextNode('');
    /** The element of the oldest built message (the next batch goes before it). @type {Node | null} */
    this.first = null;
    this.listening = /** @type {HTMLElement | null} */ (null);
    this.onScroll = () => this.fill();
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
    this.first = nodes[0] ?? null;
    this.listen();
  }

  /** Builds everything still missing (before the box is searched or printed as a whole). */
  buildAll() {
    while (this.built < this.count) this.more();
  }

  /** The number of older messages not built yet. */
  get pending() {
    return this.count - this.built;
  }

  /** Stops following the scroller (the list is gone). */
  detach() {
    this.listening?.removeEventListener('scroll', this.onScroll);
    this.listening = null;
    this.count = this.built = 0;
    this.first = null;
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
  }

  /** Builds the next batch of older messages above the built ones. */
  more() {
    const end = this.count - this.built;
    const start = Math.max(0, end - WINDOW_BATCH);
    const nodes = [];
    for (let i = start; i < end; i++) nodes.push(this.build(i));
    if (this.first?.parentNode === this.box) this.box.insertBefore(fragmentOf(nodes), this.first);
    else this.box.prepend(...nodes);
    if (nodes[0]) this.first = nodes[0];
    this.built += end - start;
  }
}

function fragmentOf(/** @type {Node[]} */ nodes) {
  const f = document.createDocumentFragment();
  f.append(...nodes);
  return f;
}

// A chart canvas for the canvas controllers in jsdom, with what jsdom lacks supplied here: the
// viewport's box, node sizes, hit testing from those boxes, pointer capture, pointer events and
// animation frames that the test runs by hand.
import '../unit/env.js';

export const VIEW = { left: 100, top: 50, width: 800, height: 600 };
export const NODE_W = 180;
export const NODE_H = 82;

// Listeners are removed through an abort signal, which jsdom accepts only from its own kind.
globalThis.AbortController = window.AbortController;

// ---- animation frames, run by the test ----
/** @type {Map<number, FrameRequestCallback>} */
const queued = new Map();
let nextFrameId = 1;
globalThis.requestAnimationFrame = (fn) => {
  queued.set(nextFrameId, fn);
  return nextFrameId++;
};
globalThis.cancelAnimationFrame = (id) => void queued.delete(id);
export const frames = {
  get pending() {
    return queued.size;
  },
  /** Runs the frames queued now (not those they queue); answers how many ran. */
  step() {
    const now = [...queued.values()];
    queued.clear();
    for (const fn of now) fn(0);
    return now.length;
  },
  /** Runs frames until none is queued. */
  settle(max = 500) {
    for (let i = 0; i < max && queued.size; i++) this.step();
    if (queued.size) throw new Error('animation never settled');
  },
};

// ---- pointer capture ----
/** @type {Map<number, Element>} */
const captured = new Map();
Object.assign(window.Element.prototype, {
  setPointerCapture(id) {
    captured.set(id, this);
  },
  releasePointerCapture(id) {
    if (captured.get(id) === this) captured.delete(id);
  },
  hasPointerCapture(id) {
    return captured.get(id) === this;
  },
});

/**
 * Builds the page: a viewport holding a canvas with an edge layer and nodes.
 * nodes: [id, left, top, extra markup]; id '__owner__' makes the owner node.
 * edges: [parent, child].
 */
export function mountChart(nodes, edges) {
  const paths = edges.map(([s, t]) => `<path data-src="${s}" data-tgt="${t}" d="M0 0"></path>`).join('');
  const markup = nodes
    .map(([id, left, top, inner = '']) =>
      id === '__owner__'
        ? `<div class="dept-node owner" style="left: ${left}px; top: ${top}px;">Owner${inner}</div>`
        : `<button class="dept-node dept" data-dept="${id}" data-name="Dept ${id}" style="left: ${left}px; top: ${top}px;">${id}${inner}</button>`,
    )
    .join('');
  document.body.innerHTML = `<div id="vp"><div id="cv"><svg class="edges">${paths}</svg>${markup}</div></div><div id="outside"></div>`;
  const viewport = /** @type {HTMLElement} */ (document.getElementById('vp'));
  const canvas = /** @type {HTMLElement} */ (document.getElementById('cv'));
  viewport.getBoundingClientRect = () =>
    /** @type {DOMRect} */ ({ ...VIEW, x: VIEW.left, y: VIEW.top, right: VIEW.left + VIEW.width, bottom: VIEW.top + VIEW.height });
  for (const n of canvas.querySelectorAll('.dept-node')) {
    Object.defineProperty(n, 'offsetWidth', { value: NODE_W });
    Object.defineProperty(n, 'offsetHeight', { value: NODE_H });
  }
  captured.clear();
  return { viewport, canvas };
}

/**
 * Hit testing as the browser does it: under a client point, a handle within 8 px of its anchor,
 * else the topmost node whose box holds the canvas point, else the canvas inside the viewport,
 * else the page outside it.
 * @param {(x: number, y: number) => {x: number, y: number}} toCanvas
 */
export function installHitTest(toCanvas) {
  document.elementFromPoint = (cx, cy) => {
    const inside = cx >= VIEW.left && cx <= VIEW.left + VIEW.width && cy >= VIEW.top && cy <= VIEW.top + VIEW.height;
    if (!inside) return document.getElementById('outside');
    const p = toCanvas(cx, cy);
    const nodes = [...document.querySelectorAll('#cv .dept-node')].reverse();
    for (const n of nodes) {
      const l = parseFloat(n.style.left);
      const t = parseFloat(n.style.top);
      for (const h of n.querySelectorAll('.dept-handle')) {
        const a = anchorOf(l, t, h.dataset.handle);
        if (Math.hypot(p.x - a.x, p.y - a.y) <= 8) return h;
      }
      if (p.x >= l && p.x <= l + NODE_W && p.y >= t && p.y <= t + NODE_H) return n;
    }
    return document.getElementById('cv');
  };
}

function anchorOf(l, t, side) {
  return {
    top: { x: l + NODE_W / 2, y: t },
    bottom: { x: l + NODE_W / 2, y: t + NODE_H },
    left: { x: l, y: t + NODE_H / 2 },
    right: { x: l + NODE_W, y: t + NODE_H / 2 },
  }[side];
}

/** A pointer event (jsdom has none): a mouse event carrying a pointer id. */
export function pointerEvent(type, x, y, { id = 1, button = 0 } = {}) {
  const e = new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button });
  Object.defineProperty(e, 'pointerId', { value: id });
  return e;
}

function commonAncestor(a, b) {
  for (let n = a; n; n = n.parentElement) if (n.contains(b)) return n;
  return document.body;
}

/**
 * A real pointer pressed at a client point: moves and releases go to the capturing element or
 * to what lies under the pointer, and a release is followed by the click the browser sends to
 * the common ancestor of the press and release targets.
 * @param {number} x @param {number} y
 * @param {{id?: number, button?: number, on?: Element}} [opts] `on`: the element pressed
 */
export function press(x, y, opts = {}) {
  const id = opts.id ?? 1;
  const at = (px, py) => captured.get(id) ?? document.elementFromPoint(px, py);
  const down = opts.on ?? at(x, y);
  down.dispatchEvent(pointerEvent('pointerdown', x, y, opts));
  let last = [x, y];
  return {
    move(/** @type {number} */ mx, /** @type {number} */ my) {
      last = [mx, my];
      at(mx, my).dispatchEvent(pointerEvent('pointermove', mx, my, opts));
      return this;
    },
    release({ click = true } = {}) {
      const up = captured.get(id) ?? (opts.on && last[0] === x && last[1] === y ? opts.on : at(...last));
      up.dispatchEvent(pointerEvent('pointerup', ...last, opts));
      if (click && (opts.button ?? 0) === 0) {
        commonAncestor(down, up).dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true, clientX: last[0], clientY: last[1] }));
      }
    },
    cancel() {
      at(...last).dispatchEvent(pointerEvent('pointercancel', ...last, opts));
    },
  };
}

/**
 * A whole gesture: press at the first point, move through the others, release at the last.
 * @param {Array<[number, number]>} points
 * @param {{id?: number, button?: number, on?: Element, cancel?: boolean, noClick?: boolean}} [opts]
 */
export function gesture(points, opts = {}) {
  const p = press(...points[0], opts);
  for (const pt of points.slice(1)) p.move(...pt);
  if (opts.cancel) p.cancel();
  else p.release({ click: !opts.noClick });
}

/** The client point of a canvas point, at the given transform. */
export function clientOf(t, cx, cy) {
  return [VIEW.left + t.x + cx * t.scale, VIEW.top + t.y + cy * t.scale];
}

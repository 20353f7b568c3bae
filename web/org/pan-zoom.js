// Pan and zoom of a canvas element inside a viewport element: the canvas is moved by
// translate(x, y) and then scaled about its top-left corner. Wheel zoom eases around the pointer,
// the zoom buttons zoom around the viewport's centre, a drag on empty canvas pans, and fit shows
// a whole drawing. Nothing here knows what the canvas shows.

/** Presses on these never start a pan: they belong to the interaction controller. */
export const NODE_SELECTOR = '[data-dept],[data-node],.dept-node';

const BUTTON_FACTOR = 1.2;
const WHEEL_RATE = 0.006;
const LINE_PX = 16;
const EASE = 0.25;
const SNAP = 0.0005;
const PAN_THRESHOLD = 4;
const FIT_MARGIN = 40;

/**
 * @typedef {{x: number, y: number, scale: number}} Transform
 * @typedef {{minZoom?: number, maxZoom?: number, onTransform?: (t: Transform) => void}} PanZoomOptions
 */

/**
 * @param {HTMLElement} viewport
 * @param {HTMLElement} canvas
 * @param {PanZoomOptions} [options]
 */
export function createPanZoom(viewport, canvas, { minZoom = 0.5, maxZoom = 2, onTransform } = {}) {
  const clamp = (/** @type {number} */ s) => Math.min(maxZoom, Math.max(minZoom, s));
  let x = 0;
  let y = 0;
  let scale = clamp(1);
  let target = scale;
  /** The canvas point (cx, cy) that wheel easing keeps under the viewport point (vx, vy). */
  let anchor = { cx: 0, cy: 0, vx: 0, vy: 0 };
  let frame = 0;
  /** @type {{id: number, sx: number, sy: number, lx: number, ly: number, active: boolean} | null} */
  let pan = null;
  /** @type {((e: Event) => void) | null} */
  let swallow = null;
  let swallowTimer = 0;
  const listeners = new AbortController();
  const { signal } = listeners;

  const box = () => viewport.getBoundingClientRect();

  function paint() {
    canvas.style.transformOrigin = '0 0';
    canvas.style.transform = `translate(${x}px, ${y}px) scale(${scale})`;
  }

  function apply() {
    paint();
    onTransform?.({ x, y, scale });
  }

  function stopEasing() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
  }

  /** Zooms to a scale keeping the canvas point under the viewport point (vx, vy) in place. */
  function zoomTo(/** @type {number} */ vx, /** @type {number} */ vy, /** @type {number} */ next) {
    stopEasing();
    const s = clamp(next);
    x = vx - (vx - x) * (s / scale);
    y = vy - (vy - y) * (s / scale);
    scale = target = s;
    apply();
  }

  function ease() {
    frame = 0;
    const gap = target - scale;
    scale = Math.abs(gap) < SNAP ? target : scale + gap * EASE;
    x = anchor.vx - anchor.cx * scale;
    y = anchor.vy - anchor.cy * scale;
    apply();
    if (scale !== target) frame = requestAnimationFrame(ease);
  }

  function onWheel(/** @type {WheelEvent} */ e) {
    e.preventDefault();
    const r = box();
    const vx = e.clientX - r.left;
    const vy = e.clientY - r.top;
    anchor = { vx, vy, cx: (vx - x) / scale, cy: (vy - y) / scale };
    const unit = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? r.height : 1;
    target = clamp(target * Math.exp(-WHEEL_RATE * e.deltaY * unit));
    if (!frame && target !== scale) frame = requestAnimationFrame(ease);
  }

  function onDown(/** @type {PointerEvent} */ e) {
    if (e.button !== 0 || /** @type {Element} */ (e.target).closest(NODE_SELECTOR)) return;
    pan = { id: e.pointerId, sx: e.clientX, sy: e.clientY, lx: e.clientX, ly: e.clientY, active: false };
  }

  function onMove(/** @type {PointerEvent} */ e) {
    if (!pan || e.pointerId !== pan.id) return;
    if (!pan.active) {
      if (Math.hypot(e.clientX - pan.sx, e.clientY - pan.sy) < PAN_THRESHOLD) return;
      pan.active = true;
      viewport.classList.add('is-panning');
      // Captured only now: a capture taken at the press would send the click of a plain press
      // to the viewport instead of a button inside it (the empty-state button).
      viewport.setPointerCapture?.(pan.id);
    }
    e.preventDefault();
    const dx = e.clientX - pan.lx;
    const dy = e.clientY - pan.ly;
    pan.lx = e.clientX;
    pan.ly = e.clientY;
    x += dx;
    y += dy;
    // A wheel zoom still easing follows the pan instead of pulling the canvas back.
    anchor.vx += dx;
    anchor.vy += dy;
    apply();
  }

  function onUp(/** @type {PointerEvent} */ e) {
    if (!pan || e.pointerId !== pan.id) return;
    const panned = pan.active;
    pan = null;
    if (viewport.hasPointerCapture?.(e.pointerId)) viewport.releasePointerCapture(e.pointerId);
    if (!panned) return;
    viewport.classList.remove('is-panning');
    swallowNextClick();
  }

  /** The click that ends a pan selects nothing: one capturing listener, gone after a turn. */
  function swallowNextClick() {
    dropSwallow();
    swallow = (ev) => {
      ev.stopPropagation();
      ev.preventDefault();
      dropSwallow();
    };
    window.addEventListener('click', swallow, { capture: true, signal });
    swallowTimer = setTimeout(dropSwallow, 0);
  }

  function dropSwallow() {
    if (swallow) window.removeEventListener('click', swallow, true);
    swallow = null;
    clearTimeout(swallowTimer);
  }

  viewport.addEventListener('wheel', onWheel, { passive: false, signal });
  viewport.addEventListener('pointerdown', onDown, { signal });
  viewport.addEventListener('pointermove', onMove, { signal });
  viewport.addEventListener('pointerup', onUp, { signal });
  viewport.addEventListener('pointercancel', onUp, { signal });
  paint();

  return {
    zoomIn() {
      const r = box();
      zoomTo(r.width / 2, r.height / 2, scale * BUTTON_FACTOR);
    },
    zoomOut() {
      const r = box();
      zoomTo(r.width / 2, r.height / 2, scale / BUTTON_FACTOR);
    },
    reset() {
      stopEasing();
      x = y = 0;
      scale = target = clamp(1);
      apply();
    },
    /** Scales and centres a drawing of width × height canvas pixels with a margin all round. */
    fit(/** @type {number} */ width, /** @type {number} */ height) {
      const r = box();
      if (!(width > 0 && height > 0 && r.width > 0 && r.height > 0)) return this.reset();
      stopEasing();
      scale = target = clamp(Math.min((r.width - 2 * FIT_MARGIN) / width, (r.height - 2 * FIT_MARGIN) / height));
      x = (r.width - width * scale) / 2;
      y = (r.height - height * scale) / 2;
      apply();
    },
    /** Moves the drawing by (dx, dy) viewport pixels, as a pan does. */
    panBy(/** @type {number} */ dx, /** @type {number} */ dy) {
      x += dx;
      y += dy;
      anchor.vx += dx;
      anchor.vy += dy;
      apply();
    },
    /** @returns {Transform} */
    getTransform: () => ({ x, y, scale }),
    /** The canvas point under a client (window) point. */
    clientToCanvas(/** @type {number} */ clientX, /** @type {number} */ clientY) {
      const r = box();
      return { x: (clientX - r.left - x) / scale, y: (clientY - r.top - y) / scale };
    },
    destroy() {
      listeners.abort();
      dropSwallow();
      stopEasing();
      pan = null;
      viewport.classList.remove('is-panning');
    },
  };
}

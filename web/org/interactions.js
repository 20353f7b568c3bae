// Pointer gestures on a chart canvas turned into callbacks: select a node, drag it, draw a
// connection from one of its handles to another node or detach it, context menus and
// double-click actions. The controller sees node elements (`.dept-node`), their handles and the
// canvas's edge paths (`data-src` is the parent of `data-tgt`); what they stand for is the
// caller's business.

export const OWNER_ID = '__owner__';

const MOVE_THRESHOLD = 4;
const SVG_NS = 'http://www.w3.org/2000/svg';
const NODE = '.dept-node';

/** @param {Element} node The node's id: `__owner__` for the owner node, else its `data-dept`. */
export function nodeId(node) {
  if (node.classList.contains('owner')) return OWNER_ID;
  return /** @type {HTMLElement} */ (node).dataset.dept || null;
}

/** @param {Element} canvas Child id → parent id, from the edge paths. */
export function parentMap(canvas) {
  const parents = new Map();
  for (const p of canvas.querySelectorAll('path[data-src][data-tgt]')) {
    parents.set(p.getAttribute('data-tgt'), p.getAttribute('data-src'));
  }
  return parents;
}

/** Whether `a` is an ancestor of `b`; a cycle in the map ends the walk. */
export function isAncestor(/** @type {Map<string,string>} */ parents, /** @type {string} */ a, /** @type {string} */ b) {
  const seen = new Set();
  for (let cur = parents.get(b); cur != null && !seen.has(cur); cur = parents.get(cur)) {
    if (cur === a) return true;
    seen.add(cur);
  }
  return false;
}

/**
 * Where a handle sits on a node box: the middle of that side.
 * @param {{left: number, top: number, width: number, height: number}} b @param {string} side
 */
export function handleAnchor(b, side) {
  if (side === 'top') return { x: b.left + b.width / 2, y: b.top };
  if (side === 'left') return { x: b.left, y: b.top + b.height / 2 };
  if (side === 'right') return { x: b.left + b.width, y: b.top + b.height / 2 };
  return { x: b.left + b.width / 2, y: b.top + b.height };
}

/** The chart's edge shape: a cubic curve with both control points at the middle height. */
export function curvePath(/** @type {{x:number,y:number}} */ a, /** @type {{x:number,y:number}} */ b) {
  const my = (a.y + b.y) / 2;
  return `M ${a.x} ${a.y} C ${a.x} ${my}, ${b.x} ${my}, ${b.x} ${b.y}`;
}

/**
 * @typedef {object} InteractionOptions
 * @property {HTMLElement} viewport
 * @property {HTMLElement} canvas
 * @property {(clientX: number, clientY: number) => {x: number, y: number}} clientToCanvas
 * @property {(id: string|null) => void} [onSelect]
 * @property {(deptId: string, name: string) => void} [onTalkToDept]
 * @property {() => void} [onOpenAiSetup]
 * @property {(targetId: string, sourceId: string) => void} [onConnect]
 * @property {(id: string) => void} [onDetach]
 * @property {(deptId: string) => void} [onDeptPrompt]
 * @property {(deptId: string, agentId: string|null) => void} [onAgentPrompt]
 * @property {boolean} [handlesEnabled]
 * @property {boolean} [canManageMembers]
 * @property {(deptId: string, userId: string, name: string, enabled: boolean) => void} [onToggleSubtreeRead]
 * @property {string} [subtreeReadLabel]
 * @property {(id: string, left: number, top: number) => void} [onNodeMove]
 * @property {(id: string, left: number, top: number) => void} [onPositionSave]
 * @property {(deptId: string) => void} [onMoveRequest]
 *           the department's menu item that moves it under another one (the keyboard's way to what
 *           a drag between handles does)
 * @property {{aiSetup?: string, talk?: string, move?: string}} [labels]
 */

/** @param {InteractionOptions} o */
export function createInteractions(o) {
  const { viewport, canvas, labels = {} } = o;
  const handles = o.handlesEnabled !== false;
  const listeners = new AbortController();
  const { signal } = listeners;

  /**
   * The press being followed: a node drag (node null for the owner and the background).
   * @type {{id: number, node: HTMLElement|null, moved: boolean, dragging: boolean, sx: number, sy: number,
   *         start: {x: number, y: number}, left: number, top: number} | null}
   */
  let press = null;
  /**
   * @type {{kind: 'connect'|'detach', side: string, id: number, source: string, node: HTMLElement,
   *         handle: Element, ghost: SVGSVGElement, path: SVGPathElement, parents: Map<string,string>,
   *         hover: HTMLElement|null} | null}
   */
  let link = null;
  /** @type {HTMLElement|null} */
  let menu = null;
  /** @type {HTMLElement|null} */
  let cta = null;
  /** @type {{id: string, left: number, top: number} | null} */
  let pendingMove = null;
  let moveFrame = 0;
  let swallowClick = false;

  const nodes = () => /** @type {HTMLElement[]} */ ([...canvas.querySelectorAll(NODE)]);
  const nodeOf = (/** @type {EventTarget|null} */ t) => {
    const n = /** @type {Element|null} */ (t)?.closest(NODE);
    return n && canvas.contains(n) ? /** @type {HTMLElement} */ (n) : null;
  };
  /** A node's place in canvas pixels: its own left and top, else where the style sheet put it. */
  const box = (/** @type {HTMLElement} */ n) => ({
    left: parseFloat(n.style.left) || n.offsetLeft,
    top: parseFloat(n.style.top) || n.offsetTop,
    width: n.offsetWidth,
    height: n.offsetHeight,
  });

  if (handles) {
    for (const n of nodes()) {
      for (const side of n.classList.contains('owner') ? ['bottom'] : ['top', 'left', 'bottom', 'right']) {
        const h = document.createElement('span');
        h.className = `dept-handle ${side}`;
        h.dataset.handle = side;
        h.setAttribute('aria-hidden', 'true');
        n.append(h);
      }
    }
  }

  // ---- handle gestures ----

  /** What lies under a client point: the element, and whether it is inside the viewport. */
  function hitAt(/** @type {number} */ cx, /** @type {number} */ cy) {
    const r = viewport.getBoundingClientRect();
    const el = document.elementFromPoint?.(cx, cy) ?? null;
    const inside = cx >= r.left && cx <= r.right && cy >= r.top && cy <= r.bottom && !!el && viewport.contains(el);
    return { inside, node: inside ? nodeOf(el) : null };
  }

  function validTarget(/** @type {HTMLElement|null} */ n) {
    if (!link || !n || n === link.node) return false;
    const id = nodeId(n);
    return !!id && id !== OWNER_ID && !isAncestor(link.parents, id, link.source) && !isAncestor(link.parents, link.source, id);
  }

  function setHover(/** @type {HTMLElement|null} */ n) {
    if (!link || link.hover === n) return;
    link.hover?.classList.remove('connect-target');
    link.hover = n;
    n?.classList.add('connect-target');
  }

  function drawGhost(/** @type {number} */ cx, /** @type {number} */ cy) {
    if (!link) return;
    link.path.setAttribute('d', curvePath(handleAnchor(box(link.node), link.side), o.clientToCanvas(cx, cy)));
  }

  function startLink(/** @type {PointerEvent} */ e, /** @type {HTMLElement} */ handle) {
    const node = nodeOf(handle);
    const source = node && nodeId(node);
    if (!node || !source) return;
    e.stopPropagation();
    e.preventDefault();
    swallowClick = true;
    const side = handle.dataset.handle ?? 'bottom';
    const ghost = /** @type {SVGSVGElement} */ (document.createElementNS(SVG_NS, 'svg'));
    ghost.setAttribute('class', 'dept-connect-ghost');
    Object.assign(ghost.style, { position: 'absolute', left: '0', top: '0', width: '1px', height: '1px', overflow: 'visible', pointerEvents: 'none' });
    const path = /** @type {SVGPathElement} */ (document.createElementNS(SVG_NS, 'path'));
    ghost.append(path);
    canvas.append(ghost);
    const kind = side === 'bottom' || side === 'right' ? 'connect' : 'detach';
    link = { kind, side, id: e.pointerId, source, node, handle, ghost, path, parents: parentMap(canvas), hover: null };
    handle.setPointerCapture?.(e.pointerId);
    drawGhost(e.clientX, e.clientY);
  }

  function endLink() {
    if (!link) return;
    setHover(null);
    link.ghost.remove();
    if (link.handle.hasPointerCapture?.(link.id)) link.handle.releasePointerCapture(link.id);
    link = null;
  }

  function moveLink(/** @type {PointerEvent} */ e) {
    if (!link) return;
    drawGhost(e.clientX, e.clientY);
    if (link.kind === 'connect') {
      const { node } = hitAt(e.clientX, e.clientY);
      setHover(validTarget(node) ? node : null);
    }
  }

  function releaseLink(/** @type {PointerEvent} */ e) {
    if (!link) return;
    const { kind, source } = link;
    const { inside, node } = hitAt(e.clientX, e.clientY);
    const valid = validTarget(node);
    endLink();
    if (kind === 'connect' && valid && node) o.onConnect?.(/** @type {string} */ (nodeId(node)), source);
    if (kind === 'detach' && inside && !node) o.onDetach?.(source);
  }

  // ---- node drags ----

  function reportMove(/** @type {string} */ id, /** @type {number} */ left, /** @type {number} */ top) {
    pendingMove = { id, left, top };
    if (moveFrame) return;
    moveFrame = requestAnimationFrame(() => {
      moveFrame = 0;
      const m = pendingMove;
      pendingMove = null;
      if (m) o.onNodeMove?.(m.id, m.left, m.top);
    });
  }

  function dropPendingMove() {
    if (moveFrame) cancelAnimationFrame(moveFrame);
    moveFrame = 0;
    pendingMove = null;
  }

  /** Ends a drag's own marks; answers the node's id and its place. */
  function endDrag(/** @type {NonNullable<typeof press>} */ p, /** @type {number} */ id) {
    const n = /** @type {HTMLElement} */ (p.node);
    n.classList.remove('dragging');
    if (n.hasPointerCapture?.(id)) n.releasePointerCapture(id);
    dropPendingMove();
    return { nid: /** @type {string} */ (nodeId(n)), b: box(n) };
  }

  function onDown(/** @type {PointerEvent} */ e) {
    if (e.button !== 0) return;
    const t = /** @type {Element} */ (e.target);
    const handle = t.closest('.dept-handle');
    if (handle && canvas.contains(handle)) return startLink(e, /** @type {HTMLElement} */ (handle));
    if (t.closest('[data-talk]')) return;
    let node = nodeOf(t);
    if (node && nodeId(node) === OWNER_ID) node = null;
    const start = node ? o.clientToCanvas(e.clientX, e.clientY) : { x: 0, y: 0 };
    const b = node ? box(node) : { left: 0, top: 0 };
    press = { id: e.pointerId, node, moved: false, dragging: false, sx: e.clientX, sy: e.clientY, start, left: b.left, top: b.top };
  }

  function onMove(/** @type {PointerEvent} */ e) {
    if (link && e.pointerId === link.id) return moveLink(e);
    const p = press;
    if (!p || e.pointerId !== p.id) return;
    if (!p.moved && Math.hypot(e.clientX - p.sx, e.clientY - p.sy) >= MOVE_THRESHOLD) {
      p.moved = true;
      if (p.node) {
        p.dragging = true;
        p.node.classList.add('dragging');
        p.node.setPointerCapture?.(e.pointerId);
      }
    }
    if (!p.dragging || !p.node) return;
    const c = o.clientToCanvas(e.clientX, e.clientY);
    const left = p.left + c.x - p.start.x;
    const top = p.top + c.y - p.start.y;
    p.node.style.left = `${left}px`;
    p.node.style.top = `${top}px`;
    reportMove(/** @type {string} */ (nodeId(p.node)), left, top);
  }

  function onUp(/** @type {PointerEvent} */ e) {
    if (link && e.pointerId === link.id) return releaseLink(e);
    const p = press;
    if (!p || e.pointerId !== p.id) return;
    press = null;
    swallowClick = p.moved;
    if (!p.dragging || !p.node) return;
    const { nid, b } = endDrag(p, e.pointerId);
    const left = Math.round(b.left);
    const top = Math.round(b.top);
    p.node.style.left = `${left}px`;
    p.node.style.top = `${top}px`;
    o.onPositionSave?.(nid, left, top);
    o.onNodeMove?.(nid, left, top);
  }

  function onCancel(/** @type {PointerEvent} */ e) {
    if (link && e.pointerId === link.id) return endLink();
    const p = press;
    if (!p || e.pointerId !== p.id) return;
    press = null;
    if (!p.dragging || !p.node) return;
    const { nid, b } = endDrag(p, e.pointerId);
    o.onNodeMove?.(nid, b.left, b.top);
  }

  // ---- clicks, selection, double-clicks ----

  function select(/** @type {string|null} */ id) {
    for (const n of nodes()) {
      n.classList.remove('selected');
      n.querySelectorAll('[data-talk]').forEach((t) => t.remove());
    }
    const n = id == null ? null : nodes().find((x) => nodeId(x) === id);
    if (!n) return;
    n.classList.add('selected');
    if (id === OWNER_ID) return;
    const talk = document.createElement('button');
    talk.type = 'button';
    talk.className = 'dept-talk';
    talk.dataset.talk = '';
    talk.textContent = labels.talk ?? '';
    n.append(talk);
  }

  function onClick(/** @type {MouseEvent} */ e) {
    if (swallowClick) {
      swallowClick = false;
      return;
    }
    const t = /** @type {Element} */ (e.target);
    if (t.closest('.dept-handle')) return;
    closeMenu();
    const node = nodeOf(t);
    if (t.closest('[data-talk]') && node) {
      o.onTalkToDept?.(node.dataset.dept ?? '', node.dataset.name ?? '');
      return;
    }
    const id = node ? nodeId(node) : null;
    select(id);
    o.onSelect?.(id);
  }

  function onDblClick(/** @type {MouseEvent} */ e) {
    if (!handles) return;
    const t = /** @type {Element} */ (e.target);
    const node = nodeOf(t);
    const id = node && nodeId(node);
    if (!node || !id || t.closest('[data-talk]')) return;
    const side = /** @type {HTMLElement|null} */ (t.closest('.dept-handle'))?.dataset.handle;
    if (side === 'bottom' || side === 'right') {
      for (const [child, parent] of parentMap(canvas)) if (parent === id) o.onDetach?.(child);
    } else if (side === 'top' || side === 'left') {
      o.onDetach?.(id);
    } else if (id === OWNER_ID) {
      return;
    } else if (t.closest('.dept-agent-dot')) {
      o.onAgentPrompt?.(id, /** @type {HTMLElement} */ (t.closest('.dept-agent-dot')).dataset.agent || null);
    } else {
      o.onDeptPrompt?.(id);
    }
  }

  // ---- menus ----

  function closeMenu() {
    menu?.remove();
    menu = null;
  }

  /** Opens one fixed menu at a client point with one item. */
  function openMenu(/** @type {MouseEvent} */ e, /** @type {HTMLElement} */ item) {
    closeMenu();
    menu = document.createElement('div');
    menu.className = 'dept-menu';
    menu.setAttribute('role', 'menu');
    menu.append(item);
    menu.style.left = `${e.clientX}px`;
    menu.style.top = `${e.clientY}px`;
    document.body.append(menu);
    // Kept on screen near the window's right and bottom edges.
    const r = menu.getBoundingClientRect();
    if (r.right > window.innerWidth) menu.style.left = `${Math.max(0, e.clientX - r.width)}px`;
    if (r.bottom > window.innerHeight) menu.style.top = `${Math.max(0, e.clientY - r.height)}px`;
    item.focus({ preventScroll: true });
  }

  function menuItem(/** @type {string} */ role, /** @type {() => void} */ act) {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'dept-menu-item';
    item.setAttribute('role', role);
    item.addEventListener('click', () => {
      closeMenu();
      act();
    });
    return item;
  }

  function onContextMenu(/** @type {MouseEvent} */ e) {
    e.preventDefault();
    const t = /** @type {Element} */ (e.target);
    const member = /** @type {HTMLElement|null} */ (t.closest('.dept-member'));
    if (member) {
      closeMenu();
      const { dept, member: user, name = '', subtree } = member.dataset;
      if (!o.canManageMembers || !dept || !user) return;
      const on = subtree === '1';
      const item = menuItem('menuitemcheckbox', () => o.onToggleSubtreeRead?.(dept, user, name, !on));
      item.setAttribute('aria-checked', String(on));
      const check = document.createElement('span');
      check.className = on ? 'dept-menu-check on' : 'dept-menu-check';
      check.setAttribute('aria-hidden', 'true');
      item.append(check, o.subtreeReadLabel ?? '');
      openMenu(e, item);
    } else if (nodeOf(t) && !t.closest('[data-talk]')) {
      const id = nodeId(/** @type {HTMLElement} */ (nodeOf(t)));
      if (!handles || !o.onMoveRequest || !id || id === OWNER_ID) return;
      const item = menuItem('menuitem', () => o.onMoveRequest?.(id));
      item.textContent = labels.move ?? '';
      openMenu(e, item);
    } else if (!nodeOf(t) && !t.closest('[data-talk]')) {
      const item = menuItem('menuitem', () => o.onOpenAiSetup?.());
      item.textContent = labels.aiSetup ?? '';
      openMenu(e, item);
    }
  }

  function onKey(/** @type {KeyboardEvent} */ e) {
    if (e.key !== 'Escape') return;
    endLink();
    closeMenu();
  }

  function onAnyPress(/** @type {PointerEvent} */ e) {
    if (menu && !menu.contains(/** @type {Node} */ (e.target))) closeMenu();
  }

  viewport.addEventListener('pointerdown', onDown, { signal });
  viewport.addEventListener('pointermove', onMove, { signal });
  viewport.addEventListener('pointerup', onUp, { signal });
  viewport.addEventListener('pointercancel', onCancel, { signal });
  viewport.addEventListener('click', onClick, { signal });
  viewport.addEventListener('dblclick', onDblClick, { signal });
  viewport.addEventListener('contextmenu', onContextMenu, { signal });
  document.addEventListener('keydown', onKey, { signal });
  document.addEventListener('pointerdown', onAnyPress, { capture: true, signal });

  return {
    /** Marks one node selected (none clears the selection); no callback fires. */
    setSelected: (/** @type {string|null} */ id) => select(id),
    /**
     * Shows (once) or removes the empty-state block: a title and a button that runs `action`.
     * @param {boolean} show @param {() => void} [action] @param {{title?: string, btn?: string}} [texts]
     */
    renderEmptyCta(show, action, texts = {}) {
      if (!show) {
        cta?.remove();
        cta = null;
        return;
      }
      if (cta) return;
      cta = document.createElement('div');
      cta.className = 'dept-empty-cta';
      const title = document.createElement('p');
      title.textContent = texts.title ?? '';
      const btn = document.createElement('button');
      btn.type = 'button';
      btn.className = 'btn primary';
      btn.textContent = texts.btn ?? '';
      btn.addEventListener('click', () => action?.());
      cta.append(title, btn);
      viewport.append(cta);
    },
    destroy() {
      listeners.abort();
      endLink();
      if (press?.dragging) press.node?.classList.remove('dragging');
      press = null;
      dropPendingMove();
      closeMenu();
      cta?.remove();
      cta = null;
      select(null);
      canvas.querySelectorAll('.dept-handle').forEach((h) => h.remove());
    },
  };
}

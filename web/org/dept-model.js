// The department chart's rules without a screen: the chart's nodes, edges and default layout,
// auto-arrange, where each node is drawn, the edge shape and the loop check of a re-parent. The
// departments as the page keeps them and the cache entry are `core/departments.js` (the
// composer reads them too), re-exported here. Pure: no DOM, no storage, no bridge.

import { OWNER_ID, curvePath } from './interactions.js';
import { isPoint } from '../core/departments.js';

export { OWNER_ID };
export { normaliseDepartments, isPoint, finitePositions, readDeptsEntry } from '../core/departments.js';

/** The parent value of a department outside the tree. */
export const DETACHED = '__detached__';

export const NODE_W = 180;
export const NODE_H = 82;
export const MARGIN = 40;
export const ROW_H = 120;
export const COL_GAP = 24;
export const COL_STEP = NODE_W + COL_GAP;
export const ARRANGE_GAP = 80;
/** The free space between a card's bottom and the row under it. */
export const ROW_GAP = ROW_H - NODE_H;

/**
 * @typedef {import('../core/departments.js').Agent} Agent
 * @typedef {import('../core/departments.js').Member} Member
 * @typedef {import('../core/departments.js').Department} Department
 * @typedef {import('../core/departments.js').Point} Point
 * @typedef {import('../core/departments.js').Positions} Positions
 * @typedef {{id: string, kind: 'owner'|'dept', label: string, dept?: Department}} ChartNode
 * @typedef {{src: string, tgt: string}} Edge
 * @typedef {Map<string, number>} Heights measured card heights; a missing or smaller one counts as NODE_H
 */

/** A card's height for the layout. @param {Heights|undefined} heights @param {string} id */
export function cardHeight(heights, id) {
  return Math.max(NODE_H, heights?.get(id) ?? 0);
}

// ---- tree ----------------------------------------------------------------------------------

/**
 * Children by parent: a known parent, else the owner node; detached departments apart.
 * @param {Department[]} depts
 */
export function treeOf(depts) {
  const ids = new Set(depts.map((d) => d.id));
  /** @type {Map<string, string[]>} */
  const children = new Map([[OWNER_ID, []]]);
  /** @type {string[]} */
  const detached = [];
  for (const d of depts) {
    const p = d.parentId;
    if (p !== null && ids.has(p)) {
      if (!children.has(p)) children.set(p, []);
      /** @type {string[]} */ (children.get(p)).push(d.id);
    } else if (p === DETACHED) {
      detached.push(d.id);
    } else {
      /** @type {string[]} */ (children.get(OWNER_ID)).push(d.id);
    }
  }
  return { children, detached };
}

/** The chart's edges, parent → child, in list order; detached departments have none. @param {Department[]} depts @returns {Edge[]} */
export function edgesOf(depts) {
  const ids = new Set(depts.map((d) => d.id));
  /** @type {Edge[]} */
  const edges = [];
  for (const d of depts) {
    if (d.parentId !== null && ids.has(d.parentId)) edges.push({ src: d.parentId, tgt: d.id });
    else if (d.parentId !== DETACHED) edges.push({ src: OWNER_ID, tgt: d.id });
  }
  return edges;
}

/**
 * A tidy tree: leaves take the next column from left to right, a parent sits over the middle of
 * its first and last child. A visited set keeps looping parent data from walking forever.
 */
function tidyWalker(/** @type {Map<string, string[]>} */ children, /** @type {Positions} */ pos) {
  const visited = new Set();
  /** The row of every placed node. @type {Map<string, number>} */
  const depths = new Map();
  let column = 0;
  /** @param {string} id @param {number} depth */
  function walk(id, depth) {
    if (visited.has(id)) return;
    visited.add(id);
    const kids = (children.get(id) ?? []).filter((k) => !visited.has(k));
    depths.set(id, depth);
    if (kids.length === 0) {
      pos[id] = { x: column, y: 0 };
      column += COL_STEP;
      return;
    }
    for (const k of kids) walk(k, depth + 1);
    const placed = kids.filter((k) => pos[k]);
    const x = placed.length ? (pos[placed[0]].x + pos[placed[placed.length - 1]].x) / 2 : column;
    pos[id] = { x, y: 0 };
  }
  return {
    walk,
    visited,
    /** Places a node at the next column of row 1. @param {string} id */
    append(id) {
      depths.set(id, 1);
      pos[id] = { x: column, y: 0 };
      column += COL_STEP;
    },
    /**
     * Gives every placed node the top of its row: each row starts below the tallest card of the
     * row above it, so a card grown by its chips or members never reaches into the next row.
     * @param {Heights} [heights]
     */
    stackRows(heights) {
      const deepest = Math.max(0, ...depths.values());
      /** @type {number[]} */
      const tallest = Array(deepest + 1).fill(NODE_H);
      for (const [id, d] of depths) tallest[d] = Math.max(tallest[d], cardHeight(heights, id));
      /** @type {number[]} */
      const tops = [0];
      for (let d = 1; d <= deepest; d++) tops[d] = tops[d - 1] + tallest[d - 1] + ROW_GAP;
      for (const [id, d] of depths) pos[id].y = tops[d];
    },
  };
}

/** The right-most left edge and the lowest bottom edge. @param {Positions} pos @param {Heights} [heights] */
function extent(pos, heights) {
  const entries = Object.entries(pos);
  return {
    maxX: entries.length ? Math.max(...entries.map(([, p]) => p.x)) : 0,
    maxBottom: entries.length ? Math.max(...entries.map(([id, p]) => p.y + cardHeight(heights, id))) : NODE_H,
  };
}

/**
 * Nodes, edges and default positions (from 0, 0) of a department list; rows make room for the
 * measured cards when their heights are known.
 * @param {Department[]} depts @param {string} ownerLabel @param {Heights} [heights]
 * @returns {{nodes: ChartNode[], edges: Edge[], positions: Positions, width: number, height: number}}
 */
export function defaultLayout(depts, ownerLabel, heights) {
  const { children, detached } = treeOf(depts);
  /** @type {Positions} */
  const positions = {};
  const tidy = tidyWalker(children, positions);
  tidy.walk(OWNER_ID, 0);
  for (const id of detached) if (!tidy.visited.has(id)) tidy.walk(id, 1);
  for (const d of depts) if (!positions[d.id]) tidy.append(d.id);
  tidy.stackRows(heights);
  const { maxX, maxBottom } = extent(positions, heights);
  return {
    nodes: [
      { id: OWNER_ID, kind: 'owner', label: ownerLabel },
      ...depts.map((d) => /** @type {ChartNode} */ ({ id: d.id, kind: 'dept', label: d.name, dept: d })),
    ],
    edges: edgesOf(depts),
    positions,
    width: maxX + NODE_W,
    height: maxBottom,
  };
}

/**
 * Auto-arrange: the tidy tree, the detached departments as an indented list in a column right
 * of it, anything left over on row 1; everything moved in by the margin. Measured card heights,
 * when given, make room in the rows and the list.
 * @param {Department[]} depts @param {Heights} [heights] @returns {Positions} including the owner node
 */
export function autoArrange(depts, heights) {
  const { children, detached } = treeOf(depts);
  /** @type {Positions} */
  const pos = {};
  const tidy = tidyWalker(children, pos);
  tidy.walk(OWNER_ID, 0);
  const left = extent(pos).maxX + NODE_W + ARRANGE_GAP;
  /** @type {Positions} */
  const listed = {};
  let top = 0;
  /** @param {string} id @param {number} level */
  const list = (id, level) => {
    if (tidy.visited.has(id)) return;
    tidy.visited.add(id);
    listed[id] = { x: left + level * COL_STEP, y: top };
    top += cardHeight(heights, id) + ROW_GAP;
    for (const k of children.get(id) ?? []) list(k, level + 1);
  };
  for (const id of detached) list(id, 0);
  for (const d of depts) if (!pos[d.id] && !listed[d.id]) tidy.append(d.id);
  tidy.stackRows(heights);
  Object.assign(pos, listed);
  /** @type {Positions} */
  const out = {};
  for (const [id, p] of Object.entries(pos)) out[id] = { x: p.x + MARGIN, y: p.y + MARGIN };
  return out;
}

/**
 * Where each node is drawn: its saved place when both coordinates are finite, else its layout
 * place plus the margin; then shifted so that nothing lies left of or above the margin.
 * @param {string[]} ids @param {Positions} layout @param {Record<string, any>} saved @param {Heights} [heights]
 * @returns {{positions: Positions, width: number, height: number}} and the canvas size
 */
export function drawnPositions(ids, layout, saved, heights) {
  /** @type {Positions} */
  const pos = {};
  for (const id of ids) {
    const s = saved[id];
    const l = layout[id] ?? { x: 0, y: 0 };
    pos[id] = isPoint(s) ? { x: s.x, y: s.y } : { x: l.x + MARGIN, y: l.y + MARGIN };
  }
  const pts = Object.values(pos);
  const minX = pts.length ? Math.min(...pts.map((p) => p.x)) : MARGIN;
  const minY = pts.length ? Math.min(...pts.map((p) => p.y)) : MARGIN;
  const dx = minX < MARGIN ? MARGIN - minX : 0;
  const dy = minY < MARGIN ? MARGIN - minY : 0;
  for (const p of pts) {
    p.x += dx;
    p.y += dy;
  }
  const { maxX, maxBottom } = extent(pos, heights);
  return { positions: pos, width: maxX + NODE_W + MARGIN, height: maxBottom + MARGIN };
}

/**
 * An edge from the parent's bottom centre to the child's top centre.
 * @param {Point} parent @param {number|undefined} parentHeight measured; 0 or none counts as the default
 * @param {Point} child
 */
export function edgePath(parent, parentHeight, child) {
  const h = parentHeight && parentHeight > 0 ? parentHeight : NODE_H;
  return curvePath({ x: parent.x + NODE_W / 2, y: parent.y + h }, { x: child.x + NODE_W / 2, y: child.y });
}

/**
 * Whether making `parentId` the parent of `deptId` would close a loop: `deptId` is met walking
 * up from `parentId`. The owner node and the detached marker close none.
 * @param {Department[]} depts @param {string} deptId @param {string|null} parentId
 */
export function wouldCycle(depts, deptId, parentId) {
  const byId = new Map(depts.map((d) => [d.id, d]));
  const seen = new Set();
  for (let cur = parentId; cur !== null && byId.has(cur) && !seen.has(cur); cur = /** @type {Department} */ (byId.get(cur)).parentId) {
    if (cur === deptId) return true;
    seen.add(cur);
  }
  return false;
}

/** The parent a connection from `sourceId` gives: none for the owner node. @param {string} sourceId */
export function parentFromSource(sourceId) {
  return sourceId === OWNER_ID ? null : sourceId;
}

// ---- room for grown cards and re-parented departments -------------------------------------

/** @typedef {{x: number, y: number, w: number, h: number}} Box */

/** @param {Positions} pos @param {Heights|undefined} heights @param {string} id @returns {Box} */
function boxOf(pos, heights, id) {
  return { x: pos[id].x, y: pos[id].y, w: NODE_W, h: cardHeight(heights, id) };
}

/** Whether two boxes share more than an edge. @param {Box} a @param {Box} b */
function overlaps(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/**
 * Whether the edge from `parent` to `child` runs under any other card. The edge is the chart's
 * curve from the parent's bottom centre to the child's top centre, sampled along its length.
 * @param {Positions} pos @param {Heights|undefined} heights @param {string} parent @param {string} child
 * @param {Set<string>} [skip] cards the test leaves out (besides the two ends)
 */
export function edgeHidden(pos, heights, parent, child, skip = new Set()) {
  const a = { x: pos[parent].x + NODE_W / 2, y: pos[parent].y + cardHeight(heights, parent) };
  const b = { x: pos[child].x + NODE_W / 2, y: pos[child].y };
  const my = (a.y + b.y) / 2;
  const others = Object.keys(pos).filter((id) => id !== parent && id !== child && !skip.has(id)).map((id) => boxOf(pos, heights, id));
  const STEPS = 32;
  for (let i = 1; i < STEPS; i++) {
    const t = i / STEPS;
    const u = 1 - t;
    // Control points (a.x, my) and (b.x, my).
    const x = u * u * u * a.x + 3 * u * u * t * a.x + 3 * u * t * t * b.x + t * t * t * b.x;
    const y = u * u * u * a.y + 3 * u * u * t * my + 3 * u * t * t * my + t * t * t * b.y;
    if (others.some((o) => x > o.x && x < o.x + o.w && y > o.y && y < o.y + o.h)) return true;
  }
  return false;
}

/**
 * Room below cards that grew (their chips or members changed): the cards whose tops lie at or
 * below a grown card's old bottom move down together, as if a strip were inserted there, by as
 * much as the nearest of them needs to keep the row gap under the grown card (never more than
 * the growth). Rows stay aligned, and a card with room enough below moves nothing. Cards that
 * shrank leave their room.
 * @param {Positions} pos @param {Heights} before @param {Heights} after
 * @returns {Positions} the moved cards' new places (empty when nothing had to move)
 */
export function makeRoom(pos, before, after) {
  /** @type {Positions} */
  const next = structuredClone(pos);
  const grown = Object.keys(next)
    .filter((id) => before.has(id) && cardHeight(after, id) > cardHeight(before, id))
    .sort((a, b) => next[a].y - next[b].y);
  /** @type {Set<string>} */
  const moved = new Set();
  for (const id of grown) {
    const line = next[id].y + cardHeight(before, id);
    const under = Object.entries(next).filter(([other, p]) => other !== id && p.y >= line);
    if (!under.length) continue;
    const nearest = Math.min(...under.map(([, p]) => p.y));
    const growth = cardHeight(after, id) - cardHeight(before, id);
    const by = Math.min(growth, next[id].y + cardHeight(after, id) + ROW_GAP - nearest);
    if (by <= 0) continue;
    for (const [other, p] of under) {
      p.y += by;
      moved.add(other);
    }
  }
  return Object.fromEntries([...moved].map((id) => [id, next[id]]));
}

/**
 * Where a department goes after it was given a new parent, when its link would not show: a
 * card above, beside or too close under its parent, or a link that would run under other cards,
 * moves with its sub-departments to the row under the parent's row (below the lowest card beside
 * the parent), at the free column nearest the parent's. A department that already hangs visibly
 * under its parent stays; so does one for which no such place is found.
 * @param {Positions} pos @param {Heights|undefined} heights @param {string} parent @param {string} child
 * @param {string[]} subtree the department's descendants, which move with it
 * @returns {Positions|null} the new places of the department and its descendants, or none
 */
export function placeUnder(pos, heights, parent, child, subtree) {
  if (!pos[parent] || !pos[child]) return null;
  const top = pos[parent].y;
  const bottom = top + cardHeight(heights, parent);
  const moving = new Set([child, ...subtree.filter((id) => pos[id])]);
  if (pos[child].y >= bottom + ROW_GAP / 2 && !edgeHidden(pos, heights, parent, child, moving)) return null;
  const others = Object.keys(pos).filter((id) => !moving.has(id));
  // The parent's row: the cards beside it, whose height overlaps its own.
  const rowBottom = Math.max(bottom, ...others.filter((id) => pos[id].y < bottom && pos[id].y + cardHeight(heights, id) > top).map((id) => pos[id].y + cardHeight(heights, id)));
  const dy = rowBottom + ROW_GAP - pos[child].y;
  const COLUMNS = 40;
  for (let i = 0; i <= 2 * COLUMNS; i++) {
    // The parent's column, then right and left of it in turn.
    const step = i % 2 === 1 ? (i + 1) / 2 : -i / 2;
    const x = pos[parent].x + step * COL_STEP;
    if (x < 0) continue;
    const dx = x - pos[child].x;
    /** @type {Positions} */
    const trial = { ...pos };
    for (const id of moving) trial[id] = { x: pos[id].x + dx, y: pos[id].y + dy };
    const free = [...moving].every((m) => others.every((o) => !overlaps(boxOf(trial, heights, m), boxOf(trial, heights, o))));
    if (free && !edgeHidden(trial, heights, parent, child, moving)) {
      return Object.fromEntries([...moving].map((id) => [id, trial[id]]));
    }
  }
  return null;
}

/** A department's descendants in the chart's tree (loops in the data end the walk). @param {Department[]} depts @param {string} id */
export function descendantsOf(depts, id) {
  const { children } = treeOf(depts);
  /** @type {string[]} */
  const out = [];
  const seen = new Set([id]);
  const stack = [...(children.get(id) ?? [])];
  while (stack.length) {
    const k = /** @type {string} */ (stack.pop());
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(k);
    stack.push(...(children.get(k) ?? []));
  }
  return out;
}

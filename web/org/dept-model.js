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

/**
 * @typedef {import('../core/departments.js').Agent} Agent
 * @typedef {import('../core/departments.js').Member} Member
 * @typedef {import('../core/departments.js').Department} Department
 * @typedef {import('../core/departments.js').Point} Point
 * @typedef {import('../core/departments.js').Positions} Positions
 * @typedef {{id: string, kind: 'owner'|'dept', label: string, dept?: Department}} ChartNode
 * @typedef {{src: string, tgt: string}} Edge
 */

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
  let column = 0;
  /** @param {string} id @param {number} depth */
  function walk(id, depth) {
    if (visited.has(id)) return;
    visited.add(id);
    const kids = (children.get(id) ?? []).filter((k) => !visited.has(k));
    if (kids.length === 0) {
      pos[id] = { x: column, y: depth * ROW_H };
      column += COL_STEP;
      return;
    }
    for (const k of kids) walk(k, depth + 1);
    const placed = kids.filter((k) => pos[k]);
    const x = placed.length ? (pos[placed[0]].x + pos[placed[placed.length - 1]].x) / 2 : column;
    pos[id] = { x, y: depth * ROW_H };
  }
  return {
    walk,
    visited,
    /** Places a node at the next column of row 1. @param {string} id */
    append(id) {
      pos[id] = { x: column, y: ROW_H };
      column += COL_STEP;
    },
  };
}

/** @param {Positions} pos */
function extent(pos) {
  const pts = Object.values(pos);
  return {
    maxX: pts.length ? Math.max(...pts.map((p) => p.x)) : 0,
    maxY: pts.length ? Math.max(...pts.map((p) => p.y)) : 0,
  };
}

/**
 * Nodes, edges and default positions (from 0, 0) of a department list.
 * @param {Department[]} depts @param {string} ownerLabel
 * @returns {{nodes: ChartNode[], edges: Edge[], positions: Positions, width: number, height: number}}
 */
export function defaultLayout(depts, ownerLabel) {
  const { children, detached } = treeOf(depts);
  /** @type {Positions} */
  const positions = {};
  const tidy = tidyWalker(children, positions);
  tidy.walk(OWNER_ID, 0);
  for (const id of detached) if (!tidy.visited.has(id)) tidy.walk(id, 1);
  for (const d of depts) if (!positions[d.id]) tidy.append(d.id);
  const { maxX, maxY } = extent(positions);
  return {
    nodes: [
      { id: OWNER_ID, kind: 'owner', label: ownerLabel },
      ...depts.map((d) => /** @type {ChartNode} */ ({ id: d.id, kind: 'dept', label: d.name, dept: d })),
    ],
    edges: edgesOf(depts),
    positions,
    width: maxX + NODE_W,
    height: maxY + NODE_H,
  };
}

/**
 * Auto-arrange: the tidy tree, the detached departments as an indented list in a column right
 * of it, anything left over on row 1; everything moved in by the margin.
 * @param {Department[]} depts @returns {Positions} including the owner node
 */
export function autoArrange(depts) {
  const { children, detached } = treeOf(depts);
  /** @type {Positions} */
  const pos = {};
  const tidy = tidyWalker(children, pos);
  tidy.walk(OWNER_ID, 0);
  const left = extent(pos).maxX + NODE_W + ARRANGE_GAP;
  let row = 0;
  /** @param {string} id @param {number} level */
  const list = (id, level) => {
    if (tidy.visited.has(id)) return;
    tidy.visited.add(id);
    pos[id] = { x: left + level * COL_STEP, y: row * ROW_H };
    row += 1;
    for (const k of children.get(id) ?? []) list(k, level + 1);
  };
  for (const id of detached) list(id, 0);
  for (const d of depts) if (!pos[d.id]) tidy.append(d.id);
  /** @type {Positions} */
  const out = {};
  for (const [id, p] of Object.entries(pos)) out[id] = { x: p.x + MARGIN, y: p.y + MARGIN };
  return out;
}

/**
 * Where each node is drawn: its saved place when both coordinates are finite, else its layout
 * place plus the margin; then shifted so that nothing lies left of or above the margin.
 * @param {string[]} ids @param {Positions} layout @param {Record<string, any>} saved
 * @returns {{positions: Positions, width: number, height: number}} and the canvas size
 */
export function drawnPositions(ids, layout, saved) {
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
  const { maxX, maxY } = extent(pos);
  return { positions: pos, width: maxX + NODE_W + MARGIN, height: maxY + NODE_H + MARGIN };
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

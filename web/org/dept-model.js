// The department chart's rules without a screen: the departments as the page keeps them, the
// chart's nodes, edges and default layout, auto-arrange, where each node is drawn, the edge
// shape, the loop check of a re-parent and the chart's entry of the response cache. Pure: no
// DOM, no storage, no bridge.

import { OWNER_ID, curvePath } from './interactions.js';

export { OWNER_ID };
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
 * @typedef {{id: string, name: string, systemPrompt?: string}} Agent
 * @typedef {{userId: string, name: string, role: string, subtreeRead: boolean}} Member
 * @typedef {{id: string, name: string, parentId: string|null, agents: Agent[], members: Member[]}} Department
 * @typedef {{x: number, y: number}} Point
 * @typedef {Record<string, Point>} Positions
 * @typedef {{id: string, kind: 'owner'|'dept', label: string, dept?: Department}} ChartNode
 * @typedef {{src: string, tgt: string}} Edge
 */

const isObject = (/** @type {unknown} */ v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (/** @type {unknown} */ v) => (typeof v === 'string' ? v : '');
/** An identifier as text: strings and finite numbers; anything else has none. */
const idText = (/** @type {unknown} */ v) =>
  typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
const flag = (/** @type {unknown} */ v) => v === true || v === 1;

/** @param {unknown} a @returns {Agent|null} */
function agentOf(a) {
  if (!isObject(a)) return null;
  const o = /** @type {any} */ (a);
  /** @type {Agent} */
  const out = { id: idText(o.id), name: text(o.name) };
  if (typeof o.systemPrompt === 'string') out.systemPrompt = o.systemPrompt;
  return out;
}

/** @param {unknown} m @returns {Member|null} */
function memberOf(m) {
  if (!isObject(m)) return null;
  const o = /** @type {any} */ (m);
  const userId = idText(o.userId ?? o.user_id ?? o.id);
  if (!userId) return null;
  return {
    userId,
    name: text(o.name),
    role: typeof o.role === 'string' && o.role !== '' ? o.role : 'member',
    subtreeRead: flag(o.subtreeRead) || flag(o.subtree_read),
  };
}

/**
 * The service's department list as the page keeps it. Entries that are not objects or carry no
 * identifier are left out: nothing could address them.
 * @param {unknown} list @returns {Department[]}
 */
export function normaliseDepartments(list) {
  if (!Array.isArray(list)) return [];
  /** @type {Department[]} */
  const out = [];
  for (const d of list) {
    if (!isObject(d)) continue;
    const o = /** @type {any} */ (d);
    const id = idText(o.id);
    if (!id) continue;
    out.push({
      id,
      name: text(o.name),
      parentId: typeof o.parentId === 'string' ? o.parentId : null,
      agents: Array.isArray(o.agents) ? o.agents.map(agentOf).filter((a) => a !== null) : [],
      members: Array.isArray(o.members) ? o.members.map(memberOf).filter((m) => m !== null) : [],
    });
  }
  return out;
}

/** @param {unknown} p @returns {p is Point} */
export function isPoint(p) {
  return isObject(p) && Number.isFinite(/** @type {any} */ (p).x) && Number.isFinite(/** @type {any} */ (p).y);
}

/** Only the entries whose x and y are finite numbers. @param {unknown} map @returns {Positions} */
export function finitePositions(map) {
  /** @type {Positions} */
  const out = {};
  if (!isObject(map)) return out;
  for (const [id, p] of Object.entries(/** @type {object} */ (map))) if (isPoint(p)) out[id] = { x: p.x, y: p.y };
  return out;
}

/**
 * The chart's entry of the response cache: `{departments, positions}`. An older entry that is a
 * bare list counts as departments without positions.
 * @param {unknown} entry @returns {{departments: Department[], positions: Positions} | null} null without departments
 */
export function readDeptsEntry(entry) {
  if (Array.isArray(entry)) return { departments: normaliseDepartments(entry), positions: {} };
  if (!isObject(entry) || !Array.isArray(/** @type {any} */ (entry).departments)) return null;
  const e = /** @type {any} */ (entry);
  return { departments: normaliseDepartments(e.departments), positions: finitePositions(e.positions) };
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

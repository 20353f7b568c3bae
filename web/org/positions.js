// The chart's node positions per workspace: a map node id → {x, y} held in memory and mirrored in
// local storage under `fz_org_pos_` + workspace id. The service's positions win whenever it
// answers; without it the local copy is used, and a save the service refuses stays local.

import { invoke } from '../core/bridge.js';
import { getJwt } from '../core/session.js';
import { KEYS, readKey, writeKey, removeKey, removePrefix } from '../core/storage.js';
import { finitePositions } from './dept-model.js';

/** @typedef {import('./dept-model.js').Positions} Positions */

/** @type {Map<string, Positions>} */
const memory = new Map();

/**
 * The saves of each workspace that a load's answer may not hold yet: node id → the place and the
 * moments (on one counter shared with the loads) the save started and settled. A load that began
 * before a save settled lays that save over the service's answer, so a chart reloaded while its
 * own saves are on their way never takes back a place it just saved.
 * @type {Map<string, Map<string, {at: {x: number, y: number}, settled: number}>>}
 */
const unsettled = new Map();
let tick = 0;

/** @param {string} ws */
const mirrorKey = (ws) => KEYS.orgPosPrefix + ws;

/** The mirror of a workspace, keeping only entries with finite x and y. @param {string} ws @returns {Positions} */
export function readMirror(ws) {
  const raw = readKey(mirrorKey(ws));
  if (!raw) return {};
  try {
    return finitePositions(JSON.parse(raw));
  } catch {
    return {};
  }
}

/** @param {string} ws @param {Positions} map */
function keep(ws, map) {
  memory.set(ws, map);
  writeKey(mirrorKey(ws), JSON.stringify(map));
}

/** The local map of a workspace: memory, else the mirror. @param {string} ws @returns {Positions} */
function local(ws) {
  return memory.get(ws) ?? readMirror(ws);
}

/**
 * The positions of a workspace: the service's, kept locally; when the service cannot answer, a
 * copy of the local map.
 * @param {string} ws @returns {Promise<Positions>}
 */
export async function loadPositions(ws) {
  const began = ++tick;
  try {
    const answer = await invoke('get_positions', { jwt: getJwt(), orgId: ws });
    const p = answer && typeof answer.positions === 'object' && answer.positions && !Array.isArray(answer.positions)
      ? structuredClone(answer.positions)
      : {};
    const saves = unsettled.get(ws);
    for (const [id, save] of saves ?? []) {
      if (save.settled && save.settled < began) saves?.delete(id);
      else p[id] = { ...save.at };
    }
    keep(ws, p);
    return structuredClone(p);
  } catch (err) {
    console.warn('[deptApi] loadPositions 실패 — 로컬(localStorage) 폴백:', err);
    return structuredClone(local(ws));
  }
}

/**
 * Saves one node's place: locally first, then on the service; a refusal keeps the local copy.
 * @param {string} ws @param {string} nodeId @param {number} x @param {number} y
 */
export async function savePosition(ws, nodeId, x, y) {
  const at = { x: Math.round(x), y: Math.round(y) };
  keep(ws, { ...local(ws), [nodeId]: at });
  const save = { at, settled: 0 };
  if (!unsettled.has(ws)) unsettled.set(ws, new Map());
  unsettled.get(ws)?.set(nodeId, save);
  try {
    await invoke('save_position', { jwt: getJwt(), orgId: ws, nodeId, x: at.x, y: at.y });
  } catch (err) {
    console.warn(`[deptApi] savePosition(${ws}/${nodeId}) 실패 — 로컬(localStorage)에만 유지:`, err);
  } finally {
    save.settled = ++tick;
  }
}

/** Forgets a workspace's positions, in memory and stored. @param {string} ws */
export function forgetPositions(ws) {
  memory.delete(ws);
  unsettled.delete(ws);
  removeKey(mirrorKey(ws));
}

/** Forgets every workspace's positions, in memory and stored. */
export function forgetAllPositions() {
  memory.clear();
  unsettled.clear();
  removePrefix(KEYS.orgPosPrefix);
}

// The departments of a workspace as the page keeps them, shared by the department chart and the
// composer's mentions: the service's list normalised, node positions, and the response cache's
// entry `depts` that both read and write. Pure: no DOM, no storage, no bridge.

/**
 * @typedef {{id: string, name: string, systemPrompt?: string}} Agent
 * @typedef {{userId: string, name: string, role: string, subtreeRead: boolean}} Member
 * @typedef {{id: string, name: string, parentId: string|null, agents: Agent[], members: Member[]}} Department
 * @typedef {{x: number, y: number}} Point
 * @typedef {Record<string, Point>} Positions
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

// The department chart in the frame's `dept` view: loading (memory, then the response cache,
// then the service), drawing the owner node, the department nodes and their edges on the canvas,
// the two canvas controllers and what their callbacks do — re-parenting and detaching, node
// positions, auto-arrange, the sub-department read right of members, the prompt viewers and the
// talk-to-department shortcut — and the workspace-switch reset.
//
// Other features meet it through the core's hooks (`web/core/hooks.js`): an applied proposal of
// the organisation-design chat marks the chart stale, the talk shortcut pre-fills the composer
// and a fresh department list goes to the composer's mentions. The connector chips (same
// folder) draw into every node through `setChartChips` and ask for `relayoutChart` when their
// height changes.

import { h } from '../core/dom.js';
import { avatarInitial } from '../core/avatar.js';
import { t, onRerender } from '../core/i18n.js';
import { invoke } from '../core/bridge.js';
import { cacheRead, cacheWrite } from '../core/cache.js';
import { workerHttpOrigin } from '../core/config.js';
import { displayWorkspaceName, getJwt, getOrgId, getWsName, isManager } from '../core/session.js';
import { onWorkspaceReset } from '../core/lifecycle.js';
import { getViewMode, setViewMode, onFrameRender, onViewMode, setFrameAction } from '../core/frame.js';
import { showPromptViewer } from '../core/prompt-viewer.js';
import { openOverlay } from '../core/overlay.js';
import { showToast } from '../core/toast.js';
import { announceDepartments, onStructureChanged, prefillComposer } from '../core/hooks.js';
import { createPanZoom } from './pan-zoom.js';
import { createInteractions, nodeId } from './interactions.js';
import {
  DETACHED, OWNER_ID, autoArrange, defaultLayout, descendantsOf, drawnPositions, edgePath, edgesOf, makeRoom,
  normaliseDepartments, parentFromSource, placeUnder, readDeptsEntry, wouldCycle,
} from './dept-model.js';
import { loadPositions, savePosition, forgetAllPositions } from './positions.js';

/** @typedef {import('./dept-model.js').Department} Department */
/** @typedef {import('./dept-model.js').Positions} Positions */
/** @typedef {import('./dept-model.js').ChartNode} ChartNode */

const SVG_NS = 'http://www.w3.org/2000/svg';
const EDGE_COLOUR = '#CECECE';
const EDGE_WIDTH = '1.6';
const ZOOM = { minZoom: 0.5, maxZoom: 2 };
/** Where the loading placeholders sit, in canvas pixels. */
export const SKELETON = Object.freeze([[250, 60], [40, 200], [250, 200], [460, 200]]);
/** How far inside the viewport a node reached by the keyboard is brought. */
const REVEAL_MARGIN = 24;

const state = {
  /** The workspace the data belongs to. */
  orgId: '',
  /** @type {Department[]} */
  depts: [],
  /** @type {Positions} */
  saved: {},
  /** @type {Positions} */
  drawn: {},
  /** @type {Map<string, number>} */
  heights: new Map(),
  loaded: false,
  loading: false,
  failed: false,
  /** Bumped by the workspace reset: answers of an older generation are dropped. */
  gen: 0,
  size: { width: 0, height: 0 },
  /** @type {HTMLElement|null} */
  canvas: null,
  /** @type {ReturnType<typeof createPanZoom>|null} */
  pz: null,
  /** @type {ReturnType<typeof createInteractions>|null} */
  ui: null,
  /** @type {AbortController|null} */
  keys: null,
  /** Follows the viewport's size. @type {ResizeObserver|null} */
  resize: null,
  /** The transform of the last fit, while nobody has panned or zoomed since. @type {{x: number, y: number, scale: number}|null} */
  fitted: null,
};

/** The latest toggle of each member's read right (department and user id → sequence number). */
const toggles = new Map();
let toggleSeq = 0;

/**
 * Connector chips, drawn by their own feature: an element for a node (department id, empty for
 * the owner node) and the wiring of a freshly drawn canvas.
 * @type {{markup?: (deptId: string) => Node|null, wire?: (canvas: HTMLElement) => void} | null}
 */
let chips = null;

const $ = (/** @type {string} */ id) => document.getElementById(id);

/** What the chart holds now (a copy), for tests and the features that attach here. */
export function chartState() {
  return {
    orgId: state.orgId,
    departments: structuredClone(state.depts),
    saved: structuredClone(state.saved),
    drawn: structuredClone(state.drawn),
    loaded: state.loaded,
    loading: state.loading,
    failed: state.failed,
    size: { ...state.size },
  };
}

/** The departments of the chart (identifiers, names, parents, agents, members). */
export function chartDepartments() {
  return state.depts;
}

/** @param {typeof chips} c */
export function setChartChips(c) {
  chips = c;
}

// ---- loading --------------------------------------------------------------------------------

/** Whether the drawn canvas is on screen with its controllers. */
const live = () => !!state.canvas?.isConnected && !!state.pz;
const canvasShown = () => !!state.canvas?.isConnected;

/**
 * Loads the chart: draws at once from memory or the cache, then refreshes from the service
 * (drawing again only when something changed). One refresh runs at a time.
 */
export function loadChart() {
  const host = $('deptview');
  const ws = getOrgId();
  if (!host || !ws) return;
  if (state.orgId !== ws) {
    clearData();
    state.orgId = ws;
  }
  if (!state.loaded) {
    const entry = state.depts.length ? null : readDeptsEntry(cacheRead(ws, 'depts'));
    if (state.depts.length) {
      state.loaded = true;
      if (!canvasShown()) drawChart();
    } else if (entry) {
      state.depts = entry.departments;
      state.saved = entry.positions;
      state.loaded = true;
      drawChart();
    } else {
      showSkeleton(host);
    }
  } else if (!live()) {
    // Leaving the view destroyed the controllers, or the frame was drawn anew.
    drawChart();
  }
  refresh(ws);
}

/** @param {string} ws */
async function refresh(ws) {
  if (state.loading) return;
  state.loading = true;
  state.failed = false;
  const gen = state.gen;
  const current = () => state.gen === gen && getOrgId() === ws;
  try {
    const answer = await invoke('get_departments', { jwt: getJwt(), orgId: ws });
    if (!current()) return;
    const depts = normaliseDepartments(answer && answer.departments);
    const positions = await loadPositions(ws);
    if (!current()) return;
    const changed = JSON.stringify([state.depts, state.saved]) !== JSON.stringify([depts, positions]);
    state.depts = depts;
    state.saved = positions;
    state.loaded = true;
    writeCache();
    announceDepartments(depts);
    if (changed || !canvasShown()) drawIfShown();
  } catch {
    // A failing refresh keeps a chart that is drawn; only a first load shows the failure.
    if (current() && !state.loaded) {
      state.failed = true;
      drawIfShown();
    }
  } finally {
    if (state.gen === gen) state.loading = false;
  }
}

function writeCache() {
  if (state.orgId) cacheWrite(state.orgId, 'depts', { departments: state.depts, positions: state.saved });
}

/** Draws when the chart's view is showing; otherwise the next visit draws. */
function drawIfShown() {
  if (getViewMode() === 'dept') drawChart();
}

/**
 * After a structure change elsewhere (the organisation-design chat): the data counts as not
 * loaded, the saved positions are dropped, and the chart reloads when its view is showing.
 */
export function markChartStale() {
  state.loaded = false;
  state.saved = {};
  if (getViewMode() === 'dept') loadChart();
}

// ---- drawing --------------------------------------------------------------------------------

function destroyControllers() {
  state.ui?.destroy();
  state.pz?.destroy();
  state.keys?.abort();
  state.resize?.disconnect();
  state.ui = null;
  state.pz = null;
  state.keys = null;
  state.resize = null;
  state.fitted = null;
}

/** Fits the whole canvas into the viewport and remembers that it is fitted. */
function fitChart() {
  if (!state.pz) return;
  state.pz.fit(state.size.width, state.size.height);
  state.fitted = state.pz.getTransform();
}

/**
 * A fitted chart stays fitted when the viewport changes size (the window shrinks or grows); one
 * the user has panned or zoomed since keeps its transform.
 * @param {HTMLElement} viewport
 */
function followViewportSize(viewport) {
  if (typeof ResizeObserver !== 'function') return;
  let last = '';
  state.resize = new ResizeObserver(() => {
    const size = `${viewport.clientWidth}x${viewport.clientHeight}`;
    if (size === last) return;
    last = size;
    const now = state.pz?.getTransform();
    const f = state.fitted;
    if (now && f && now.x === f.x && now.y === f.y && now.scale === f.scale) fitChart();
  });
  state.resize.observe(viewport);
}

/** @param {HTMLElement} host */
function showSkeleton(host) {
  destroyControllers();
  state.canvas = null;
  const boxes = SKELETON.map(([x, y]) => {
    const b = h('div', { class: 'dept-skel' });
    b.style.left = `${x}px`;
    b.style.top = `${y}px`;
    return b;
  });
  host.setAttribute('aria-busy', 'true');
  host.replaceChildren(h('div', { class: 'dept-skeleton', 'aria-hidden': 'true' }, boxes));
}

/** @param {string} tag @param {Record<string, string|number>} attrs */
function svg(tag, attrs) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

/** The first character of a name, for a member's icon. @param {string} name */
function initial(name) {
  return avatarInitial(name);
}

/** @param {string} deptId */
function chipsFor(deptId) {
  try {
    return chips?.markup?.(deptId) ?? null;
  } catch (err) {
    console.warn('[deptApi] chips failed', err);
    return null;
  }
}

/** @param {Department} d @param {import('./dept-model.js').Member} m @param {boolean} manager */
function memberEl(d, m, manager) {
  const el = h('span', {
    class: m.subtreeRead ? 'dept-member on' : 'dept-member',
    title: m.name,
    dataset: { member: m.userId, dept: d.id, name: m.name, subtree: m.subtreeRead ? '1' : '0' },
    // Managers reach the member menu from the keyboard too.
    ...(manager
      ? { tabindex: '0', role: 'button', 'aria-haspopup': 'menu', 'aria-label': m.name }
      : { role: 'img', 'aria-label': m.name }),
  }, [initial(m.name)]);
  return el;
}

/** @param {ChartNode} n @param {{x: number, y: number}} at @param {boolean} manager */
function nodeEl(n, at, manager) {
  let el;
  if (n.kind === 'owner') {
    el = h('div', { class: 'dept-node owner', role: 'group', tabindex: '0', 'aria-label': n.label }, [
      h('div', { class: 'dept-node-name', text: n.label }),
      h('div', { class: 'dept-node-role', text: t('workspaceOwnerRole') }),
      chipsFor(''),
    ]);
  } else {
    const d = /** @type {Department} */ (n.dept);
    const dots = [
      // The first dot is the department head.
      h('span', { class: 'dept-agent-dot head', title: d.name }),
      ...d.agents.map((a) => h('span', { class: 'dept-agent-dot', title: a.name, dataset: a.id ? { agent: a.id } : undefined })),
    ];
    // Not a button: the selected node holds the talk button, and a button may hold no other.
    el = h('div', { class: 'dept-node dept', role: 'group', tabindex: '0', 'aria-label': d.name, dataset: { dept: d.id, name: d.name } }, [
      h('div', { class: 'dept-node-name', text: d.name }),
      chipsFor(d.id),
      h('div', { class: 'dept-agents' }, dots),
      d.members.length ? h('div', { class: 'dept-members' }, d.members.map((m) => memberEl(d, m, manager))) : null,
    ]);
  }
  el.style.left = `${at.x}px`;
  el.style.top = `${at.y}px`;
  return el;
}

/** Measures every node's height (edges start at a parent's bottom). */
function measure() {
  state.heights.clear();
  for (const el of state.canvas?.querySelectorAll('.dept-node') ?? []) {
    const id = nodeId(el);
    if (id) state.heights.set(id, /** @type {HTMLElement} */ (el).offsetHeight);
  }
}

/** Reshapes the edges, all or those touching one node. @param {string} [only] */
function routeEdges(only) {
  for (const p of state.canvas?.querySelectorAll('svg.dept-edges path') ?? []) {
    const src = p.getAttribute('data-src') ?? '';
    const tgt = p.getAttribute('data-tgt') ?? '';
    if (only !== undefined && src !== only && tgt !== only) continue;
    const a = state.drawn[src];
    const b = state.drawn[tgt];
    if (a && b) p.setAttribute('d', edgePath(a, state.heights.get(src), b));
  }
}

/** Rebuilds the edge paths from the department list; the nodes stay where they are. */
function rebuildEdges() {
  const layer = state.canvas?.querySelector('svg.dept-edges');
  if (!layer) return;
  layer.replaceChildren(...edgesOf(state.depts).map((e) => svg('path', { 'data-src': e.src, 'data-tgt': e.tgt })));
  routeEdges();
}

/** Moves drawn nodes (their elements and the drawn positions). @param {import('./dept-model.js').Positions} moved */
function moveNodes(moved) {
  for (const el of /** @type {NodeListOf<HTMLElement>} */ (state.canvas?.querySelectorAll('.dept-node') ?? [])) {
    const p = moved[nodeId(el) ?? ''];
    if (!p) continue;
    el.style.left = `${p.x}px`;
    el.style.top = `${p.y}px`;
  }
  Object.assign(state.drawn, moved);
}

/** Sizes the canvas and its edge layer to hold every drawn node. */
function sizeCanvas() {
  const { width, height } = drawnPositions(Object.keys(state.drawn), {}, state.drawn, state.heights);
  state.size = { width, height };
  if (!state.canvas) return;
  state.canvas.style.width = `${width}px`;
  state.canvas.style.height = `${height}px`;
  const layer = state.canvas.querySelector('svg.dept-edges');
  layer?.setAttribute('width', String(width));
  layer?.setAttribute('height', String(height));
  layer?.setAttribute('viewBox', `0 0 ${width} ${height}`);
}

/**
 * Measures the nodes again after the chips changed a node's height: the nodes under a card that
 * grew move down to keep clear of it (a saved place is saved again), and every edge is re-routed.
 */
export function relayoutChart() {
  if (!state.canvas) return;
  const before = new Map(state.heights);
  measure();
  const moved = makeRoom(state.drawn, before, state.heights);
  moveNodes(moved);
  for (const [id, p] of Object.entries(moved)) {
    if (!state.saved[id]) continue;
    state.saved[id] = { ...p };
    void savePosition(state.orgId, id, p.x, p.y);
  }
  if (Object.keys(moved).length) writeCache();
  sizeCanvas();
  routeEdges();
}

/** Draws the chart from the data in memory: the failure text, or the canvas and its controllers. */
export function drawChart() {
  const host = $('deptview');
  const viewport = $('deptviewport');
  if (!host || !viewport) return;
  destroyControllers();
  if (state.failed) {
    state.canvas = null;
    host.removeAttribute('aria-busy');
    host.replaceChildren(h('p', { class: 'dept-status', role: 'status', text: t('deptLoadError') }));
    return;
  }
  if (!state.loaded) return;

  const layout = defaultLayout(state.depts, displayWorkspaceName(getWsName()));
  const ids = layout.nodes.map((n) => n.id);
  const { positions, width, height } = drawnPositions(ids, layout.positions, state.saved);
  state.drawn = positions;
  state.size = { width, height };
  const manager = isManager();

  const edges = svg('svg', { class: 'dept-edges', width, height, viewBox: `0 0 ${width} ${height}`, 'aria-hidden': 'true', fill: 'none', stroke: EDGE_COLOUR, 'stroke-width': EDGE_WIDTH });
  for (const e of layout.edges) edges.append(svg('path', { 'data-src': e.src, 'data-tgt': e.tgt }));
  const canvas = h('div', { class: 'dept-canvas' }, [edges, ...layout.nodes.map((n) => nodeEl(n, positions[n.id], manager))]);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  host.removeAttribute('aria-busy');
  host.replaceChildren(canvas);
  state.canvas = canvas;
  viewport.setAttribute('role', 'region');
  viewport.setAttribute('aria-label', t('deptToggleTitle'));

  try {
    chips?.wire?.(canvas);
  } catch (err) {
    console.warn('[deptApi] chips failed', err);
  }
  // The rows are laid out again now that the cards' heights (chips, members) are known.
  measure();
  const measured = defaultLayout(state.depts, '', state.heights);
  moveNodes(drawnPositions(ids, measured.positions, state.saved, state.heights).positions);
  sizeCanvas();
  routeEdges();

  state.pz = createPanZoom(viewport, canvas, ZOOM);
  fitChart();
  followViewportSize(viewport);
  state.ui = createInteractions({
    viewport,
    canvas,
    clientToCanvas: state.pz.clientToCanvas,
    handlesEnabled: manager,
    canManageMembers: manager,
    subtreeReadLabel: t('deptSubtreeRead'),
    labels: { talk: t('deptTalkToDept'), aiSetup: t('deptMenuAiSetup'), move: t('deptMoveItem') },
    onTalkToDept: (id, name) => prefillComposer({ id, name }),
    onOpenAiSetup: () => setViewMode('agent'),
    onConnect: (target, source) => void reparent(target, parentFromSource(source)),
    onDetach: (id) => void reparent(id, DETACHED),
    onMoveRequest: (id) => openMovePicker(id),
    onDeptPrompt: (id) => void showDeptPrompt(id),
    onAgentPrompt: (id, agent) => void (agent ? showAgentPrompt(id, agent) : showDeptPrompt(id)),
    onNodeMove: (id, x, y) => {
      state.drawn[id] = { x, y };
      routeEdges(id);
    },
    onPositionSave: (id, x, y) => {
      state.saved[id] = { x, y };
      state.drawn[id] = { x, y };
      void savePosition(state.orgId, id, x, y);
      writeCache();
    },
    onToggleSubtreeRead: (dept, user, name, enable) => void toggleSubtreeRead(dept, user, name, enable),
  });
  state.ui.setSelected(null);
  if (state.depts.length === 0) {
    state.ui.renderEmptyCta(true, () => setViewMode('agent'), { title: t('deptEmptyCtaTitle'), btn: t('deptEmptyCtaBtn') });
  }
  wireKeyboard(viewport, canvas);
}

/**
 * Keyboard use of the canvas: Enter or Space on a node selects it (its talk button follows in
 * the tab order); Enter on a selected department opens its prompt for managers, as a double-click
 * does; Enter or Space on a member icon opens its menu. A node reached by Tab is brought into
 * view by panning, never by scrolling the viewport (which the pan and zoom do not know of).
 * @param {HTMLElement} viewport @param {HTMLElement} canvas
 */
function wireKeyboard(viewport, canvas) {
  state.keys = new AbortController();
  const { signal } = state.keys;
  canvas.addEventListener('keydown', (e) => {
    const el = /** @type {HTMLElement} */ (e.target);
    if ((e.key !== 'Enter' && e.key !== ' ') || e.altKey || e.ctrlKey || e.metaKey) return;
    if (el.classList.contains('dept-member')) {
      e.preventDefault();
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.bottom }));
      return;
    }
    if (!el.classList.contains('dept-node')) return;
    e.preventDefault();
    if (e.key === 'Enter' && isManager() && el.classList.contains('dept') && el.classList.contains('selected')) {
      void showDeptPrompt(el.dataset.dept ?? '');
      return;
    }
    el.click();
  }, { signal });
  viewport.addEventListener('focusin', (e) => {
    const node = /** @type {Element} */ (e.target).closest?.('.dept-node');
    if (!node || !state.pz) return;
    const v = viewport.getBoundingClientRect();
    const r = node.getBoundingClientRect();
    const shift = (/** @type {number} */ lo, /** @type {number} */ hi, /** @type {number} */ vlo, /** @type {number} */ vhi) =>
      lo < vlo + REVEAL_MARGIN ? vlo + REVEAL_MARGIN - lo : hi > vhi - REVEAL_MARGIN ? vhi - REVEAL_MARGIN - hi : 0;
    const dx = shift(r.left, r.right, v.left, v.right);
    const dy = shift(r.top, r.bottom, v.top, v.bottom);
    if (dx || dy) state.pz.panBy(dx, dy);
  }, { signal });
  viewport.addEventListener('scroll', () => {
    viewport.scrollLeft = 0;
    viewport.scrollTop = 0;
  }, { signal });
}

// ---- editing --------------------------------------------------------------------------------

/** @param {string} id */
const findDept = (id) => state.depts.find((d) => d.id === id);

/**
 * Re-parents a department at once and tells the service; when the service refuses, the edge
 * returns to the old parent. A change that would close a loop is not made.
 * @param {string} deptId @param {string|null} parentId a department id, none for the owner node, or the detached marker
 */
/**
 * Where a department can move: the top level, apart from the tree (detached, as a double-click on
 * a handle does), then every department that is neither it, below it, nor its parent now (the keyboard's way to what a drag between handles does).
 * @param {string} deptId @returns {Array<{parentId: string|null, name: string}>}
 */
export function moveTargets(deptId) {
  const d = findDept(deptId);
  if (!d) return [];
  /** @type {Array<{parentId: string|null, name: string}>} */
  const out = d.parentId === null ? [] : [{ parentId: null, name: t('deptMoveTop') }];
  if (d.parentId !== DETACHED) out.push({ parentId: DETACHED, name: t('deptMoveDetach') });
  for (const other of state.depts) {
    if (other.id === deptId || other.id === d.parentId || wouldCycle(state.depts, deptId, other.id)) continue;
    out.push({ parentId: other.id, name: other.name });
  }
  return out;
}

/** The dialog that moves a department under another one, or to the top level. @param {string} deptId */
function openMovePicker(deptId) {
  const d = findDept(deptId);
  if (!d) return;
  openOverlay({
    kind: 'dept-move',
    label: t('deptMoveTitle', { name: d.name }),
    cardClass: 'overlay-card dept-move',
    build(card, close) {
      const choices = moveTargets(deptId).map((target) => h('button', {
        type: 'button', class: 'dept-move-row', dataset: { parent: target.parentId ?? '' },
        on: {
          click: () => {
            close();
            void reparent(deptId, target.parentId);
            // The keyboard stays on the department that moved.
            /** @type {HTMLElement[]} */ ([...document.querySelectorAll('#deptview .dept-node')]).find((n) => n.dataset.dept === deptId)?.focus();
          },
        },
      }, [target.name]));
      const cancel = h('button', { type: 'button', class: 'btn', text: t('dmCancel'), on: { click: () => close() } });
      card.append(
        h('h2', { class: 'dialog-title', text: t('deptMoveTitle', { name: d.name }) }),
        h('div', { class: 'dept-move-list', role: 'group', 'aria-label': t('deptMoveTitle', { name: d.name }) }, choices),
        h('div', { class: 'dialog-actions' }, [cancel]),
      );
      return /** @type {HTMLElement} */ (choices[0] ?? cancel);
    },
  });
}

export async function reparent(deptId, parentId) {
  const d = findDept(deptId);
  if (!d || d.parentId === parentId) return;
  if (parentId !== null && parentId !== DETACHED && (parentId === deptId || wouldCycle(state.depts, deptId, parentId))) return;
  const old = d.parentId;
  d.parentId = parentId;
  const at = state.drawn[deptId];
  if (at) state.saved[deptId] = { ...at };
  rebuildEdges();
  const undoMove = parentId !== DETACHED ? showNewLink(deptId, parentId ?? OWNER_ID) : null;

  const ws = state.orgId;
  const gen = state.gen;
  let ok = false;
  try {
    const answer = await invoke('set_department_parent', { jwt: getJwt(), orgId: ws, deptId, parentId });
    ok = !(answer && answer.ok === false);
  } catch {
    ok = false;
  }
  if (state.gen !== gen || getOrgId() !== ws) return;
  const now = findDept(deptId);
  if (!ok) {
    // Only when nothing else moved it meanwhile (a later re-parent, or a refresh).
    if (now && now.parentId === parentId) {
      now.parentId = old;
      undoMove?.();
      rebuildEdges();
    }
    return;
  }
  writeCache();
  announceDepartments(state.depts);
}

/**
 * After a re-parent, a department whose new link would be hidden (it sits above or beside its
 * parent, or the link runs under other cards) moves with its sub-departments to the row under
 * the parent. The place is kept in memory, as a re-parented node's is. Answers what puts the
 * nodes back (when the service refuses the change), or none when nothing moved.
 * @param {string} deptId @param {string} parentId
 */
function showNewLink(deptId, parentId) {
  const moved = placeUnder(state.drawn, state.heights, parentId, deptId, descendantsOf(state.depts, deptId));
  if (!moved) return null;
  const ids = Object.keys(moved);
  const drawnBefore = Object.fromEntries(ids.map((id) => [id, { ...state.drawn[id] }]));
  const savedBefore = Object.fromEntries(ids.map((id) => [id, state.saved[id]]));
  const place = (/** @type {import('./dept-model.js').Positions} */ to) => {
    moveNodes(to);
    sizeCanvas();
    routeEdges();
  };
  for (const [id, p] of Object.entries(moved)) state.saved[id] = { ...p };
  place(moved);
  return () => {
    for (const id of ids) {
      if (savedBefore[id]) state.saved[id] = savedBefore[id];
      else delete state.saved[id];
    }
    place(drawnBefore);
  };
}

/** Auto-arrange (managers): every node to its arranged place, drawn, then saved one by one. */
export function arrangeChart() {
  if (!isManager() || !state.loaded || state.failed) return;
  const pos = autoArrange(state.depts, state.heights);
  state.saved = structuredClone(pos);
  drawIfShown();
  const ws = state.orgId;
  for (const [id, p] of Object.entries(pos)) void savePosition(ws, id, p.x, p.y);
  writeCache();
}

/** @param {string} deptId @param {string} userId */
function findMember(deptId, userId) {
  return findDept(deptId)?.members.find((m) => m.userId === userId);
}

/** Sets a member's flag in the data and on its icon. @param {string} deptId @param {string} userId @param {boolean} on */
function setMemberFlag(deptId, userId, on) {
  const m = findMember(deptId, userId);
  if (m) m.subtreeRead = on;
  for (const el of /** @type {NodeListOf<HTMLElement>} */ (state.canvas?.querySelectorAll('.dept-member') ?? [])) {
    if (el.dataset.dept !== deptId || el.dataset.member !== userId) continue;
    el.dataset.subtree = on ? '1' : '0';
    el.classList.toggle('on', on);
  }
}

/**
 * Grants or withdraws a member's right to read the sub-departments (managers): shown at once,
 * undone with a toast when the worker refuses. A later toggle of the same member supersedes an
 * earlier one; toggles of different members each keep their own answer.
 * @param {string} deptId @param {string} userId @param {string} name @param {boolean} enable
 */
export async function toggleSubtreeRead(deptId, userId, name, enable) {
  if (!isManager()) return;
  const m = findMember(deptId, userId);
  if (!m || m.subtreeRead === enable) return;
  const old = m.subtreeRead;
  setMemberFlag(deptId, userId, enable);
  refocusMember(deptId, userId);
  const key = `${deptId}\n${userId}`;
  const seq = ++toggleSeq;
  toggles.set(key, seq);
  const ws = state.orgId;
  const gen = state.gen;
  let ok = false;
  try {
    const token = await invoke('get_worker_token', { jwt: getJwt(), orgId: ws });
    if (typeof token === 'string' && token) {
      const res = await fetch(`${workerHttpOrigin()}/dept-members/subtree-read`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ orgId: ws, deptId, userId, enabled: enable }),
      });
      ok = res.ok;
    }
  } catch {
    ok = false;
  }
  if (toggles.get(key) !== seq || state.gen !== gen || getOrgId() !== ws) return;
  toggles.delete(key);
  if (!ok) {
    setMemberFlag(deptId, userId, old);
    showToast(t('deptSubtreeReadFailed'));
    return;
  }
  writeCache();
  showToast(t(enable ? 'deptSubtreeReadOn' : 'deptSubtreeReadOff', { name }));
}

/** After the member menu closed, keyboard focus goes back to the member's icon. */
function refocusMember(/** @type {string} */ deptId, /** @type {string} */ userId) {
  const active = document.activeElement;
  if (active && active !== document.body) return;
  for (const el of /** @type {NodeListOf<HTMLElement>} */ (state.canvas?.querySelectorAll('.dept-member[tabindex]') ?? [])) {
    if (el.dataset.dept === deptId && el.dataset.member === userId) el.focus({ preventScroll: true });
  }
}

// ---- prompt viewers -------------------------------------------------------------------------

/** The department head's prompt, from the service; an empty one when it cannot answer. @param {string} deptId */
export async function showDeptPrompt(deptId) {
  const fallback = findDept(deptId)?.name ?? '';
  const ws = state.orgId;
  const gen = state.gen;
  const current = () => state.gen === gen && getOrgId() === ws;
  try {
    const a = await invoke('get_department_detail', { jwt: getJwt(), orgId: ws, deptId });
    if (!current()) return;
    const name = a && typeof a.name === 'string' && a.name ? a.name : fallback;
    showPromptViewer(t('deptPromptTitle', { name }), a && typeof a.agentPrompt === 'string' ? a.agentPrompt : '');
  } catch {
    if (current()) showPromptViewer(t('deptPromptTitle', { name: fallback }), '');
  }
}

/** An agent's prompt, from the department list; the department's when the agent is unknown. @param {string} deptId @param {string} agentId */
export function showAgentPrompt(deptId, agentId) {
  const agent = findDept(deptId)?.agents.find((a) => a.id === agentId);
  if (!agent) return void showDeptPrompt(deptId);
  showPromptViewer(t('agentPromptTitle', { name: agent.name }), agent.systemPrompt ?? '');
}

// ---- life ------------------------------------------------------------------------------------

function clearData() {
  state.depts = [];
  state.saved = {};
  state.drawn = {};
  state.heights.clear();
  state.loaded = false;
  state.loading = false;
  state.failed = false;
  state.size = { width: 0, height: 0 };
  toggles.clear();
}

/** Workspace switch and sign-out: controllers, data and every stored position go. */
export function resetChart() {
  destroyControllers();
  state.gen += 1;
  state.orgId = '';
  clearData();
  state.canvas = null;
  forgetAllPositions();
  $('deptview')?.replaceChildren();
}

let installed = false;

/** Attaches the chart to the frame: its view mode, the zoom bar and the resets. */
export function installChart() {
  if (installed) return;
  installed = true;
  onViewMode((mode) => {
    if (mode === 'dept') loadChart();
    else destroyControllers();
  });
  onFrameRender(() => {
    if (getViewMode() === 'dept') loadChart();
    else destroyControllers();
  });
  onRerender(() => {
    if (getViewMode() === 'dept' && (state.loaded || state.failed)) drawChart();
  });
  onWorkspaceReset(resetChart);
  onStructureChanged(markChartStale);
  setFrameAction('zoomIn', () => state.pz?.zoomIn());
  setFrameAction('zoomOut', () => state.pz?.zoomOut());
  setFrameAction('zoomReset', fitChart);
  setFrameAction('arrange', arrangeChart);
}

export { OWNER_ID };

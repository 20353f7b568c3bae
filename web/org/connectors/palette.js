// The connector palette and data grants: the workspace's catalog, connections and grants (kept
// in memory and in the response cache entry `conn`), the palette opened from the chart's button
// with its delegated-request inbox, placing and removing grants on departments, and the grant
// chips drawn on the chart's nodes.

import { h } from '../../core/dom.js';
import { t, getLang } from '../../core/i18n.js';
import { cacheRead, cacheWrite } from '../../core/cache.js';
import { getOrgId, isManager } from '../../core/session.js';
import { openOverlay, closeOverlay, isOverlayOpen } from '../../core/overlay.js';
import { showToast } from '../../core/toast.js';
import { everyWhileVisible } from '../../core/activity.js';
import { chartDepartments, relayoutChart } from '../chart.js';
import { fetchCatalog, fetchConnections, fetchGrants, changeGrant, listRequests } from './api.js';
import { openActivationDialog, openDelegationPicker } from './dialog.js';
import { ct } from './texts.js';
import { chipLayout, isPending, paletteSections, tileOf } from './logic.js';

/** @typedef {import('./logic.js').Descriptor} Descriptor */
/** @typedef {{connectorKey: string, connectionRef: string, status: string}} Connection */
/** @typedef {{connectionRef: string, deptId: string, connectorKey: string}} Grant */
/** @typedef {ReturnType<typeof import('./logic.js').normaliseRequests>[number]} Request */

export const INBOX_POLL_MS = 20000;
export const CACHE_NAME = 'conn';
const PALETTE = 'connector-palette';
const CONFIRM = 'connector-chip-remove';

const data = {
  orgId: '',
  /** @type {Descriptor[]} */
  catalog: [],
  /** @type {Connection[]} */
  connections: [],
  /** @type {Grant[]} */
  grants: [],
  /** @type {Request[]} */
  inbox: [],
  loaded: false,
  loading: false,
  /** Bumped by the workspace reset: answers of an older generation are dropped. */
  gen: 0,
};

const palette = {
  expanded: '',
  /** Stops the inbox poll, which rests while the window is hidden. @type {(() => void)|null} */
  poll: null,
};

/** What the palette holds now (a copy), for tests. */
export function connectorData() {
  return structuredClone({ orgId: data.orgId, catalog: data.catalog, connections: data.connections, grants: data.grants, inbox: data.inbox, loaded: data.loaded });
}

/** Forgets the workspace's connector data and closes the palette (workspace switch, sign-out). */
export function resetConnectors() {
  data.gen += 1;
  Object.assign(data, { orgId: '', catalog: [], connections: [], grants: [], inbox: [], loaded: false, loading: false });
  closePalette();
  closeOverlay(CONFIRM);
  refreshButton();
}

const labelOf = (/** @type {string} */ key) => data.catalog.find((d) => d.key === key)?.label || key;

/** @param {string} ws */
function takeWorkspace(ws) {
  if (data.orgId === ws) return;
  data.gen += 1;
  Object.assign(data, { orgId: ws, catalog: [], connections: [], grants: [], inbox: [], loaded: false, loading: false });
}

function writeCache() {
  cacheWrite(data.orgId, CACHE_NAME, { catalog: data.catalog, connections: data.connections, grants: data.grants });
}

function refreshAll() {
  refreshButton();
  refreshChips();
  if (isOverlayOpen(PALETTE)) drawPalette();
}

/** Loads the catalog, connections and grants: the cached copy first, then all three fresh. */
export async function loadConnectorData() {
  const ws = getOrgId();
  if (!ws) return;
  takeWorkspace(ws);
  if (!data.loaded) {
    data.loaded = true;
    const cached = cacheRead(ws, CACHE_NAME);
    if (cached && Array.isArray(cached.catalog)) {
      data.catalog = cached.catalog;
      data.connections = Array.isArray(cached.connections) ? cached.connections : [];
      data.grants = Array.isArray(cached.grants) ? cached.grants : [];
      refreshAll();
    }
  }
  if (data.loading) return;
  data.loading = true;
  const gen = data.gen;
  const [catalog, connections, grants] = await Promise.all([fetchCatalog(ws), fetchConnections(ws), fetchGrants(ws)]);
  if (gen !== data.gen || getOrgId() !== ws) return;
  data.loading = false;
  if (!catalog || !connections || !grants) return;
  Object.assign(data, { catalog, connections, grants });
  writeCache();
  refreshAll();
}

async function reloadGrants() {
  const ws = data.orgId;
  const gen = data.gen;
  const grants = await fetchGrants(ws);
  if (gen !== data.gen || getOrgId() !== ws || !grants) return;
  data.grants = grants;
  writeCache();
  refreshChips();
  if (isOverlayOpen(PALETTE)) drawPalette();
}

async function refreshInbox() {
  const ws = data.orgId || getOrgId();
  const gen = data.gen;
  const inbox = await listRequests(ws);
  if (gen !== data.gen || getOrgId() !== ws || !inbox) return;
  data.inbox = inbox;
  if (isOverlayOpen(PALETTE)) drawPalette();
}

/**
 * Places or removes a grant (managers only); on success the grants are fetched again.
 * @param {'place_db_grant'|'remove_db_grant'} cmd @param {string} connectionRef @param {string} deptId
 */
async function changeGrantAndReload(cmd, connectionRef, deptId) {
  if (!isManager()) return;
  const ws = data.orgId;
  const gen = data.gen;
  const done = await changeGrant(cmd, ws, connectionRef, deptId);
  if (gen !== data.gen || getOrgId() !== ws) return;
  if (!done) {
    showToast(t('connGrantFailed'));
    return;
  }
  if (cmd === 'place_db_grant') palette.expanded = '';
  await reloadGrants();
}

// ---- the frame's button -----------------------------------------------------------------------

/** The palette button is shown only while the catalog is not empty. */
export function refreshButton() {
  const fab = document.getElementById('connfab');
  if (fab) fab.hidden = data.catalog.length === 0;
}

// ---- activation entry points ------------------------------------------------------------------

/** @param {Descriptor} d */
function openDelegate(d) {
  if (!isManager()) return;
  openDelegationPicker(d, { orgId: data.orgId, getLang, onSent: () => void refreshInbox() });
}

/** @param {Descriptor} d */
function activate(d) {
  if (!isManager()) return;
  openActivationDialog(d, { orgId: data.orgId, getLang, onActivated: () => void loadConnectorData(), onDelegate: openDelegate });
}

/** @param {Request} r */
function completeDelegated(r) {
  const d = data.catalog.find((c) => c.key === r.connectorKey);
  if (!d) return;
  openActivationDialog(d, {
    orgId: data.orgId, getLang, activationRequestId: r.requestId, expiresAt: r.expiresAt,
    onActivated: () => void loadConnectorData(),
    onDelegationDone: () => void refreshInbox(),
  });
}

// ---- the palette ------------------------------------------------------------------------------

/** @type {HTMLElement|null} */
let paletteBody = null;

const tile = (/** @type {string} */ key) => h('span', { class: 'conn-tile', 'aria-hidden': 'true' }, [tileOf(key)]);
const heading = (/** @type {string} */ text) => h('h3', { class: 'conn-section' }, [text]);
const button = (/** @type {string} */ text, /** @type {() => void} */ fn, cls = 'btn conn-row-btn', extra = {}) =>
  h('button', { type: 'button', class: cls, ...extra, on: { click: fn } }, [text]);

function drawPalette() {
  const el = paletteBody;
  if (!el) return;
  const manager = isManager();
  const { active, rest } = paletteSections(data);
  const parts = [];

  if (data.inbox.length) {
    parts.push(heading(ct('connDelegateInboxTitle')), h('p', { class: 'conn-note' }, [ct('connDelegateInboxDesc')]));
    parts.push(h('ul', { class: 'conn-list' }, data.inbox.map((r) => h('li', {}, [
      h('button', { type: 'button', class: 'conn-row conn-inbox-row', dataset: { request: r.requestId }, on: { click: () => completeDelegated(r) } }, [
        tile(r.connectorKey),
        h('span', { class: 'conn-row-main' }, [
          h('span', { class: 'conn-row-label' }, [data.catalog.find((d) => d.key === r.connectorKey)?.label || r.label || r.connectorKey]),
          r.requesterName ? h('span', { class: 'conn-row-sub' }, [ct('connDelegateFrom', { name: r.requesterName })]) : null,
        ]),
        h('span', { class: 'conn-row-cta' }, [ct('connDelegateComplete')]),
      ]),
    ]))));
  }

  if (!manager) parts.push(h('p', { class: 'conn-readonly', role: 'note' }, [t('connReadOnly')]));

  parts.push(heading(t('connSectionActive')));
  if (!active.length) parts.push(h('p', { class: 'conn-empty' }, [t('connNoneActive')]));
  else {
    const depts = chartDepartments();
    parts.push(h('ul', { class: 'conn-list' }, active.map((c) => {
      const open = manager && palette.expanded === c.connectionRef;
      const row = h('div', { class: 'conn-row', dataset: { ref: c.connectionRef } }, [
        tile(c.connectorKey),
        h('span', { class: 'conn-row-main' }, [h('span', { class: 'conn-row-label' }, [labelOf(c.connectorKey)])]),
        manager
          ? button(t('connPlace'), () => {
            palette.expanded = palette.expanded === c.connectionRef ? '' : c.connectionRef;
            drawPalette();
          }, 'btn conn-row-btn conn-place', { 'aria-expanded': String(open) })
          : null,
      ]);
      const targets = open
        ? h('ul', { class: 'conn-targets', 'aria-label': labelOf(c.connectorKey) }, [
          h('li', {}, [button(t('connAllOwner'), () => void changeGrantAndReload('place_db_grant', c.connectionRef, ''), 'conn-target', { dataset: { dept: '' } })]),
          ...depts.map((dep) => h('li', {}, [button(dep.name, () => void changeGrantAndReload('place_db_grant', c.connectionRef, dep.id), 'conn-target', { dataset: { dept: dep.id } })])),
        ])
        : null;
      return h('li', {}, [row, targets]);
    })));
  }

  if (data.grants.length) {
    const names = new Map(chartDepartments().map((dep) => [dep.id, dep.name]));
    parts.push(heading(t('connSectionPlaced')));
    parts.push(h('ul', { class: 'conn-list' }, data.grants.map((g) => h('li', {}, [
      h('div', { class: 'conn-row conn-grant', dataset: { ref: g.connectionRef, dept: g.deptId } }, [
        tile(g.connectorKey),
        h('span', { class: 'conn-row-main' }, [
          h('span', { class: 'conn-row-label' }, [labelOf(g.connectorKey)]),
          h('span', { class: 'conn-row-sub' }, [g.deptId === '' ? t('connAllDept') : names.get(g.deptId) ?? g.deptId]),
        ]),
        manager ? button(t('connUnplace'), () => void changeGrantAndReload('remove_db_grant', g.connectionRef, g.deptId), 'btn conn-row-btn conn-unplace') : null,
      ]),
    ]))));
  }

  if (rest.length) {
    parts.push(heading(t('connSectionCatalog')));
    parts.push(h('ul', { class: 'conn-list' }, rest.map((d) => {
      const pending = isPending(d.status);
      const dim = pending || !manager;
      return h('li', {}, [h('div', { class: `conn-row conn-catalog${dim ? ' dim' : ''}`, dataset: { key: d.key } }, [
        tile(d.key),
        h('span', { class: 'conn-row-main' }, [h('span', { class: 'conn-row-label' }, [d.label || d.key])]),
        pending ? h('span', { class: 'conn-badge' }, [t('connStatusPending')]) : null,
        !pending && !manager ? h('span', { class: 'conn-badge' }, [t('connStatusInactive')]) : null,
        !pending && manager ? button(t('connActivate'), () => activate(d), 'btn primary conn-row-btn conn-activate-row') : null,
        !pending && manager ? button(ct('connDelegateAction'), () => openDelegate(d), 'btn conn-row-btn conn-delegate-row') : null,
      ])]);
    })));
  }

  parts.push(h('p', { class: 'conn-note conn-foot' }, [manager ? t('connActivateHint') : t('connWebNote')]));
  el.replaceChildren(...parts);
}

/** Draws the open palette again (language change). */
export function redrawPalette() {
  if (isOverlayOpen(PALETTE)) drawPalette();
}

function stopPolling() {
  if (palette.poll) palette.poll();
  palette.poll = null;
}

/** Opens the palette (one at a time); its inbox is fetched at once and every 20 seconds. */
export function openPalette() {
  if (isOverlayOpen(PALETTE)) return;
  palette.expanded = '';
  openOverlay({
    kind: PALETTE,
    label: t('connPaletteTitle'),
    backdropClass: 'conn-palette-backdrop',
    cardClass: 'overlay-card conn-palette',
    ifOpen: 'keep',
    build(card) {
      paletteBody = h('div', { class: 'conn-palette-body' });
      card.append(h('h2', { class: 'dialog-title' }, [t('connPaletteTitle')]), paletteBody);
      drawPalette();
    },
    onClose() {
      paletteBody = null;
      stopPolling();
    },
  });
  void refreshInbox();
  stopPolling();
  palette.poll = everyWhileVisible(() => void refreshInbox(), INBOX_POLL_MS);
}

export function closePalette() {
  closeOverlay(PALETTE);
  stopPolling();
}

// ---- chips on the chart -----------------------------------------------------------------------

/** @param {Grant} g */
function confirmRemove(g) {
  if (!isManager()) return;
  const name = data.catalog.find((d) => d.key === g.connectorKey)?.label || g.connectionRef;
  openOverlay({
    kind: CONFIRM,
    label: t('connUnplace'),
    closeDelay: 0,
    build(card, close) {
      const remove = button(t('connUnplace'), () => {
        close();
        void changeGrantAndReload('remove_db_grant', g.connectionRef, g.deptId);
      }, 'btn primary conn-confirm-remove');
      card.append(
        h('h2', { class: 'dialog-title' }, [t('connUnplace')]),
        h('p', { class: 'dialog-desc' }, [t('connRemoveConfirm', { name })]),
        h('div', { class: 'dialog-actions' }, [button(t('connCancel'), () => close(), 'btn'), remove]),
      );
      return remove;
    },
  });
}

/** The chips of one node (department id, empty for the owner node). @param {string} deptId */
export function chipsMarkup(deptId) {
  const { shown, more } = chipLayout(data.grants, deptId);
  const wrap = h('div', { class: 'conn-chips', dataset: { chips: deptId } });
  if (!shown.length) {
    wrap.hidden = true;
    return wrap;
  }
  const manager = isManager();
  for (const g of shown) {
    const label = labelOf(g.connectorKey);
    const chip = manager
      ? h('button', { type: 'button', class: 'conn-chip', title: label, 'aria-label': `${label} — ${t('connUnplace')}` }, [tileOf(g.connectorKey)])
      : h('span', { class: 'conn-chip inert', title: label, role: 'img', 'aria-label': label }, [tileOf(g.connectorKey)]);
    // A press on a chip never starts a drag of the node or a pan of the canvas.
    for (const ev of ['pointerdown', 'dblclick', 'contextmenu']) chip.addEventListener(ev, (e) => e.stopPropagation());
    chip.addEventListener('click', (e) => {
      e.stopPropagation();
      if (manager) confirmRemove(g);
    });
    wrap.append(chip);
  }
  if (more) wrap.append(h('span', { class: 'conn-chip more' }, [`+${more}`]));
  return wrap;
}

/** Redraws the chips of every node and lets the chart route its edges again. */
export function refreshChips() {
  const canvas = document.querySelector('#deptview .dept-canvas');
  if (!canvas) return;
  for (const old of canvas.querySelectorAll('.conn-chips')) {
    old.replaceWith(chipsMarkup(/** @type {HTMLElement} */ (old).dataset.chips ?? ''));
  }
  relayoutChart();
}

// Notifications and approvals: the bell's badge, the notification panel with its list and detail
// views, read marks, the blocking dialog an approval request from the worker raises, the list of
// pending approvals and the decisions sent back on the worker channel. All of it is per-workspace
// state, forgotten on workspace switch and sign-out.

import { h, appRoot } from './dom.js';
import { t, onRerender } from './i18n.js';
import { openOverlay, closeOverlay, getOverlay, isOverlayOpen } from './overlay.js';
import { cacheRead, cacheWrite } from './cache.js';
import { serviceOrigin } from './config.js';
import { workspaceHeaders } from './http.js';
import { getJwt, getOrgId } from './session.js';
import { onSignedIn, onWorkspaceReset } from './lifecycle.js';
import { onFrame, onChannelOpen, sendFrame, isChannelOpen } from './channel.js';
import { onFrameRender, setFrameAction, showBadge } from './frame.js';
import { icon } from './icons.js';
import { openExternal } from './handoff.js';
import {
  DECIDED_HIDE_MS, eventList, isUnread, badgeCount, badgeText, timeText, panelEntries, rowLines, detailOf,
  readPath, acceptPending, approvalRequest, isHidden, decisionFrame,
} from './notifications-logic.js';

/** @typedef {import('./notifications-logic.js').NotifEvent} NotifEvent */
/** @typedef {import('./notifications-logic.js').Approval} Approval */
/** @typedef {import('./notifications-logic.js').Entry} Entry */

const PANEL = 'notifications';
const DIALOG = 'approval';
export const PANEL_CLOSE_MS = 180;
/** An events request that has not answered in `fetchMs` is given up, so that later fetches can go. */
export const limits = { fetchMs: 20000 };

const state = {
  /** @type {NotifEvent[]} */
  events: [],
  /** whether the cached events of this workspace were read */
  cachedLoaded: false,
  /** @type {Approval[]} */
  pending: [],
  /** decided approval id → the time until which incoming lists do not show it @type {Map<string, number>} */
  decided: new Map(),
  /** @type {{kind: 'approval'|'event', id: string}|null} */
  selected: null,
  /** the open approval dialog: its id, and whether closing it must send nothing */
  /** @type {{id: string, silent: boolean}|null} */
  dialog: null,
  /** bumped by every reset: a fetch begun before it is dropped */
  epoch: 0,
  fetching: false,
  /** ids marked read while a fetch was out: its answer may predate the mark */
  /** @type {Set<string>} */
  readWhileFetching: new Set(),
};

/** Read-only view of the state (tests). */
export function notificationsState() {
  return {
    events: state.events.map((e) => ({ ...e })),
    pending: state.pending.map((a) => a.id),
    decided: [...state.decided.keys()],
    selected: state.selected ? `${state.selected.kind === 'approval' ? 'a' : 'e'}-${state.selected.id}` : null,
    dialogId: state.dialog ? state.dialog.id : '',
    cachedLoaded: state.cachedLoaded,
  };
}

// ---- badge ----------------------------------------------------------------------------------

/** The badge, and the bell's accessible name with the same count ("알림 4"). */
export function refreshBadge() {
  if (!document.getElementById('notifbadge')) return;
  const n = badgeCount(state.pending, state.events);
  showBadge('notifbell', 'notifbadge', 'notifTitle', n === 0 ? '' : badgeText(n));
}

// ---- events ---------------------------------------------------------------------------------

/** Reads the workspace's cached events, once per workspace. */
export function loadCachedEvents() {
  const orgId = getOrgId();
  if (state.cachedLoaded || !orgId) return;
  state.cachedLoaded = true;
  const cached = eventList({ events: cacheRead(orgId, 'events') });
  if (!cached || cached.length === 0) return;
  state.events = cached;
  refreshBadge();
  rerenderPanel();
}

/**
 * Fetches the workspace's events. Any failure ends it silently and leaves what is shown; an
 * answer for a workspace or session that is no longer current is dropped. One fetch at a time,
 * each given up after `limits.fetchMs`.
 */
export async function fetchEvents() {
  const jwt = getJwt();
  const orgId = getOrgId();
  if (!jwt || !orgId) return;
  loadCachedEvents();
  if (state.fetching) return;
  state.fetching = true;
  state.readWhileFetching.clear();
  const epoch = state.epoch;
  /** @type {NotifEvent[]|null} */
  let list = null;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), limits.fetchMs);
  try {
    const res = await fetch(`${serviceOrigin()}/api/events`, { headers: workspaceHeaders(), signal: abort.signal });
    if (res.ok) list = eventList(await res.json());
  } catch {
    list = null;
  } finally {
    clearTimeout(timer);
  }
  if (epoch !== state.epoch) return;
  state.fetching = false;
  if (!list || getOrgId() !== orgId || getJwt() !== jwt) return;
  for (const e of list) if (state.readWhileFetching.has(e.id)) e.read = true;
  state.readWhileFetching.clear();
  state.events = list;
  cacheWrite(orgId, 'events', list);
  refreshBadge();
  rerenderPanel();
}

/** Tells the service an event was read; failures are ignored. @param {string} id */
function reportRead(id) {
  if (state.fetching) state.readWhileFetching.add(id);
  try {
    fetch(`${serviceOrigin()}${readPath(id)}`, { method: 'POST', headers: workspaceHeaders() }).catch(() => {});
  } catch {
    /* the mark stays local */
  }
}

// ---- approvals ------------------------------------------------------------------------------

/**
 * Sends a decision while the worker channel is open; then hides the approval for a minute and
 * takes it off the pending list. Answers whether it was sent.
 * @param {string} id @param {boolean} approve
 */
export function decide(id, approve) {
  if (!isChannelOpen()) return false;
  if (!sendFrame(decisionFrame(id, approve, getOrgId()))) return false;
  state.decided.set(id, Date.now() + DECIDED_HIDE_MS);
  state.pending = state.pending.filter((a) => a.id !== id);
  if (state.selected && state.selected.kind === 'approval' && state.selected.id === id) state.selected = null;
  refreshBadge();
  rerenderPanel();
  return true;
}

/** Replaces the pending approvals with an `approval_pending` frame's items. @param {Record<string, any>} frame */
export function replacePending(frame) {
  if (!Array.isArray(frame.items)) return;
  state.pending = acceptPending(frame.items, state.decided, Date.now());
  const sel = state.selected;
  if (sel && sel.kind === 'approval' && !state.pending.some((a) => a.id === sel.id)) state.selected = null;
  refreshBadge();
  rerenderPanel();
}

/** Removes the approval dialog without deciding anything. */
function dismissDialog() {
  if (state.dialog) state.dialog.silent = true;
  closeOverlay(DIALOG);
  state.dialog = null;
}

/**
 * Shows the blocking approval dialog. The same id again changes nothing; another id replaces the
 * open dialog without deciding it. Approve sends true; Reject, Escape and a click outside send
 * false; the dialog goes at once in every case.
 * @param {string} id @param {string} summary
 */
export function showApprovalDialog(id, summary) {
  if (state.dialog && state.dialog.id === id && isOverlayOpen(DIALOG)) return;
  dismissDialog();
  const mine = { id, silent: false };
  state.dialog = mine;
  let decided = false;
  /** @param {boolean} approve @param {() => void} close */
  const finish = (approve, close) => {
    if (decided) return;
    decided = true;
    close();
    decide(id, approve);
  };
  const trimmed = summary.trim();
  openOverlay({
    kind: DIALOG,
    label: t('approvalTitle'),
    role: 'alertdialog',
    backdropClass: 'approval-backdrop',
    cardClass: 'overlay-card approval-card',
    closeDelay: 0,
    build(card, close) {
      card.setAttribute('data-i18n-label', 'approvalTitle');
      card.setAttribute('aria-describedby', 'approval-desc');
      const reject = h('button', { type: 'button', class: 'btn', 'data-i18n': 'approvalReject', text: t('approvalReject'), on: { click: () => finish(false, close) } });
      const approve = h('button', { type: 'button', class: 'btn primary', 'data-i18n': 'approvalApprove', text: t('approvalApprove'), on: { click: () => finish(true, close) } });
      card.append(
        h('h2', { class: 'dialog-title', 'data-i18n': 'approvalTitle', text: t('approvalTitle') }),
        h('p', { class: 'dialog-desc', id: 'approval-desc', 'data-i18n': 'approvalRequestBody', text: t('approvalRequestBody') }),
        trimmed
          ? h('pre', { class: 'approval-summary', text: trimmed })
          : h('p', { class: 'approval-summary', 'data-i18n': 'approvalDefaultSummary', text: t('approvalDefaultSummary') }),
        h('div', { class: 'dialog-actions' }, [reject, approve]),
      );
      return reject;
    },
    onClose() {
      if (state.dialog === mine) state.dialog = null;
      if (mine.silent || decided) return;
      // Escape or a click outside: the request is rejected.
      decided = true;
      decide(id, false);
    },
  });
}

// ---- panel ----------------------------------------------------------------------------------

/** @returns {Entry|null} the selected item, when it still exists */
function selectedEntry() {
  const sel = state.selected;
  if (!sel) return null;
  if (sel.kind === 'approval') {
    const item = state.pending.find((a) => a.id === sel.id);
    return item ? { key: `a-${item.id}`, kind: 'approval', item } : null;
  }
  const item = state.events.find((e) => e.id === sel.id);
  return item ? { key: `e-${item.id}`, kind: 'event', item } : null;
}

/** @param {Entry} entry */
function select(entry) {
  if (entry.kind === 'event' && isUnread(entry.item)) {
    entry.item.read = true;
    reportRead(entry.item.id);
    refreshBadge();
  }
  state.selected = { kind: entry.kind, id: entry.item.id };
  rerenderPanel('back');
}

function backToList() {
  const sel = state.selected;
  state.selected = null;
  rerenderPanel(sel ? `row:${sel.kind === 'approval' ? 'a' : 'e'}-${sel.id}` : undefined);
}

/** @param {Entry} entry */
function row(entry) {
  const lines = rowLines(entry, t);
  const unread = entry.kind === 'approval' || isUnread(entry.item);
  const time = timeText(entry.item.createdAt);
  const btn = h('button', { type: 'button', class: `notif-row${unread ? ' unread' : ''}`, dataset: { fk: `row:${entry.key}` }, on: { click: () => select(entry) } }, [
    h('span', { class: 'notif-dot', 'aria-hidden': 'true' }),
    h('span', { class: 'notif-text' }, [
      unread ? h('span', { class: 'visually-hidden', text: `${t('notifUnread')}: ` }) : null,
      h('span', { class: 'notif-row-title', text: lines.title }),
      lines.second ? h('span', { class: 'notif-row-body', text: lines.second }) : null,
    ]),
    time ? h('span', { class: 'notif-time', text: time }) : null,
  ]);
  return h('li', {}, [btn]);
}

function listView() {
  const entries = panelEntries(state.pending, state.events);
  return h('div', { class: 'notif-view' }, [
    h('div', { class: 'notif-head' }, [h('h2', { class: 'notif-title', id: 'notif-title', text: t('notifTitle') })]),
    entries.length === 0
      ? h('p', { class: 'notif-empty', text: t('notifEmpty') })
      : h('ul', { class: 'notif-list', 'aria-labelledby': 'notif-title' }, entries.map(row)),
  ]);
}

/** @param {Entry} entry @param {() => void} closePanel */
function detailView(entry, closePanel) {
  const d = detailOf(entry, t);
  const time = timeText(entry.item.createdAt);
  const id = entry.item.id;
  const actions = d.actions.map((a) => {
    if (a === 'reject') return h('button', { type: 'button', class: 'btn', dataset: { fk: 'reject' }, text: t('approvalReject'), on: { click: () => decide(id, false) } });
    if (a === 'approve') return h('button', { type: 'button', class: 'btn primary', dataset: { fk: 'approve' }, text: t('approvalApprove'), on: { click: () => decide(id, true) } });
    return h('button', {
      type: 'button', class: 'btn primary', dataset: { fk: 'open' }, text: t('notifOpenLink'),
      on: { click: () => { openExternal(d.url); closePanel(); } },
    });
  });
  return h('div', { class: 'notif-view notif-detail' }, [
    h('div', { class: 'notif-head' }, [
      h('button', { type: 'button', class: 'notif-back', dataset: { fk: 'back' }, on: { click: backToList } }, [
        icon('back', 16),
        h('span', { text: t('notifTitle') }),
      ]),
    ]),
    h('div', { class: 'notif-detail-main' }, [
      h('h2', { class: 'notif-detail-title', text: d.title }),
      time ? h('div', { class: 'notif-time', text: time }) : null,
      d.body ? h('p', { class: 'notif-detail-body', text: d.body }) : null,
    ]),
    actions.length ? h('div', { class: 'dialog-actions notif-actions' }, actions) : null,
  ]);
}

/** @param {HTMLElement} card @param {() => void} close */
function fill(card, close) {
  card.setAttribute('aria-label', t('notifTitle'));
  const entry = selectedEntry();
  if (!entry) state.selected = null;
  card.replaceChildren(entry ? detailView(entry, close) : listView());
}

/** @param {HTMLElement} card @param {string} fk */
function byFocusKey(card, fk) {
  return /** @type {HTMLElement|undefined} */ ([...card.querySelectorAll('[data-fk]')].find((el) => /** @type {HTMLElement} */ (el).dataset.fk === fk));
}

/**
 * Rebuilds the open panel in place. Focus that was in the panel stays on the same control when
 * it is still there (else the first one); `focus` names the control to move to instead.
 * @param {string} [focus]
 */
function rerenderPanel(focus) {
  const o = getOverlay(PANEL);
  if (!o) return;
  const active = /** @type {HTMLElement|null} */ (document.activeElement);
  const inside = !!active && o.card.contains(active);
  const had = inside && active && active.dataset ? active.dataset.fk : undefined;
  fill(o.card, o.close);
  if (!focus && !inside) return;
  const target = (focus && byFocusKey(o.card, focus)) || (had && byFocusKey(o.card, had)) || /** @type {HTMLElement|null} */ (o.card.querySelector('[data-fk]')) || o.card;
  target.focus();
}

/** Opens the notification panel (nothing when it is open) and fetches the events. */
export function openPanel() {
  const o = getOverlay(PANEL);
  if (o && o.backdrop.isConnected) return;
  // A panel whose screen was replaced under it is closed first.
  if (o) o.close();
  state.selected = null;
  openOverlay({
    kind: PANEL,
    label: t('notifTitle'),
    parent: appRoot(),
    backdropClass: 'notif-backdrop',
    cardClass: 'overlay-card notif-panel',
    closeDelay: PANEL_CLOSE_MS,
    ifOpen: 'keep',
    onEscape(close) {
      if (state.selected) backToList();
      else close();
    },
    build(card, close) {
      fill(card, close);
      return /** @type {HTMLElement|undefined} */ (card.querySelector('[data-fk]')) || card;
    },
    onClose() {
      state.selected = null;
    },
  });
  fetchEvents();
}

export function closePanel() {
  closeOverlay(PANEL);
}

export function isPanelOpen() {
  const o = getOverlay(PANEL);
  return !!o && o.backdrop.isConnected;
}

// ---- installation ---------------------------------------------------------------------------

/** Forgets everything of the workspace (switch, sign-out). */
function reset() {
  state.epoch++;
  state.fetching = false;
  state.readWhileFetching.clear();
  state.events = [];
  state.cachedLoaded = false;
  state.pending = [];
  state.decided.clear();
  state.selected = null;
  dismissDialog();
  closePanel();
  refreshBadge();
}

let installed = false;

/** Registers the feature with the frame, the worker channel and the session. */
export function installNotifications() {
  if (installed) return;
  installed = true;
  setFrameAction('notifications', openPanel);
  onFrameRender(() => {
    const o = getOverlay(PANEL);
    if (o && !o.backdrop.isConnected) o.close();
    loadCachedEvents();
    refreshBadge();
  });
  onChannelOpen(() => {
    fetchEvents();
  });
  onFrame('approval_request', (f) => {
    const req = approvalRequest(f);
    if (!req || isHidden(state.decided, req.id, Date.now())) return;
    showApprovalDialog(req.id, req.summary);
  });
  onFrame('approval_pending', replacePending);
  onWorkspaceReset(reset);
  // A restore that lands in another workspace than the stored one shows that one's events.
  onSignedIn(({ moved }) => {
    if (!moved) return;
    reset();
    loadCachedEvents();
  });
  onRerender(() => {
    refreshBadge();
    rerenderPanel();
  });
}

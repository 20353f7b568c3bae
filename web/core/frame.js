// The main frame: sidebar (shortcuts, workspace switcher, conversation list), main column (chat
// or organisation-design chat and the shared composer), the department split, and the corner
// toggles. The features that live in the regions are built elsewhere and attach through
// `onFrameRender`, `onViewMode` and `setFrameAction`.

import { setUnreadPart } from './unread.js';
import { h, appRoot, showScreen } from './dom.js';
import { icon } from './icons.js';
import { avatarInitial } from './avatar.js';
import { t, onRerender } from './i18n.js';
import { KEYS, readKey, writeKey } from './storage.js';
import { getDmUnread, getProfileEmail, getProfileName, getWsName, isManager } from './session.js';
import { onSignedIn, onSignedOut, onWorkspaceReset } from './lifecycle.js';
import { refreshSwitcher } from './switcher.js';
import { openAccountPanel, isAccountPanelOpen } from './account-panel.js';
import { isOverlayOpen } from './overlay.js';

/** @typedef {'chat'|'agent'|'dept'} ViewMode */

const MODES = /** @type {const} */ (['chat', 'agent', 'dept']);

/** @type {ViewMode} */
let viewMode = 'chat';
/** @type {((e: KeyboardEvent) => void)|null} */
let cycleHandler = null;

/** @type {Set<(frame: HTMLElement) => void>} */
const renderHooks = new Set();
/** @type {Set<(mode: ViewMode, previous: ViewMode) => void>} */
const modeHooks = new Set();
/** @type {Map<string, () => void>} */
const actions = new Map();

export function getViewMode() {
  return viewMode;
}

/** Called after each render of the frame. @param {(frame: HTMLElement) => void} fn */
export function onFrameRender(fn) {
  renderHooks.add(fn);
  return () => renderHooks.delete(fn);
}

/** Called after each change of the view mode. @param {(mode: ViewMode, previous: ViewMode) => void} fn */
export function onViewMode(fn) {
  modeHooks.add(fn);
  return () => modeHooks.delete(fn);
}

/**
 * What a frame control does, for the controls whose feature lives elsewhere: send, designSend,
 * newChat, record, notifications, dm, apps, zoomIn, zoomOut, zoomReset, arrange, connectors,
 * attach, attachFiles, settings. The composer's send goes to `designSend` in the `agent` view
 * and to `send` otherwise (`sendFromComposer`).
 * @param {string} name @param {() => void} fn
 */
export function setFrameAction(name, fn) {
  actions.set(name, fn);
}

/** @param {string} name */
function act(name) {
  const fn = actions.get(name);
  if (fn) fn();
}

/** The composer's one send: the organisation-design chat in the `agent` view, else the agent chat. */
export function sendFromComposer() {
  act(viewMode === 'agent' ? 'designSend' : 'send');
}

/** @type {Set<() => void>} */
const leaveHooks = new Set();

/** Called when the frame gives way to the direct messages or the apps screen. @param {() => void} fn */
export function onFrameLeave(fn) {
  leaveHooks.add(fn);
  return () => leaveHooks.delete(fn);
}

/** The frame element, when it is on screen. */
export function frameEl() {
  return /** @type {HTMLElement|null} */ (document.querySelector('#app > .shell'));
}

/** The account name shown in the sidebar: email, else name, else the fallback, trimmed. */
export function accountLabel() {
  return (getProfileEmail() || getProfileName() || t('userFallback')).trim();
}

/**
 * @param {string} id @param {string} titleKey @param {import('./icons.js').IconName} ic
 * @param {Array<Node>} [extra]
 */
function iconButton(id, titleKey, ic, extra = []) {
  return h(
    'button',
    { type: 'button', id, class: 'icon-btn', title: t(titleKey), 'aria-label': t(titleKey), 'data-i18n-title': titleKey, 'data-i18n-label': titleKey },
    [icon(ic), ...extra],
  );
}

function buildSidebar() {
  const acct = h('button', { type: 'button', id: 'acctbox', class: 'acct-box', 'aria-haspopup': 'dialog' }, [
    h('span', { class: 'avatar', 'aria-hidden': 'true' }),
    h('span', { class: 'acct-name' }),
  ]);
  return h('aside', { class: 'sidebar' }, [
    h('div', { class: 'sb-top' }, [
      iconButton('notifbell', 'notifTitle', 'bell', [h('span', { id: 'notifbadge', class: 'badge', hidden: true })]),
      iconButton('dmbtn', 'dmTitle', 'message', [h('span', { id: 'dmbadge', class: 'badge', hidden: true })]),
      iconButton('appsbtn', 'tabApps', 'apps'),
      iconButton('recbtn', 'recTitle', 'mic'),
      h('span', { class: 'sb-spacer' }),
      acct,
    ]),
    h('div', { id: 'sbws', class: 'ws-switcher' }),
    h('div', { class: 'sb-head' }, [
      h('button', { type: 'button', id: 'newchat', class: 'newchat-btn' }, [icon('edit', 18), h('span', { 'data-i18n': 'newChat', text: t('newChat') })]),
    ]),
    h('nav', { id: 'convos', class: 'convos', 'aria-label': t('sectionChats'), 'data-i18n-label': 'sectionChats' }),
  ]);
}

function buildMain() {
  const inp = h('textarea', {
    id: 'inp',
    rows: '1',
    placeholder: t('messagePlaceholder'),
    'data-i18n-ph': 'messagePlaceholder',
    'aria-label': t('messagePlaceholder'),
    'data-i18n-label': 'messagePlaceholder',
  });
  const send = h('button', { type: 'button', id: 'send', class: 'send-btn', title: t('sendTitle'), 'aria-label': t('sendTitle'), 'data-i18n-title': 'sendTitle', 'data-i18n-label': 'sendTitle' }, [
    h('span', { 'aria-hidden': 'true', text: '↑' }),
  ]);
  return h('main', { class: 'main' }, [
    h('div', { class: 'main-top' }, [iconButton('sbtoggle', 'sidebarToggleTitle', 'sidebar')]),
    h('div', { class: 'conversation', 'aria-live': 'polite' }, [
      h('div', { id: 'empty', class: 'empty-state' }, [
        h('h1', { class: 'empty-title', 'data-i18n': 'howCanIHelp', text: t('howCanIHelp') }),
        h('p', { class: 'empty-desc', id: 'emptydesc' }),
      ]),
      h('div', { id: 'msgs', class: 'msgs' }),
      h('div', { id: 'agentempty', class: 'empty-state' }, [
        h('h1', { class: 'empty-title', 'data-i18n': 'agentSetupTitle', text: t('agentSetupTitle') }),
        h('p', { class: 'empty-desc', id: 'agentemptydesc' }),
      ]),
      h('div', { id: 'agentmsgs', class: 'msgs' }),
      h('div', { id: 'agentproposal', hidden: true }),
      h('div', { id: 'agenteditproposal', hidden: true }),
      h('div', { id: 'agentgate', hidden: true }),
      h('div', { id: 'step', class: 'step', role: 'status' }),
    ]),
    h('div', { class: 'composer' }, [
      h('div', { id: 'imgpreview', class: 'imgpreview', hidden: true }),
      h('input', { type: 'file', id: 'imgfile', multiple: true, hidden: true, tabindex: '-1', 'aria-hidden': 'true' }),
      h('div', { id: 'mentionpop', class: 'mentionpop', hidden: true }),
      h('div', { class: 'composer-row' }, [iconButton('attach', 'attachImageTitle', 'paperclip'), inp, send]),
    ]),
  ]);
}

function buildDeptSplit() {
  const zoom = [];
  if (isManager()) {
    zoom.push(iconButton('deptarrange', 'deptAutoArrange', 'arrange'), h('span', { class: 'zoom-sep', 'aria-hidden': 'true' }));
  }
  zoom.push(
    iconButton('zoomout', 'deptZoomOut', 'zoomOut'),
    iconButton('zoomreset', 'deptZoomReset', 'fit'),
    h('span', { class: 'zoom-sep', 'aria-hidden': 'true' }),
    iconButton('zoomin', 'deptZoomIn', 'zoomIn'),
  );
  const fab = iconButton('connfab', 'connPaletteTitle', 'plug');
  fab.classList.add('fab');
  fab.hidden = true;
  return h('section', { id: 'deptsplit', class: 'deptsplit' }, [
    h('div', { id: 'deptviewport', class: 'deptviewport' }, [h('div', { id: 'deptview', class: 'deptview' })]),
    h('div', { class: 'zoombar', role: 'toolbar', 'aria-label': t('deptToggleTitle'), 'data-i18n-label': 'deptToggleTitle' }, zoom),
    fab,
  ]);
}

/**
 * A view switch: icon and visible label; the accessible name holds the label, and the title (a
 * page-drawn tip) says where a press leads (`applyModeClasses`).
 * @param {string} id @param {string} nameKey @param {string} labelKey @param {import('./icons.js').IconName} ic
 */
function viewSwitch(id, nameKey, labelKey, ic) {
  return h('button', { type: 'button', id, class: 'icon-btn view-switch', 'aria-label': t(nameKey), 'data-i18n-label': nameKey, 'aria-pressed': 'false' }, [
    icon(ic, 18),
    h('span', { class: 'view-switch-label', 'aria-hidden': 'true', 'data-i18n': labelKey, text: t(labelKey) }),
  ]);
}

function buildCorner() {
  return h('div', { class: 'corner', role: 'group', 'aria-label': t('viewSwitchGroup'), 'data-i18n-label': 'viewSwitchGroup' }, [
    viewSwitch('gridtoggle', 'gridToggleTitle', 'gridToggleLabel', 'grid'),
    viewSwitch('depttoggle', 'deptToggleTitle', 'deptToggleTitle', 'org'),
  ]);
}

/** Rebuilds the texts of the frame that carry parameters. */
export function refreshFrameTexts() {
  const f = frameEl();
  if (!f) return;
  const name = getWsName();
  const desc = f.querySelector('#emptydesc');
  if (desc) desc.textContent = t('askAnything', { name });
  const adesc = f.querySelector('#agentemptydesc');
  if (adesc) adesc.textContent = t('agentSetupDesc', { name });
  refreshAccountBox();
  refreshEmptyState();
}

/** The account box: name, avatar letter and tooltip. */
export function refreshAccountBox() {
  const box = document.getElementById('acctbox');
  if (!box) return;
  const label = accountLabel();
  const nameEl = box.querySelector('.acct-name');
  if (nameEl) nameEl.textContent = label;
  const av = box.querySelector('.avatar');
  if (av) av.textContent = avatarInitial(label);
  const tip = getProfileEmail() || label;
  box.setAttribute('title', tip);
}

/** Shows the chat empty state while there is no message in the chat mode; likewise the agent one. */
export function refreshEmptyState() {
  const empty = document.getElementById('empty');
  const msgs = document.getElementById('msgs');
  if (empty && msgs) empty.hidden = !(viewMode === 'chat' && msgs.childElementCount === 0);
  const aempty = document.getElementById('agentempty');
  const amsgs = document.getElementById('agentmsgs');
  if (aempty && amsgs) aempty.hidden = !(viewMode === 'agent' && amsgs.childElementCount === 0);
}

/** The last unread count of direct messages, shown again after a language change. */
let dmCount = 0;

/** @param {number} n */
export function setDmBadge(n) {
  dmCount = n;
  setUnreadPart('dm', n);
  showBadge('dmbtn', 'dmbadge', 'dmTitle', !(n > 0) ? '' : n > 99 ? '99+' : String(n));
}

/**
 * Shows a count (empty: none) on a sidebar button's badge. The badge is hidden from assistive
 * technology; the button's accessible name carries the count instead, so that name and visible
 * text agree.
 * @param {string} buttonId @param {string} badgeId @param {string} titleKey @param {string} text
 */
export function showBadge(buttonId, badgeId, titleKey, text) {
  const b = document.getElementById(badgeId);
  if (b) {
    b.hidden = !text;
    b.textContent = text;
    b.setAttribute('aria-hidden', 'true');
  }
  const button = document.getElementById(buttonId);
  if (button) button.setAttribute('aria-label', text ? `${t(titleKey)} ${text}` : t(titleKey));
}

/** Grows the composer's text area with its content up to 120 px. */
export function sizeComposer() {
  const inp = /** @type {HTMLTextAreaElement|null} */ (document.getElementById('inp'));
  if (!inp) return;
  inp.style.height = 'auto';
  inp.style.height = `${Math.min(inp.scrollHeight, 120)}px`;
}

function applyModeClasses() {
  const f = frameEl();
  if (!f) return;
  f.classList.toggle('agent', viewMode === 'agent');
  f.classList.toggle('dept', viewMode === 'dept');
  const dt = document.getElementById('depttoggle');
  const gt = document.getElementById('gridtoggle');
  if (dt) {
    dt.classList.toggle('active', viewMode !== 'chat');
    dt.setAttribute('aria-pressed', String(viewMode !== 'chat'));
    dt.title = t(viewMode === 'chat' ? 'deptToggleDesc' : 'backToChat');
  }
  if (gt) {
    gt.classList.toggle('active', viewMode === 'dept');
    gt.setAttribute('aria-pressed', String(viewMode === 'dept'));
    gt.title = t(viewMode === 'dept' ? 'backToDesign' : 'gridToggleDesc');
  }
}

/**
 * Switches the view mode without re-rendering the frame.
 * @param {ViewMode} mode
 */
export function setViewMode(mode) {
  if (!MODES.includes(mode)) return;
  const previous = viewMode;
  viewMode = mode;
  applyModeClasses();
  refreshEmptyState();
  const inp = /** @type {HTMLTextAreaElement|null} */ (document.getElementById('inp'));
  if (mode === 'chat' && inp) {
    inp.disabled = false;
    if (frameEl()) inp.focus();
  } else if (mode === 'agent' && inp && frameEl() && isManager()) {
    inp.focus();
  }
  for (const fn of [...modeHooks]) fn(mode, previous);
}

/** Forgets the view mode (workspace switch, sign-out) without touching the screen. */
export function resetViewMode() {
  viewMode = 'chat';
}

/** @param {KeyboardEvent} e */
function cycleOnShiftTab(e) {
  if (e.key !== 'Tab' || !e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
  if (!document.querySelector('#app > .shell .main')) return;
  if (isOverlayOpen('settings') || isAccountPanelOpen()) return;
  e.preventDefault();
  setViewMode(viewMode === 'chat' ? 'agent' : viewMode === 'agent' ? 'dept' : 'chat');
}

/** Removes the view-cycling key handler (sign-out). */
export function removeViewCycling() {
  if (cycleHandler) document.removeEventListener('keydown', cycleHandler);
  cycleHandler = null;
}

/** Draws the main frame for the current session and view mode. */
export function renderMainFrame() {
  const collapsed = readKey(KEYS.sidebarCollapsed) === '1';
  const frame = h('div', { class: 'shell' }, [buildSidebar(), buildMain(), buildDeptSplit(), buildCorner()]);
  if (collapsed) frame.classList.add('collapsed');
  if (viewMode !== 'chat') frame.classList.add(viewMode);
  showScreen(frame);

  /** @param {string} id @param {() => void} fn */
  const on = (id, fn) => frame.querySelector(`#${id}`)?.addEventListener('click', fn);
  on('send', sendFromComposer);
  on('newchat', () => act('newChat'));
  on('sbtoggle', toggleSidebar);
  on('acctbox', openAccountPanel);
  on('recbtn', () => act('record'));
  on('notifbell', () => act('notifications'));
  on('dmbtn', () => leaveToScreen('dm'));
  on('appsbtn', () => leaveToScreen('apps'));
  on('depttoggle', () => setViewMode(viewMode === 'chat' ? 'agent' : 'chat'));
  on('gridtoggle', () => setViewMode(viewMode === 'dept' ? 'agent' : 'dept'));
  on('zoomin', () => act('zoomIn'));
  on('zoomout', () => act('zoomOut'));
  on('zoomreset', () => act('zoomReset'));
  on('deptarrange', () => act('arrange'));
  on('connfab', () => act('connectors'));
  on('attach', () => /** @type {HTMLInputElement} */ (frame.querySelector('#imgfile')).click());
  frame.querySelector('#imgfile')?.addEventListener('change', () => act('attachFiles'));
  const inp = /** @type {HTMLTextAreaElement} */ (frame.querySelector('#inp'));
  inp.addEventListener('input', sizeComposer);
  inp.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      sendFromComposer();
    }
  });

  removeViewCycling();
  cycleHandler = cycleOnShiftTab;
  document.addEventListener('keydown', cycleHandler);

  applyModeClasses();
  sizeComposer();
  setDmBadge(getDmUnread());
  refreshFrameTexts();
  refreshSwitcher();
  for (const fn of [...renderHooks]) {
    try {
      fn(frame);
    } catch (err) {
      console.warn('[frame] render hook failed', err);
    }
  }
  if (viewMode === 'chat') inp.focus();
  refreshEmptyState();
  // Lets a benchmark read when the frame was first drawn.
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark('tessel:frame');
}

/** @type {Set<() => void>} */
const returnHooks = new Set();

/**
 * A feature whose screen takes the frame's place (the direct messages) leaves it when the page
 * goes back to the frame by a shortcut or the quick switcher. @param {() => void} fn
 */
export function onReturnToFrame(fn) {
  returnHooks.add(fn);
  return () => returnHooks.delete(fn);
}

/** Brings the main frame back when another screen shows, as that screen's back button does. */
export function returnToFrame() {
  if (isFrameShown()) return;
  for (const fn of [...returnHooks]) fn();
  if (!isFrameShown()) renderMainFrame();
}

/**
 * Leaves the frame for the direct messages or the apps (the sidebar's buttons).
 * @param {'dm'|'apps'} which
 */
export function leaveToScreen(which) {
  if (viewMode !== 'chat') setViewMode('chat');
  const pop = document.getElementById('mentionpop');
  if (pop) pop.hidden = true;
  for (const fn of [...leaveHooks]) fn();
  act(which);
}

export function toggleSidebar() {
  const f = frameEl();
  if (!f) return;
  const collapsed = f.classList.toggle('collapsed');
  writeKey(KEYS.sidebarCollapsed, collapsed ? '1' : '0');
  const btn = document.getElementById('sbtoggle');
  if (btn) btn.setAttribute('aria-expanded', String(!collapsed));
}

/** Whether the main frame is the current screen. */
export function isFrameShown() {
  return !!frameEl() && appRoot().contains(frameEl());
}

onRerender(() => {
  applyModeClasses();
  refreshFrameTexts();
  refreshSwitcher();
  setDmBadge(dmCount);
  const step = document.getElementById('step');
  if (step) step.replaceChildren();
});
onWorkspaceReset(resetViewMode);
onSignedOut(removeViewCycling);
// A restore redraws the names it refreshed (a sign-in draws the frame when the channel opens).
onSignedIn(refreshFrameTexts);

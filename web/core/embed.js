// The embedded web modules: apps, mail, pages and meetings are pages of the service's web
// application, shown in a frame of a full-window screen with a back button and one tab per
// module. Each load signs the frame in with a fresh one-time token through the web hand-off.
//
// Every load and every leave starts a new generation; an awaited token, a frame's load or error
// and the load timeout act only while their generation is still current, so a late answer for
// an earlier module never touches the screen.

import { h, appRoot } from './dom.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { getOrgId } from './session.js';
import { onWorkspaceReset } from './lifecycle.js';
import { requestOtt, handoffUrl } from './handoff.js';
import { onReturnToFrame, renderMainFrame, setFrameAction } from './frame.js';
import { EMBED_MODULES, DEFAULT_MODULE, LOAD_TIMEOUT_MS, isEmbedModule, moduleLabel, tabStep } from './embed-logic.js';

/**
 * What the service's pages need inside the frame, and nothing more: their scripts, their own
 * origin (the session the hand-off sets), forms (composing mail, editing pages) and dialogs.
 * No popups, no navigation of the app itself, no downloads behind the user's back.
 */
export const EMBED_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-modals';

/** @typedef {import('./embed-logic.js').EmbedModule} EmbedModule */

const state = {
  /** @type {HTMLElement|null} the element the screen is shown in, while it is shown */
  host: null,
  /** @type {HTMLElement|null} */
  screen: null,
  /** @type {EmbedModule} */
  module: DEFAULT_MODULE,
  gen: 0,
  /** @type {ReturnType<typeof setTimeout>|null} */
  timer: null,
};

/** Read-only view of the screen's state (tests). */
export function embedState() {
  return { shown: isShown(), module: state.module, gen: state.gen };
}

function isShown() {
  return !!state.host && !!state.screen && state.host.contains(state.screen);
}

function clearTimer() {
  if (state.timer !== null) clearTimeout(state.timer);
  state.timer = null;
}

/** @param {string} selector */
function $(selector) {
  return /** @type {HTMLElement|null} */ (state.screen ? state.screen.querySelector(selector) : null);
}

function tabs() {
  return /** @type {HTMLButtonElement[]} */ (state.screen ? [...state.screen.querySelectorAll('[role="tab"]')] : []);
}

/** Marks the current module's tab: selected, active, and the one tab in the Tab order. */
function markTabs() {
  for (const tab of tabs()) {
    const on = tab.dataset.module === state.module;
    tab.setAttribute('aria-selected', String(on));
    tab.classList.toggle('active', on);
    tab.tabIndex = on ? 0 : -1;
  }
  const body = $('.embed-body');
  if (body) body.setAttribute('aria-labelledby', `embedtab-${state.module}`);
}

/**
 * Replaces the body's content. Keeps the keyboard in the screen when the focused control (the
 * retry button) goes away with the old content.
 * @param {...Node} nodes
 */
function setBody(...nodes) {
  const body = $('.embed-body');
  if (!body) return;
  const hadFocus = body.contains(document.activeElement);
  body.replaceChildren(...nodes);
  if (hadFocus && !body.contains(document.activeElement)) body.focus();
}

/** @param {'embedLoading'|'embedFailed'} key */
function note(key) {
  const children = [h('p', { class: 'embed-note-text', 'data-i18n': key, text: t(key) })];
  if (key === 'embedFailed') {
    children.push(h('button', { type: 'button', class: 'btn embed-retry', 'data-i18n': 'embedRetry', text: t('embedRetry') }));
  }
  return h('div', { class: `embed-note${key === 'embedFailed' ? ' failed' : ''}`, role: 'status' }, children);
}

function showFailure() {
  clearTimer();
  setBody(note('embedFailed'));
}

/**
 * Loads a module into the body: a fresh one-time token, then the frame on the hand-off address.
 * @param {EmbedModule} module
 */
async function load(module) {
  if (!state.host) return;
  state.module = module;
  const gen = ++state.gen;
  clearTimer();
  markTabs();
  setBody(note('embedLoading'));

  const orgId = getOrgId();
  let url;
  try {
    const ott = await requestOtt(orgId);
    url = handoffUrl(ott, orgId, module, { embed: '1' });
  } catch {
    if (gen === state.gen && isShown()) showFailure();
    return;
  }
  if (gen !== state.gen || !isShown()) return;

  const loading = note('embedLoading');
  const frame = /** @type {HTMLIFrameElement} */ (h('iframe', {
    class: 'embed-frame',
    title: t(moduleLabel(module)),
    'data-i18n-title': moduleLabel(module),
    referrerpolicy: 'no-referrer',
    sandbox: EMBED_SANDBOX,
  }));
  frame.referrerPolicy = 'no-referrer';
  frame.addEventListener('load', () => {
    // A frame already replaced by the failure note stays replaced.
    if (gen !== state.gen || !frame.isConnected) return;
    frame.classList.add('ready');
    loading.remove();
    clearTimer();
  });
  frame.addEventListener('error', () => {
    if (gen === state.gen && frame.isConnected) showFailure();
  });
  frame.src = url;
  setBody(loading, frame);
  state.timer = setTimeout(() => {
    if (gen === state.gen && isShown() && !frame.classList.contains('ready')) showFailure();
  }, LOAD_TIMEOUT_MS);
}

function buildScreen() {
  const back = h('button', {
    type: 'button',
    class: 'icon-btn embed-back',
    title: t('dmBack'),
    'aria-label': t('dmBack'),
    'data-i18n-title': 'dmBack',
    'data-i18n-label': 'dmBack',
  }, [icon('back')]);
  const list = h('div', { class: 'embed-tabs', role: 'tablist' }, EMBED_MODULES.map((m) => h('button', {
    type: 'button',
    role: 'tab',
    id: `embedtab-${m.key}`,
    class: 'embed-tab',
    'aria-controls': 'embedbody',
    'aria-selected': 'false',
    tabindex: '-1',
    dataset: { module: m.key },
    'data-i18n': m.label,
    text: t(m.label),
  })));
  const body = h('div', { id: 'embedbody', class: 'embed-body', role: 'tabpanel', tabindex: '-1' });
  const screen = h('section', { class: 'embed-screen' }, [h('div', { class: 'embed-head' }, [back, list]), body]);

  back.addEventListener('click', () => {
    leaveEmbed();
    renderMainFrame();
    document.getElementById('appsbtn')?.focus();
  });
  list.addEventListener('click', (e) => {
    const tab = /** @type {HTMLElement|null} */ (/** @type {HTMLElement} */ (e.target).closest('[role="tab"]'));
    const key = tab?.dataset.module;
    if (!isEmbedModule(key) || key === state.module) return;
    load(key);
  });
  list.addEventListener('keydown', (e) => {
    const all = tabs();
    const i = all.indexOf(/** @type {HTMLButtonElement} */ (document.activeElement));
    const to = i < 0 ? null : tabStep(e.key, i, all.length);
    if (to === null) return;
    e.preventDefault();
    all[to].focus();
  });
  screen.addEventListener('click', (e) => {
    if (/** @type {HTMLElement} */ (e.target).closest('.embed-retry')) load(state.module);
  });
  return screen;
}

/**
 * Shows the screen in `host` (replacing its content) and loads `module`.
 * @param {HTMLElement} [host] @param {string} [module]
 */
export function openEmbed(host = appRoot(), module = DEFAULT_MODULE) {
  state.host = host;
  state.module = isEmbedModule(module) ? module : DEFAULT_MODULE;
  state.screen = buildScreen();
  host.replaceChildren(state.screen);
  markTabs();
  $(`#embedtab-${state.module}`)?.focus();
  load(state.module);
}

/** Ends the current generation and forgets the host (back button, workspace switch, sign-out). */
export function leaveEmbed() {
  state.gen++;
  clearTimer();
  state.host = null;
  state.screen = null;
}

let installed = false;

/** Registers the screen with the frame's apps button and the workspace reset. */
export function installEmbed() {
  if (installed) return;
  installed = true;
  setFrameAction('apps', () => openEmbed(appRoot(), 'apps'));
  onReturnToFrame(() => {
    if (isShown()) leaveEmbed();
  });
  onWorkspaceReset(leaveEmbed);
}

// Links of the app's own scheme, handed over by the shell when the desktop opens one: they
// bring the user to an agent conversation or a direct-message thread of a workspace, switching
// workspace after asking. A link that was not understood, or that names a workspace the user
// is not in, is only reported; a link never does anything but navigate.

import { h } from './dom.js';
import { t } from './i18n.js';
import { openOverlay, closeOverlay } from './overlay.js';
import { showToast } from './toast.js';
import { getOrgId, getWorkspaces, hasSession, displayWorkspaceName } from './session.js';
import { isChannelOpen, onChannelOpen } from './channel.js';
import { switchWorkspace } from './workspace.js';

export const LINK_EVENT = 'tessel-open-link';
/** How long a link waits for a signed-in, connected page before it is dropped. */
export const LINK_WAIT_MS = 120000;

const KINDS = new Set(['chat', 'dm']);
const ID = /^[A-Za-z0-9._~:-]{1,128}$/;
/** A click or key on the switch button is ignored for this long after the prompt appears. */
export const SWITCH_ARM_MS = 800;

/**
 * The id rule of the shell's link parser, kept the same here: 1 to 128 of `A-Z a-z 0-9 . _ ~ : -`,
 * never `.` or `..` alone.
 * @param {unknown} s
 */
export function isLinkId(s) {
  return typeof s === 'string' && ID.test(s) && s !== '.' && s !== '..';
}

/** @typedef {{workspace: string, kind: 'chat'|'dm', id: string}} AppLink */

/** @type {Map<string, (id: string) => void>} */
const targets = new Map();

/** A feature's way to open what a link names. @param {'chat'|'dm'} kind @param {(id: string) => void} fn */
export function registerLinkTarget(kind, fn) {
  targets.set(kind, fn);
}

/**
 * The link as the shell described it, checked again here; null when unusable.
 * @param {unknown} detail @returns {AppLink|null}
 */
export function readLink(detail) {
  if (!detail || typeof detail !== 'object') return null;
  const { workspace, kind, id } = /** @type {Record<string, unknown>} */ (detail);
  if (typeof workspace !== 'string' || typeof kind !== 'string' || typeof id !== 'string') return null;
  if (!KINDS.has(kind) || !isLinkId(workspace) || !isLinkId(id)) return null;
  return { workspace, kind: /** @type {'chat'|'dm'} */ (kind), id };
}

/** @type {{link: AppLink, until: number}|null} */
let pending = null;

function ready() {
  return hasSession() && isChannelOpen();
}

/** Opens the pending link when the page can; drops it once it is too old. */
function tryPending() {
  if (!pending) return;
  if (Date.now() > pending.until) {
    pending = null;
    return;
  }
  if (!ready()) return;
  const { link } = pending;
  if (link.workspace !== getOrgId()) {
    askToSwitch(link);
    return;
  }
  pending = null;
  const open = targets.get(link.kind);
  if (open) open(link.id);
}

/** @param {AppLink} link */
function askToSwitch(link) {
  const ws = getWorkspaces().find((w) => w && w.id === link.workspace);
  if (!ws) {
    pending = null;
    showToast(t('linkUnknownWorkspace'));
    return;
  }
  const name = displayWorkspaceName(ws.name);
  let accepted = false;
  // The prompt comes from outside (any web page can open a link): a key the user was already
  // pressing must not answer it. Cancel has the focus, and the switch button takes no click or key
  // until the prompt has been on screen for a moment.
  openOverlay({
    kind: 'app-link-switch',
    label: t('linkSwitchTitle'),
    role: 'alertdialog',
    build(card, close) {
      const cancel = h('button', { type: 'button', class: 'btn', text: t('dmCancel') });
      cancel.addEventListener('click', close);
      const ok = h('button', { type: 'button', class: 'btn primary', text: t('linkSwitchConfirm') });
      ok.disabled = true;
      setTimeout(() => {
        ok.disabled = false;
      }, SWITCH_ARM_MS);
      ok.addEventListener('click', () => {
        accepted = true;
        close();
        // The link opens once the new workspace is connected.
        if (pending && pending.link === link) void switchWorkspace(link.workspace);
      });
      card.append(
        h('h2', { class: 'dialog-title', text: t('linkSwitchTitle') }),
        h('p', { class: 'dialog-desc', text: t('linkSwitchBody', { name }) }),
        h('div', { class: 'dialog-actions' }, [cancel, ok]),
      );
      return cancel;
    },
    onClose() {
      if (!accepted && pending && pending.link === link) pending = null;
    },
  });
}

/** The shell's hand-over. @param {unknown} detail */
export function handleAppLink(detail) {
  const link = readLink(detail);
  // What arrived, never what it names (the console reaches the log of a build with the inspector).
  console.info(`[links] a link of the app's scheme arrived: ${link ? link.kind : 'not understood'}`);
  if (!link) {
    showToast(t('linkNotUnderstood'));
    return;
  }
  closeOverlay('app-link-switch');
  pending = { link, until: Date.now() + LINK_WAIT_MS };
  tryPending();
}

let installed = false;

export function installAppLinks() {
  if (installed) return;
  installed = true;
  window.addEventListener(LINK_EVENT, (e) => handleAppLink(/** @type {CustomEvent} */ (e).detail));
  onChannelOpen(() => tryPending());
}

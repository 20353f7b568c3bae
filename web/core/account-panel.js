// The account panel: who is signed in, and the workspace items (billing for managers, create a
// workspace, settings, sign-out).

import { h, appRoot } from './dom.js';
import { icon } from './icons.js';
import { t, onRerender } from './i18n.js';
import { openOverlay, closeOverlay, isOverlayOpen, getOverlay } from './overlay.js';
import { currentWorkspace, getLauncher, getOrgId, getProfileEmail, getProfileName, isManagerOf } from './session.js';
import { openHandoff } from './handoff.js';
import { openWorkspaceCreation } from './ws-create.js';
import { signOut } from './signout.js';
import { onLauncherChange } from './channel.js';
import { onSignedOut, onWorkspaceSwitched } from './lifecycle.js';

const KIND = 'account';

/** @type {Map<string, () => void>} */
const external = new Map();

/** Lets the settings page (built elsewhere) be opened from the panel. @param {() => void} fn */
export function setOpenSettings(fn) {
  external.set('settings', fn);
}

export function isAccountPanelOpen() {
  return isOverlayOpen(KIND);
}

export function closeAccountPanel() {
  closeOverlay(KIND);
}

/**
 * @param {import('./icons.js').IconName} ic @param {string} key @param {() => void} fn
 * @param {string} [cls]
 */
function item(ic, key, fn, cls = '') {
  return h('button', { type: 'button', class: `acct-item ${cls}`.trim(), role: 'menuitem', dataset: { item: key }, on: { click: fn } }, [
    icon(ic, 18),
    h('span', { text: t(key) }),
  ]);
}

/** @param {HTMLElement} card */
function fill(card) {
  const email = getProfileEmail();
  const label = (email || getProfileName() || t('userFallback')).trim();
  const name = getProfileName() || t('userFallback');
  const ws = currentWorkspace();
  const launcher = getLauncher();
  const items = [];
  if (ws && isManagerOf(ws)) {
    items.push(
      item('card', 'billing', () => {
        openHandoff(getOrgId(), 'billing');
        closeAccountPanel();
      }),
    );
  }
  items.push(
    item('plus', 'createWorkspace', () => openWorkspaceCreation(closeAccountPanel)),
    item('gear', 'settings', () => {
      const fn = external.get('settings');
      closeAccountPanel();
      if (fn) fn();
    }),
    item('logout', 'logout', () => signOut(), 'danger'),
  );
  card.replaceChildren(
    h('div', { class: 'acct-head' }, [
      h('span', { class: 'avatar lg', 'aria-hidden': 'true', text: (label[0] || '').toUpperCase() }),
      h('div', { class: 'acct-who' }, [
        h('div', { class: 'acct-pname', text: name }),
        email ? h('div', { class: 'acct-email', text: email }) : null,
        h('div', { class: `acct-launcher ${launcher.online ? 'on' : ''}`.trim(), text: launcher.online && launcher.version ? t('launcherVersion', { v: launcher.version }) : launcher.online ? 'launcher' : t('launcherOffline') }),
      ]),
    ]),
    h('div', { class: 'acct-section', text: t('workspaceSection'), id: 'acct-section' }),
    h('div', { class: 'acct-items', role: 'menu', 'aria-labelledby': 'acct-section' }, items),
  );
}

/** Opens the panel; a second request while one is open does nothing. */
export function openAccountPanel() {
  openOverlay({
    kind: KIND,
    label: t('acctDialogLabel'),
    parent: appRoot(),
    backdropClass: 'acct-backdrop',
    cardClass: 'overlay-card acct-panel',
    closeDelay: 180,
    ifOpen: 'keep',
    build(card) {
      fill(card);
      return /** @type {HTMLElement} */ (card.querySelector('.acct-item'));
    },
  });
}

function rebuild() {
  const o = getOverlay(KIND);
  if (o) {
    o.card.setAttribute('aria-label', t('acctDialogLabel'));
    fill(o.card);
  }
}
onLauncherChange(rebuild);
onRerender(rebuild);
onWorkspaceSwitched(closeAccountPanel);
onSignedOut(closeAccountPanel);

// Workspace creation: a name, then the new workspace is created, the web application opens on it
// for the rest of the set-up, and the page switches to it.

import { h } from './dom.js';
import { invoke } from './bridge.js';
import { t } from './i18n.js';
import { openOverlay, closeOverlay } from './overlay.js';
import { getJwt, setWorkspaces } from './session.js';
import { ACCOUNT_SCOPE, cacheWrite } from './cache.js';
import { openHandoff } from './handoff.js';
import { switchWorkspace } from './workspace.js';
import { onSignedOut, onWorkspaceSwitched } from './lifecycle.js';

const KIND = 'ws-create';

/**
 * Opens the creation dialog; a second request while one is open does nothing.
 * @param {() => void} [onCreated] called once the workspace exists, before the switch to it (the
 *   account panel, which opens the dialog, passes its own closing)
 */
export function openWorkspaceCreation(onCreated = () => {}) {
  let busy = false;
  openOverlay({
    kind: KIND,
    label: t('wsCreateDialogLabel'),
    backdropClass: 'wscreate-backdrop',
    cardClass: 'overlay-card wscreate-card',
    closeDelay: 0,
    ifOpen: 'keep',
    build(card, close) {
      const titleId = 'wscreate-title';
      card.removeAttribute('aria-label');
      card.setAttribute('aria-labelledby', titleId);
      const input = /** @type {HTMLInputElement} */ (
        h('input', { type: 'text', class: 'field', placeholder: t('wsCreateNamePlaceholder'), 'aria-label': t('wsCreateNamePlaceholder'), maxlength: '80' })
      );
      const error = h('p', { class: 'form-error', role: 'alert' });
      const submit = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'btn primary', text: t('wsCreateSubmit') }));

      async function go() {
        const name = input.value.trim();
        if (!name || busy) return;
        busy = true;
        submit.disabled = true;
        submit.textContent = t('creatingEllipsis');
        error.textContent = '';
        let id;
        try {
          id = await invoke('create_workspace', { jwt: getJwt(), name });
        } catch {
          busy = false;
          submit.disabled = false;
          submit.textContent = t('wsCreateSubmit');
          error.textContent = t('errCreateWs');
          return;
        }
        try {
          const acct = await invoke('get_account', { jwt: getJwt() });
          if (acct && Array.isArray(acct.workspaces)) {
            setWorkspaces(acct.workspaces);
            cacheWrite(ACCOUNT_SCOPE, 'workspaces', acct.workspaces);
          }
        } catch {
          /* the old list stays; the switch still happens */
        }
        close();
        onCreated();
        openHandoff(String(id), 'app');
        switchWorkspace(String(id));
      }
      submit.addEventListener('click', go);
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          go();
        }
      });
      card.append(
        h('h2', { id: titleId, class: 'dialog-title', text: t('wsCreateDialogLabel') }),
        h('p', { class: 'dialog-desc', text: t('wsCreateDesc') }),
        input,
        error,
        h('div', { class: 'dialog-actions' }, [submit]),
      );
      return input;
    },
  });
}

export function closeWorkspaceCreation() {
  closeOverlay(KIND);
}

onWorkspaceSwitched(closeWorkspaceCreation);
onSignedOut(closeWorkspaceCreation);

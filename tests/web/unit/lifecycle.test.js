// The session lifecycle: who is told what, in which order, and what the core's own subscribers
// (account panel, creation dialog, frame, switcher) do when sign-in, restore, switch and
// sign-out tell them.
import { bridge, flush } from './env.js';
import { FakeSocket } from './fake-socket.js';
import { test, describe, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setLang } from '../../../web/core/i18n.js';
import {
  onSignedIn, onWorkspaceSwitched, onSignedOut, onWorkspaceReset, signedIn, workspaceSwitched, signedOut,
} from '../../../web/core/lifecycle.js';
import { bootSequence } from '../../../web/core/boot.js';
import { completeSignIn } from '../../../web/core/signin.js';
import { switchWorkspace } from '../../../web/core/workspace.js';
import { resetSession, setJwt, setOrgId, setWorkspaces } from '../../../web/core/session.js';
import { renderMainFrame, getViewMode, setViewMode } from '../../../web/core/frame.js';
import { openAccountPanel, isAccountPanelOpen } from '../../../web/core/account-panel.js';
import { openWorkspaceCreation } from '../../../web/core/ws-create.js';
import { isOverlayOpen } from '../../../web/core/overlay.js';
import { detachChannel } from '../../../web/core/channel.js';

const ACME = { id: 'ws_acme', name: 'Acme', role: 'owner' };
const GLOBEX = { id: 'ws_globex', name: 'Globex', role: 'member' };

beforeEach(() => {
  detachChannel();
  resetSession();
  setViewMode('chat');
  FakeSocket.all = [];
  localStorage.clear();
  bridge.reset();
  setLang('en');
  document.body.innerHTML = '<div id="app"></div>';
});

/** Records every event with its detail until `off` is called. */
function recorder() {
  /** @type {Array<[string, unknown]>} */
  const seen = [];
  const offs = [
    onSignedIn((d) => seen.push(['signedIn', d])),
    onWorkspaceSwitched((d) => seen.push(['workspaceSwitched', d])),
    onSignedOut((d) => seen.push(['signedOut', d])),
  ];
  return { seen, off: () => offs.forEach((f) => f()) };
}

describe('events', () => {
  test('subscribers are told in order; one that throws is logged and the rest still run; unsubscribed ones are not', () => {
    const calls = [];
    const warn = mock.method(console, 'warn', () => {});
    const offs = [
      onWorkspaceSwitched((d) => calls.push(`a:${d.id}`)),
      onWorkspaceSwitched(() => {
        throw new Error('broken');
      }),
      onWorkspaceSwitched((d) => calls.push(`c:${d.id}`)),
      onWorkspaceReset(() => calls.push('reset')),
    ];
    try {
      workspaceSwitched('ws_x');
      assert.deepEqual(calls, ['a:ws_x', 'c:ws_x', 'reset']);
      assert.equal(warn.mock.callCount(), 1);
      offs[0]();
      offs[3]();
      workspaceSwitched('ws_y');
      signedOut();
      assert.deepEqual(calls.slice(3), ['c:ws_y']);
    } finally {
      offs.forEach((f) => f());
      warn.mock.restore();
    }
  });

  test('a workspace reset runs on a switch and on sign-out, never on sign-in', () => {
    let resets = 0;
    const off = onWorkspaceReset(() => resets++);
    signedIn({ restored: false, moved: false });
    workspaceSwitched('ws_x');
    signedOut();
    off();
    assert.equal(resets, 2);
  });

  test('sign-in, restore (staying or moved) and switch tell what happened', async () => {
    const keychain = { value: null };
    bridge.answers = {
      session_secret_get: () => keychain.value,
      session_secret_set: ({ value }) => ((keychain.value = value), null),
      get_worker_token: ({ orgId }) => `wt-${orgId}`,
      get_account: { name: 'N', email: 'n@x.test', workspaces: [ACME, GLOBEX], activeWorkspaceId: 'ws_globex' },
    };
    const r = recorder();
    try {
      await completeSignIn({ jwt: 'j', orgId: 'ws_acme', email: 'n@x.test' }, () => {});
      for (const stored of ['ws_acme', 'ws_gone']) {
        detachChannel();
        localStorage.setItem('fz_org', stored);
        await bootSequence();
      }
      FakeSocket.last().open();
      await switchWorkspace('ws_acme');
    } finally {
      r.off();
    }
    assert.deepEqual(r.seen, [
      ['signedIn', { restored: false, moved: false }],
      ['signedIn', { restored: true, moved: false }],
      ['signedIn', { restored: true, moved: true }],
      ['workspaceSwitched', { id: 'ws_acme' }],
    ]);
  });
});

describe('what the core does when told', () => {
  function signedInFrame() {
    setJwt('jwt');
    setOrgId('ws_acme');
    setWorkspaces([ACME, GLOBEX]);
    renderMainFrame();
  }

  test('a switch closes the account panel and the creation dialog and returns the view to chat', async () => {
    signedInFrame();
    bridge.answers.get_worker_token = 'wt';
    setViewMode('dept');
    openAccountPanel();
    openWorkspaceCreation();
    await switchWorkspace('ws_globex');
    assert.equal(isAccountPanelOpen(), false);
    assert.equal(isOverlayOpen('ws-create'), false);
    assert.equal(getViewMode(), 'chat');
  });

  test("sign-out from the panel's item closes it, shows the login screen and ends Shift+Tab cycling", async () => {
    signedInFrame();
    bridge.answers = { session_secret_delete: null };
    const r = recorder();
    openAccountPanel();
    document.querySelector('[data-item=logout]').click();
    assert.equal(isAccountPanelOpen(), false, 'closed at once, before the keychain answers');
    await flush();
    r.off();
    assert.deepEqual(r.seen, [['signedOut', {}]]);
    assert.ok(document.querySelector('.login-card'));
    // The frame's key handler is gone: even over frame markup a Shift+Tab keeps its browser meaning.
    document.querySelector('#app').innerHTML = '<div class="shell"><div class="main"></div></div>';
    const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    document.dispatchEvent(e);
    assert.equal(e.defaultPrevented, false);
    assert.equal(getViewMode(), 'chat');
  });
});

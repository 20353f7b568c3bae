import { bridge, flush } from './env.js';
import { FakeSocket } from './fake-socket.js';
import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { setLang } from '../../../web/core/i18n.js';
import { TEXTS } from '../../../web/core/texts.js';
import { resetSession, setJwt, setOrgId, setWorkspaces, setWsName, getOrgId } from '../../../web/core/session.js';
import { connect, detachChannel } from '../../../web/core/channel.js';
import { setUnreadPart, countWhileAway, unreadTotal, resetUnread } from '../../../web/core/unread.js';
import { installDesktop } from '../../../web/core/desktop.js';
import { readLink, registerLinkTarget, LINK_EVENT, SWITCH_ARM_MS } from '../../../web/core/app-links.js';
import { readFileSync } from 'node:fs';
import { isOverlayOpen } from '../../../web/core/overlay.js';

const en = (key) => TEXTS[key][1];
const toastText = () => document.querySelector('.dept-toast')?.textContent ?? '';
const dialog = () => document.querySelector('[role="alertdialog"]');
const asking = () => isOverlayOpen('app-link-switch');

installDesktop();
/** @type {Array<[string, string]>} */
const opened = [];
registerLinkTarget('chat', (id) => opened.push(['chat', id]));
registerLinkTarget('dm', (id) => opened.push(['dm', id]));

function signedIn(orgId) {
  resetSession();
  setJwt('jwt');
  setOrgId(orgId);
  setWsName('Acme');
  setWorkspaces([
    { id: 'ws_a', name: 'Acme', role: 'owner' },
    { id: 'ws_b', name: 'Beta Labs', role: 'member' },
  ]);
}

/** @param {unknown} detail */
function shellHandsOver(detail) {
  window.dispatchEvent(new window.CustomEvent(LINK_EVENT, { detail }));
}

describe('unread total for the desktop', () => {
  beforeEach(() => {
    resetUnread();
    bridge.reset();
    bridge.answers.desktop_set_unread = null;
  });

  test('sums the parts and tells the shell only when the total changes', async () => {
    setUnreadPart('dm', 3);
    setUnreadPart('notices', 2);
    setUnreadPart('notices', 2);
    setUnreadPart('dm', Number.NaN);
    setUnreadPart('notices', -1);
    await flush();
    assert.deepEqual(bridge.callsOf('desktop_set_unread').map((c) => c.args.count), [3, 5, 2, 0]);
  });

  test('replies counted while away clear when the window has the focus again', async () => {
    setUnreadPart('dm', 1);
    countWhileAway('agent');
    countWhileAway('agent');
    assert.equal(unreadTotal(), 3);
    window.dispatchEvent(new window.Event('focus'));
    assert.equal(unreadTotal(), 1);
  });
});

describe('links of the app scheme', () => {
  beforeEach(() => {
    setLang('en');
    bridge.reset();
    opened.length = 0;
    detachChannel();
    document.querySelectorAll('.overlay-backdrop').forEach((e) => e.remove());
  });

  test('only well-formed links are read', () => {
    const cases = [
      [{ workspace: 'ws_a', kind: 'chat', id: 'c-1' }, true],
      [{ workspace: 'ws_a', kind: 'dm', id: 'th:1.x' }, true],
      [{ workspace: 'ws_a', kind: 'settings', id: 'c-1' }, false],
      [{ workspace: '..', kind: 'chat', id: 'c-1' }, false],
      [{ workspace: 'ws_a', kind: 'chat', id: '<img src=x>' }, false],
      [{ workspace: 'ws_a', kind: 'chat', id: 7 }, false],
      [{ workspace: 'ws_a', kind: 'chat', id: 'x'.repeat(129) }, false],
      [null, false],
      ['tessel-desktop://open/ws_a/chat/c-1', false],
    ];
    for (const [detail, ok] of cases) assert.equal(readLink(detail) !== null, ok, JSON.stringify(detail));
  });

  test('ids follow the same table as the link parser of the shell', () => {
    const table = JSON.parse(readFileSync(new URL('../../data/link_ids.json', import.meta.url), 'utf8'));
    for (const [id, ok] of table.cases) {
      assert.equal(readLink({ workspace: id, kind: 'chat', id: 'c-1' }) !== null, ok, `workspace ${JSON.stringify(id)}`);
      assert.equal(readLink({ workspace: 'ws_a', kind: 'dm', id }) !== null, ok, `thread ${JSON.stringify(id)}`);
    }
  });

  test('a link the shell could not read is only reported', async () => {
    signedIn('ws_a');
    shellHandsOver(null);
    assert.equal(toastText(), en('linkNotUnderstood'));
    assert.deepEqual(opened, []);
  });

  test('a link into the current workspace waits for the connection, then opens', async () => {
    signedIn('ws_a');
    shellHandsOver({ workspace: 'ws_a', kind: 'dm', id: 'th_9' });
    assert.deepEqual(opened, []);
    connect('tok', false);
    FakeSocket.last().open();
    assert.deepEqual(opened, [['dm', 'th_9']]);
    // Opened once: a later reconnection does not open it again.
    FakeSocket.last().drop();
    connect('tok', false);
    FakeSocket.last().open();
    assert.equal(opened.length, 1);
  });

  test('a link into another workspace asks, switches and then opens', async () => {
    signedIn('ws_a');
    connect('tok', false);
    FakeSocket.last().open();
    bridge.answers.get_worker_token = 'tok2';
    shellHandsOver({ workspace: 'ws_b', kind: 'chat', id: 'c-42' });
    assert.ok(asking(), 'the switch is asked first');
    assert.match(dialog().textContent, /Beta Labs/);
    assert.deepEqual(opened, []);
    // Cancel has the focus, and the switch takes no activation right away: an Enter or a click
    // that was already on its way does nothing.
    assert.equal(document.activeElement.textContent, en('dmCancel'));
    const confirm = [...dialog().querySelectorAll('button')].find((b) => b.textContent === en('linkSwitchConfirm'));
    confirm.click();
    await flush();
    assert.equal(getOrgId(), 'ws_a');
    assert.ok(asking());
    await new Promise((r) => setTimeout(r, SWITCH_ARM_MS + 50));
    confirm.click();
    await flush();
    assert.equal(getOrgId(), 'ws_b');
    FakeSocket.last().open();
    assert.deepEqual(opened, [['chat', 'c-42']]);
  });

  test('declining the switch drops the link; an unknown workspace is reported', async () => {
    signedIn('ws_a');
    connect('tok', false);
    FakeSocket.last().open();
    shellHandsOver({ workspace: 'ws_b', kind: 'chat', id: 'c-1' });
    [...dialog().querySelectorAll('button')].find((b) => b.textContent === en('dmCancel')).click();
    FakeSocket.last().drop();
    connect('tok', false);
    FakeSocket.last().open();
    assert.equal(getOrgId(), 'ws_a');
    assert.deepEqual(opened, []);

    shellHandsOver({ workspace: 'ws_zz', kind: 'chat', id: 'c-1' });
    assert.equal(toastText(), en('linkUnknownWorkspace'));
    assert.equal(asking(), false);
    assert.deepEqual(bridge.callsOf('get_worker_token'), []);
  });
});

// No timer of the channel (ping, handshake limit, reconnect) outlives the tests.
after(() => detachChannel());

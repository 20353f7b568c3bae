// The chat's test start: a fresh session in the workspace "테셀랩", the frame drawn and the worker
// channel (a scripted socket) open; answers the socket.
import { bridge, flush } from '../unit/env.js';
import { FakeSocket } from '../unit/fake-socket.js';
import { setLang } from '../../../web/core/i18n.js';
import { setJwt, setOrgId, setWorkspaces, setWsName, resetSession } from '../../../web/core/session.js';
import { renderMainFrame } from '../../../web/core/frame.js';
import { connect, detachChannel } from '../../../web/core/channel.js';
import { signedOut } from '../../../web/core/lifecycle.js';
import { clearDrafts } from '../../../web/core/drafts.js';

/** A worker token whose payload names the uid. @param {string|null} uid */
export const token = (uid) => `h.${Buffer.from(JSON.stringify({ uid })).toString('base64url')}.s`;

/** @param {string|null} [uid] */
export async function startSignedIn(uid = 'u_demo') {
  detachChannel();
  // What a test before left (messages on their way, drafts) goes as at a sign-out.
  signedOut();
  clearDrafts();
  resetSession();
  FakeSocket.all = [];
  bridge.reset();
  bridge.answers = { get_departments: { departments: [] }, get_my_dept_ids: [], get_worker_token: 'wt' };
  setLang('ko');
  document.body.innerHTML = '<div id="app"></div>';
  setJwt('jwt');
  setOrgId('ws_acme');
  setWsName('테셀랩');
  setWorkspaces([{ id: 'ws_acme', name: '테셀랩', role: 'owner' }]);
  connect(token(uid), true);
  renderMainFrame();
  FakeSocket.last().open();
  await flush();
  return FakeSocket.last();
}

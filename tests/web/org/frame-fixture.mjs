// The start of every chart and palette test: a fresh page in Korean, signed in to the workspace
// 테셀랩 (ws_acme), on the chat view, with nothing stored and the fake bridge cleared. Import it
// after the canvas fixture, which must supply what jsdom lacks before the page's modules load.
import { bridge } from '../unit/env.js';
import { setLang } from '../../../web/core/i18n.js';
import { setJwt, setOrgId, setWsName, resetSession } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { setViewMode } from '../../../web/core/frame.js';

export function resetSignedInPage() {
  workspaceSwitched();
  resetSession();
  localStorage.clear();
  bridge.reset();
  setLang('ko');
  document.body.innerHTML = '<div id="app"></div>';
  setViewMode('chat');
  setJwt('jwt');
  setOrgId('ws_acme');
  setWsName('테셀랩');
}

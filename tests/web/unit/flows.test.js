// Boot, sign-in completion, workspace switch and sign-out against the fake bridge and socket.
import { bridge, flush } from './env.js';
import { FakeSocket } from './fake-socket.js';
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setLang, getLang, t } from '../../../web/core/i18n.js';
import { DESKTOP_LANGUAGE_DELAY_MS, bootSequence, moduleStart } from '../../../web/core/boot.js';
import { completeSignIn } from '../../../web/core/signin.js';
import { switchWorkspace } from '../../../web/core/workspace.js';
import { signOut } from '../../../web/core/signout.js';
import { getJwt, getOrgId, getWorkspaces, getWsName, resetSession } from '../../../web/core/session.js';
import { onWorkspaceReset } from '../../../web/core/lifecycle.js';
import { getViewMode, setViewMode } from '../../../web/core/frame.js';
import { cacheRead, cacheWrite } from '../../../web/core/cache.js';
import { detachChannel } from '../../../web/core/channel.js';

const ACME = { id: 'ws_acme', name: '테셀랩의 회사', role: 'owner', locale: 'ko-KR' };
const GLOBEX = { id: 'ws_globex', name: 'Globex Trading', role: 'member', locale: 'en-US' };
const ACCOUNT = { name: '김데모', email: 'demo@tessel.test', wsName: '테셀랩의 회사', activeWorkspaceId: 'ws_acme', workspaces: [ACME, GLOBEX], settings: { autonomous: false } };

/** A keychain of one slot. */
let keychain = null;
function answers(extra = {}) {
  bridge.answers = {
    session_secret_get: () => keychain,
    session_secret_set: ({ value }) => ((keychain = value), null),
    session_secret_delete: () => ((keychain = null), null),
    get_worker_token: ({ orgId }) => `wt-${orgId}`,
    get_account: ACCOUNT,
    ...extra,
  };
}

const screen = () => (document.querySelector('#app > .shell') ? 'frame' : document.querySelector('.login-card') ? 'login' : 'none');
const message = () => document.querySelector('.login-msg')?.textContent;

beforeEach(() => {
  detachChannel();
  resetSession();
  setViewMode('chat');
  FakeSocket.all = [];
  keychain = null;
  localStorage.clear();
  bridge.reset();
  setLang('ko');
  document.body.innerHTML = '<div id="app"></div>';
});

describe('boot', () => {
  test('without a stored session the login screen shows', async () => {
    answers();
    await moduleStart();
    assert.equal(screen(), 'login');
    assert.equal(message(), '');
  });

  test('a stored session paints the frame from local data before any answer, then resumes', async () => {
    keychain = 'jwt-stored';
    localStorage.setItem('fz_org', 'ws_acme');
    localStorage.setItem('fz_ws', '테셀랩');
    localStorage.setItem('fz_email', 'demo@tessel.test');
    cacheWrite('acct', 'workspaces', [ACME, GLOBEX]);
    let releaseToken;
    answers({ get_worker_token: () => new Promise((r) => (releaseToken = r)) });
    const done = bootSequence();
    await flush();
    assert.equal(screen(), 'frame');
    assert.equal(document.querySelector('#sbws .ws-name').textContent, '테셀랩');
    assert.equal(document.querySelector('#acctbox .acct-name').textContent, 'demo@tessel.test');
    assert.equal(FakeSocket.all.length, 0);
    releaseToken('wt-1');
    await done;
    assert.equal(FakeSocket.all.length, 1);
    assert.match(FakeSocket.last().url, /\/ws\/v2\?token=wt-1$/);
    FakeSocket.last().open();
    assert.equal(screen(), 'frame');
    assert.equal(localStorage.getItem('fz_name'), '김데모');
    assert.equal(localStorage.getItem('fz_set_autonomous'), '0');
  });

  test('a stored token without a workspace goes to the login screen and keeps the keychain item', async () => {
    keychain = 'jwt-stored';
    answers();
    await bootSequence();
    assert.equal(screen(), 'login');
    assert.equal(keychain, 'jwt-stored');
  });

  /** A stored session in local storage and the keychain, with a cached conversation list. */
  function stored() {
    keychain = 'jwt-stored';
    for (const [k, v] of Object.entries({ fz_org: 'ws_acme', fz_ws: 'T', fz_name: 'N', fz_email: 'e@x', fz_lang: 'ko' })) localStorage.setItem(k, v);
    cacheWrite('ws_acme', 'convos', [{ id: 'c1', title: '주간 회의' }]);
  }

  test('a worker token the service rejects (401/403) ends the session: store and cache cleared, profile kept, the note shown', async () => {
    for (const refusal of ['http_401: unauthorized', 'http_403: not a member']) {
      detachChannel();
      stored();
      localStorage.setItem('fz_draft:ws_acme:chat:', '끝난 세션에도 남는 글');
      answers({ get_worker_token: () => { throw refusal; } });
      await bootSequence();
      assert.equal(screen(), 'login', refusal);
      assert.equal(message(), '세션이 끝났습니다. 다시 로그인해 주세요.');
      assert.equal(keychain, null);
      assert.equal(cacheRead('ws_acme', 'convos'), undefined);
      for (const k of ['fz_org', 'fz_ws', 'fz_name', 'fz_email', 'fz_draft:ws_acme:chat:']) assert.notEqual(localStorage.getItem(k), null, k);
    }
  });

  test('an outage at restore keeps the frame and the stored session and tries again with a fresh token', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    stored();
    let answer = () => { throw 'error sending request for url (http://127.0.0.1:8787/api/auth/worker-token)'; };
    answers({ get_worker_token: () => answer() });
    await bootSequence();
    assert.equal(screen(), 'frame');
    assert.equal(keychain, 'jwt-stored');
    assert.deepEqual(cacheRead('ws_acme', 'convos'), [{ id: 'c1', title: '주간 회의' }]);
    assert.match(document.getElementById('offline-banner')?.textContent ?? '', /오프라인입니다.*서비스에 연결할 수 없어요/);
    // The service answers 500 for a while: still offline, said in words, the session kept.
    answer = () => { throw 'http_500'; };
    t.mock.timers.tick(2400);
    await flush();
    assert.match(document.getElementById('offline-banner').textContent, /서비스에 일시적인 문제가 있어요/);
    assert.equal(FakeSocket.all.length, 0);
    answer = () => 'wt-back';
    t.mock.timers.tick(4800);
    await flush();
    assert.match(FakeSocket.last().url, /token=wt-back$/);
    FakeSocket.last().open();
    assert.equal(document.getElementById('offline-banner'), null);
    assert.equal(screen(), 'frame');
    assert.equal(keychain, 'jwt-stored');
    t.mock.timers.reset();
  });

  test('an unreadable keychain says the secure storage failed, with its reason, and leaves the legacy key', async () => {
    localStorage.setItem('fz_jwt', 'legacy');
    answers({ session_secret_get: () => { throw "keychain_read: Couldn't access platform secure storage: locked"; } });
    await bootSequence();
    assert.equal(message(), "시스템 보안 저장소(키링)에서 저장된 세션을 읽지 못했습니다. 다시 로그인하면 다시 저장을 시도합니다. 시스템의 설명: Couldn't access platform secure storage: locked");
    assert.equal(localStorage.getItem('fz_jwt'), 'legacy');
  });

  test('an account list without the stored workspace moves to the active one; an empty list changes nothing', async () => {
    for (const [list, active, want] of [
      [[ACME, GLOBEX], 'ws_globex', 'ws_globex'],
      [[ACME, GLOBEX], '', 'ws_acme'],
      [[], '', 'ws_gone'],
    ]) {
      detachChannel();
      keychain = 'jwt';
      localStorage.setItem('fz_org', 'ws_gone');
      answers({ get_account: { ...ACCOUNT, activeWorkspaceId: active, workspaces: list } });
      await bootSequence();
      assert.equal(getOrgId(), want);
      assert.equal(localStorage.getItem('fz_org'), want);
      assert.match(FakeSocket.last().url, new RegExp(`token=wt-${want}$`), 'the channel is for the workspace shown');
    }
  });

  test('removed from the stored workspace: the page moves to one still listed, with a note; with none left it says so and keeps the session', async () => {
    const NOT_MEMBER = 'http_403: not_a_member';
    const table = [
      { list: [ACME, GLOBEX], active: 'ws_acme', want: 'ws_globex', name: 'Globex Trading' },
      { list: [GLOBEX, { ...ACME, id: 'ws_third', name: '셋째' }], active: 'ws_third', want: 'ws_third', name: '셋째' },
      { list: [ACME], active: 'ws_acme', want: null },
      { list: [], active: '', want: null },
    ];
    for (const c of table) {
      const what = JSON.stringify(c.list.map((w) => w.id));
      detachChannel();
      FakeSocket.all = [];
      document.body.innerHTML = '<div id="app"></div>';
      keychain = 'jwt-stored';
      localStorage.setItem('fz_org', 'ws_acme');
      answers({
        get_worker_token: ({ orgId }) => {
          if (orgId === 'ws_acme') throw NOT_MEMBER;
          return `wt-${orgId}`;
        },
        get_account: { ...ACCOUNT, activeWorkspaceId: c.active, workspaces: c.list },
      });
      await bootSequence();
      await flush();
      assert.equal(keychain, 'jwt-stored', `${what}: the session is kept`);
      if (c.want) {
        assert.equal(getOrgId(), c.want, what);
        assert.equal(localStorage.getItem('fz_org'), c.want, what);
        assert.deepEqual(getWorkspaces().map((w) => w.id).includes('ws_acme'), false, what);
        // Said in the language of the workspace it lands in.
        assert.equal(document.querySelector('.dept-toast')?.textContent, t('wsMovedNote', { name: c.name }), what);
        FakeSocket.last().open();
        assert.equal(screen(), 'frame', what);
      } else {
        assert.equal(screen(), 'login', what);
        assert.equal(message(), '속한 워크스페이스가 없어요. 다시 초대를 받거나 웹에서 워크스페이스를 만든 뒤 다시 로그인해 주세요.', what);
        assert.equal(localStorage.getItem('fz_org'), 'ws_acme', `${what}: the stored keys stay`);
      }
    }
  });

  test('removed while signed in: a reconnect or a switch refused as not a member moves on; a refused session still ends', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    t.mock.method(Math, 'random', () => 0);
    keychain = 'jwt-stored';
    localStorage.setItem('fz_org', 'ws_acme');
    let refused = new Set();
    answers({
      get_worker_token: ({ orgId }) => {
        if (refused.has(orgId)) throw 'http_403: not_a_member';
        return `wt-${orgId}`;
      },
    });
    await moduleStart();
    FakeSocket.last().open();
    // Removed from the open workspace: the channel drops and the reconnect is refused.
    refused = new Set(['ws_acme']);
    answers({
      get_worker_token: ({ orgId }) => {
        if (refused.has(orgId)) throw 'http_403: not_a_member';
        return `wt-${orgId}`;
      },
      get_account: { ...ACCOUNT, workspaces: [ACME, GLOBEX] },
    });
    FakeSocket.last().drop();
    t.mock.timers.tick(2000);
    await flush();
    assert.equal(getOrgId(), 'ws_globex');
    assert.match(FakeSocket.last().url, /token=wt-ws_globex$/);
    FakeSocket.last().open();
    assert.equal(screen(), 'frame');
    // A switch to a workspace the user was removed from lands in one still listed.
    answers({
      get_worker_token: ({ orgId }) => {
        if (orgId === 'ws_acme') throw 'http_403: not_a_member';
        return `wt-${orgId}`;
      },
      get_account: { ...ACCOUNT, activeWorkspaceId: 'ws_acme', workspaces: [ACME, GLOBEX, { ...GLOBEX, id: 'ws_third' }] },
    });
    await switchWorkspace('ws_acme');
    await flush();
    assert.equal(getOrgId(), 'ws_globex');
    // Any other refusal of the session still ends it.
    answers({ get_worker_token: () => { throw 'http_403: forbidden'; } });
    await switchWorkspace('ws_third');
    await flush();
    assert.equal(screen(), 'login');
    assert.equal(keychain, null);
    t.mock.timers.reset();
  });

  test('a stored language outside the nine is replaced by the browser locale', async () => {
    localStorage.setItem('fz_lang', 'fr');
    answers();
    await moduleStart();
    assert.equal(getLang(), 'en'); // jsdom's navigator.language is en-US
    assert.equal(localStorage.getItem('fz_lang'), 'en');
    assert.equal(document.documentElement.lang, 'en');
  });

  // The desktop's spelling dictionary can hold the window's thread for seconds: the desktop
  // hears the language once the start has drawn and made its requests, once, the last one asked.
  const starts = [
    { name: 'restoring a session whose workspace speaks English', stored: true, before: ['session_secret_get', 'get_worker_token', 'get_account'], lang: 'en', screen: 'frame' },
    { name: 'with no stored session', stored: false, before: ['session_secret_get'], lang: 'ko', screen: 'login' },
  ];
  for (const c of starts) {
    test(`the desktop learns the language after the start: ${c.name}`, async (t) => {
      localStorage.setItem('fz_lang', 'ko');
      if (c.stored) {
        keychain = 'jwt-stored';
        localStorage.setItem('fz_org', 'ws_globex');
        cacheWrite('acct', 'workspaces', [ACME, GLOBEX]);
      }
      t.mock.timers.enable({ apis: ['setTimeout'] });
      let drawn = null;
      answers({ desktop_set_language: () => ((drawn = screen()), { dictionary: null }) });
      await moduleStart();
      t.mock.timers.tick(DESKTOP_LANGUAGE_DELAY_MS - 1);
      await flush();
      assert.equal(drawn, null, 'not asked before the delay');
      t.mock.timers.tick(1);
      await flush();
      assert.equal(drawn, c.screen, 'the screen was drawn before the desktop was asked');
      const cmds = bridge.calls.map((x) => x.cmd);
      assert.deepEqual(bridge.callsOf('desktop_set_language').map((x) => x.args), [{ lang: c.lang }]);
      for (const cmd of c.before) assert.ok(cmds.indexOf(cmd) >= 0 && cmds.indexOf(cmd) < cmds.indexOf('desktop_set_language'), `${cmd} went first`);
    });
  }
});

describe('sign-in completion', () => {
  const RESULT = { jwt: 'jwt-new', orgId: 'ws_acme', name: '김데모', email: 'Demo@Tessel.test', wsName: '테셀랩의 회사' };

  test('stores the session, then draws the frame when the channel opens', async () => {
    answers();
    await completeSignIn(RESULT, () => {});
    assert.equal(keychain, 'jwt-new');
    assert.equal(localStorage.getItem('fz_org'), 'ws_acme');
    assert.equal(localStorage.getItem('fz_jwt_backend'), 'keychain');
    assert.deepEqual(getWorkspaces().map((w) => w.id), ['ws_acme', 'ws_globex']);
    assert.deepEqual(cacheRead('acct', 'workspaces').map((w) => w.id), ['ws_acme', 'ws_globex']);
    assert.equal(screen(), 'none');
    FakeSocket.last().open();
    assert.equal(screen(), 'frame');
  });

  test('another e-mail address clears the cache first; the same address (any case) keeps it', async () => {
    for (const [stored, kept] of [['demo@tessel.test', true], ['mina@tessel.test', false]]) {
      localStorage.clear();
      localStorage.setItem('fz_email', stored);
      cacheWrite('ws_acme', 'convos', [{ id: 'c', title: 't' }]);
      answers({ get_account: () => { throw 'offline'; } });
      await completeSignIn(RESULT, () => {});
      assert.equal(cacheRead('ws_acme', 'convos') !== undefined, kept, stored);
    }
  });

  test('a result without a token or a workspace fails with its text', async () => {
    answers();
    const shown = [];
    await assert.rejects(completeSignIn({ ...RESULT, jwt: '' }, (m) => shown.push(m)), { message: '세션 토큰을 받지 못했습니다.' });
    await assert.rejects(completeSignIn({ ...RESULT, orgId: '' }, (m) => shown.push(m)), { code: 'no_workspace' });
    assert.deepEqual(shown, ['연결된 워크스페이스가 없습니다. 웹에서 부서를 먼저 만든 뒤 다시 로그인하세요.']);
    assert.equal(keychain, null);
  });

  /** A session stored before this sign-in: its token and its keys. */
  function storeOlder() {
    keychain = 'jwt-old';
    localStorage.setItem('fz_org', 'ws_globex');
    localStorage.setItem('fz_ws', 'Globex Trading');
    localStorage.setItem('fz_name', 'Old');
    localStorage.setItem('fz_email', 'old@tessel.test');
  }
  const storedKeys = () => ['fz_org', 'fz_ws', 'fz_name', 'fz_email'].map((k) => localStorage.getItem(k));
  const OLDER = ['ws_globex', 'Globex Trading', 'Old', 'old@tessel.test'];

  test('a session that cannot be kept fails with the storage text, opens no channel and leaves the older session to restore', async () => {
    storeOlder();
    answers({ session_secret_set: () => { throw "keychain_write: Couldn't access platform secure storage: no Secret Service"; } });
    await assert.rejects(completeSignIn(RESULT, () => {}), {
      code: 'store',
      message: "세션을 시스템 보안 저장소(키링)에 저장하지 못해 로그인을 마치지 못했습니다. 시스템의 설명: Couldn't access platform secure storage: no Secret Service",
    });
    assert.deepEqual(storedKeys(), OLDER, 'nothing stored before was touched');
    assert.equal(keychain, 'jwt-old');
    assert.equal(FakeSocket.all.length, 0);
    // The next start resumes the older session in its own workspace.
    answers();
    bridge.calls.length = 0;
    await bootSequence();
    assert.deepEqual(bridge.calls.find((c) => c.cmd === 'get_worker_token').args, { jwt: 'jwt-old', orgId: 'ws_globex' });
    assert.equal(getJwt(), 'jwt-old');
    assert.equal(screen(), 'frame');
  });

  test('a worker token refused after the save removes what the sign-in stored and puts the older session back', async () => {
    const table = [
      { older: true, failure: 'http_401: unauthorized', keychain: 'jwt-old', keys: OLDER },
      { older: true, failure: 'http_403: forbidden', keychain: 'jwt-old', keys: OLDER },
      { older: false, failure: 'http_401: unauthorized', keychain: null, keys: [null, null, null, null] },
      // Not a refusal: the new session stays, to be tried again.
      { older: true, failure: 'error sending request', keychain: 'jwt-new', keys: ['ws_acme', '테셀랩의 회사', '김데모', 'Demo@Tessel.test'] },
    ];
    for (const c of table) {
      const what = `${c.older ? 'older session' : 'none before'}, ${c.failure}`;
      localStorage.clear();
      keychain = null;
      if (c.older) storeOlder();
      answers({ get_worker_token: () => { throw c.failure; } });
      await assert.rejects(completeSignIn(RESULT, () => {}), { code: 'worker_token' }, what);
      assert.equal(keychain, c.keychain, what);
      assert.deepEqual(storedKeys(), c.keys, what);
      assert.equal(getJwt(), c.keychain === 'jwt-new' ? 'jwt-new' : '', what);
    }
  });

  test('two sign-ins in quick succession: the later one is the session, stored and connected', async () => {
    answers();
    const first = completeSignIn(RESULT, () => {});
    const second = completeSignIn({ ...RESULT, jwt: 'jwt-second', orgId: 'ws_globex', wsName: 'Globex Trading' }, () => {});
    await Promise.all([first, second]);
    assert.equal(keychain, 'jwt-second');
    assert.equal(localStorage.getItem('fz_org'), 'ws_globex');
    assert.equal(getJwt(), 'jwt-second');
    assert.equal(getOrgId(), 'ws_globex');
    assert.equal(FakeSocket.last().url.endsWith('token=wt-ws_globex'), true);
    assert.equal(FakeSocket.all.filter((ws) => ws.onmessage).length, 1, 'the first channel was let go');
  });

  test("the workspace's locale becomes the language", async () => {
    setLang('ko');
    answers({ get_account: { ...ACCOUNT, workspaces: [{ ...ACME, locale: 'ja-JP' }] } });
    await completeSignIn(RESULT, () => {});
    assert.equal(getLang(), 'ja');
  });
});

describe('switch and sign-out', () => {
  async function signedIn() {
    answers();
    await completeSignIn({ jwt: 'jwt-1', orgId: 'ws_acme', name: '김데모', email: 'demo@tessel.test', wsName: '테셀랩의 회사' }, () => {});
    FakeSocket.last().open();
  }

  test('switching resets per-workspace state and reconnects without the old socket coming back', async () => {
    await signedIn();
    let resets = 0;
    const off = onWorkspaceReset(() => resets++);
    localStorage.setItem('fz_org_pos_ws_acme', '{}');
    setViewMode('dept');
    const old = FakeSocket.last();
    await switchWorkspace('ws_globex');
    off();
    assert.equal(resets, 1);
    assert.equal(getViewMode(), 'chat');
    assert.equal(old.readyState, 3);
    assert.equal(getOrgId(), 'ws_globex');
    assert.equal(getWsName(), 'Globex Trading');
    assert.equal(localStorage.getItem('fz_ws'), 'Globex Trading');
    assert.equal(localStorage.getItem('fz_org_pos_ws_acme'), null);
    assert.equal(getLang(), 'en');
    const fresh = FakeSocket.last();
    assert.notEqual(fresh, old);
    assert.match(fresh.url, /token=wt-ws_globex$/);
    fresh.open();
    assert.equal(screen(), 'frame');
    assert.equal(document.querySelector('#sbws .ws-name').textContent, 'Globex Trading');
  });

  test('switching to the current workspace does nothing', async () => {
    await signedIn();
    const n = FakeSocket.all.length;
    await switchWorkspace('ws_acme');
    assert.equal(FakeSocket.all.length, n);
  });

  test('a switch during an outage shows the new workspace offline; a rejected session ends at the login screen', async () => {
    await signedIn();
    bridge.answers.get_worker_token = () => { throw 'error sending request for url (x)'; };
    await switchWorkspace('ws_globex');
    assert.equal(screen(), 'frame');
    assert.equal(document.querySelector('#sbws .ws-name').textContent, 'Globex Trading');
    assert.match(document.getElementById('offline-banner').textContent, /You're offline/);
    assert.equal(localStorage.getItem('fz_org'), 'ws_globex');
    assert.equal(keychain, 'jwt-1');

    bridge.answers.get_worker_token = () => { throw 'http_401: unauthorized'; };
    await switchWorkspace('ws_acme');
    assert.equal(screen(), 'login');
    assert.equal(message(), '세션이 끝났습니다. 다시 로그인해 주세요.');
    assert.equal(document.getElementById('offline-banner'), null);
    assert.equal(keychain, null);
    assert.equal(getJwt(), '');
    assert.equal(localStorage.getItem('fz_org'), 'ws_globex', 'the refused switch left the stored workspace as it was');
  });

  test('sign-out forgets the session and keeps the user choices', async () => {
    await signedIn();
    const keep = { fz_lang: 'ko', fz_set_font: '1.15', fz_set_autonomous: '0', fz_set_autoApprove: '1', fz_sb_collapsed: '1', fz_convo_collapsed: '["reports"]', 'fz_launcher_pin:ws_acme:d1': 'fp' };
    for (const [k, v] of Object.entries(keep)) localStorage.setItem(k, v);
    localStorage.setItem('fz_org_pos_ws_acme', '{}');
    localStorage.setItem('fz_jwt', 'old-plain');
    localStorage.setItem('fz_draft:ws_acme:chat:c1', '보내지 않은 글');
    const sock = FakeSocket.last();
    await signOut();
    assert.equal(screen(), 'login');
    assert.equal(sock.readyState, 3);
    assert.equal(keychain, null);
    assert.equal(getJwt(), '');
    assert.equal(getOrgId(), '');
    const left = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));
    assert.deepEqual(left, keep);
    assert.equal(FakeSocket.all.length, 1 + 0, 'no reconnection after sign-out');
  });
});

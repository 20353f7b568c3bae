import { bridge, flush } from './env.js';
import './fake-socket.js';
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setLang } from '../../../web/core/i18n.js';
import { showLoginScreen, showEmailScreen, webLoginUrl } from '../../../web/core/login.js';

/** The message line's sentence (its details left out). */
const msg = () => {
  const line = document.querySelector('.login-msg');
  return line.querySelector('.failure-sentence')?.textContent ?? line.textContent;
};
/** The message line's detail for support, '' when it has none. */
const detail = () => document.querySelector('.login-msg .failure-detail')?.textContent ?? '';

beforeEach(() => {
  bridge.reset();
  localStorage.clear();
  setLang('en');
  document.body.innerHTML = '<div id="app"></div>';
});

describe('browser sign-in buttons', () => {
  const cases = [
    ['apple', 'apple_login', 'apple_not_configured', 'Apple sign-in is coming soon. Use Google or email.', ''],
    ['apple', 'apple_login', '로그인 시간이 초과됐습니다.', "Apple sign-in failed (The browser sign-in didn't finish in time. Please try again.)", ''],
    ['google', 'google_login', 'login_failed', 'Google sign-in failed. Please try again. (Something unexpected went wrong. Please try again in a moment.)', 'login_failed'],
    ['google', 'google_login', '인증 코드를 받지 못했습니다.', "Google sign-in failed. Please try again. (The sign-in in the browser wasn't completed. Please try again.)", ''],
    ['google', 'google_login', 'access_denied: The user refused.', 'Google sign-in failed. Please try again. (Something unexpected went wrong. Please try again in a moment.)', 'access_denied: The user refused.'],
    ['google', 'google_login', 'browser_open_failed: xdg-open exited with status 3', "Couldn't open a browser. Check that a default browser is set, then try again or continue with email.", ''],
    ['apple', 'apple_login', 'browser_open_failed: No such file or directory', "Couldn't open a browser. Check that a default browser is set, then try again or continue with email.", ''],
    ['google', 'google_login', 'error sending request for url (http://127.0.0.1:9/api/auth/google/desktop)', "Google sign-in failed. Please try again. (The service can't be reached. Check your network connection.)", 'no answer · 127.0.0.1:9'],
  ];
  for (const [which, cmd, failure, shown, shownDetail] of cases) {
    test(`${which}: "${failure}" shows its message and restores the button`, async () => {
      let fail;
      bridge.answers[cmd] = () => new Promise((_, reject) => (fail = reject));
      showLoginScreen();
      const btn = document.getElementById(`login-${which}`);
      const label = btn.textContent;
      btn.click();
      assert.equal(btn.disabled, true);
      assert.equal(btn.textContent, 'Signing in via browser…');
      fail(failure);
      await flush();
      assert.equal(msg(), shown);
      assert.equal(detail(), shownDetail);
      assert.equal(btn.disabled, false);
      assert.equal(btn.textContent, label);
      assert.equal(document.getElementById('login-cancel').hidden, true);
    });
  }

  test('while one waits, the other ways are disabled; cancel returns at once and its late answer is ignored', async () => {
    /** @type {Array<{resolve: (v: any) => void, reject: (e: any) => void}>} */
    const pending = [];
    bridge.answers.google_login = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
    bridge.answers.apple_login = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
    bridge.answers.signin_cancel = null;
    showLoginScreen();
    document.getElementById('login-google').click();
    const ids = ['login-apple', 'login-google', 'login-email'];
    assert.deepEqual(ids.map((id) => document.getElementById(id).disabled), [true, true, true]);
    const cancel = document.getElementById('login-cancel');
    assert.equal(cancel.hidden, false);
    assert.equal(document.activeElement, cancel);
    cancel.click();
    assert.deepEqual(ids.map((id) => document.getElementById(id).disabled), [false, false, false]);
    assert.equal(document.getElementById('login-cancel').hidden, true);
    assert.equal(msg(), '');

    // A new attempt (Escape cancels too), then the first attempt's late failure and result change nothing.
    document.getElementById('login-apple').click();
    document.querySelector('.login-screen').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal(document.getElementById('login-apple').disabled, false);
    document.getElementById('login-google').click();
    // Each cancel named its own attempt to the app, so the app closed that attempt's listener
    // and no other; the attempt still waiting is not cancelled.
    const started = [...bridge.callsOf('google_login'), ...bridge.callsOf('apple_login')].map((c) => c.args.attempt);
    const cancelled = bridge.callsOf('signin_cancel').map((c) => c.args.attempt);
    assert.equal(new Set(started).size, 3, 'every attempt has an identifier of its own');
    assert.deepEqual(new Set(cancelled), new Set(started.filter((a) => a !== bridge.callsOf('google_login')[1].args.attempt)));
    assert.equal(cancelled.length, 2);
    pending[0].reject('로그인 시간이 초과됐습니다.');
    pending[1].resolve({ jwt: 'late', orgId: 'ws_late' });
    await flush();
    assert.equal(msg(), '');
    assert.equal(document.getElementById('login-google').disabled, true, 'the current attempt still waits');
    assert.equal(bridge.callsOf('session_secret_set').length, 0, 'a cancelled sign-in stores nothing');
    pending[2].reject('login_failed');
    await flush();
    assert.match(msg(), /^Google sign-in failed/);
  });
});

describe('e-mail sign-in', () => {
  test('checks the address and the password before asking the service', () => {
    showEmailScreen();
    const email = document.getElementById('login-email-field');
    const pw = document.getElementById('login-pw-field');
    email.value = '  nobody  ';
    document.getElementById('login-submit').click();
    assert.equal(msg(), 'Work email');
    email.value = 'demo@tessel.test';
    document.getElementById('login-submit').click();
    assert.equal(msg(), 'Password');
    assert.equal(bridge.calls.length, 0);
    pw.value = 'pw';
  });

  test('Enter moves from the address to the password, and submits from there once', async () => {
    let answer;
    bridge.answers.password_login = () => new Promise((r) => (answer = r));
    showEmailScreen();
    const email = document.getElementById('login-email-field');
    const pw = document.getElementById('login-pw-field');
    email.value = ' demo@tessel.test ';
    email.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.equal(document.activeElement, pw);
    pw.value = 'demo1234';
    pw.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    pw.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.deepEqual(bridge.callsOf('password_login').map((c) => c.args), [{ email: 'demo@tessel.test', password: 'demo1234' }]);
    answer({ jwt: 'j', orgId: '' });
    await flush();
    assert.equal(msg(), 'No connected workspace. Create a department on the web first, then sign in again.');
  });

  // Only the service's wrong-credentials answer says the password is wrong: the same word under
  // another status, a server error or no answer at all say what they are.
  const failures = [
    ['http_404: no_account', "That email isn't registered. Create an account below.", ''],
    ['no_account', "That email isn't registered. Create an account below.", ''],
    ['http_401: invalid_credentials', 'Email or password is incorrect.', ''],
    ['invalid_credentials', 'Email or password is incorrect.', ''],
    ['http_429: invalid_credentials', 'Too many sign-in attempts. Please wait a moment and try again.', 'HTTP 429 · invalid_credentials'],
    ['http_429: rate_limited', 'Too many sign-in attempts. Please wait a moment and try again.', 'HTTP 429 · rate_limited'],
    ['http_500: invalid_credentials', "The service couldn't be reached just now. Please try again in a moment.", 'HTTP 500 · invalid_credentials'],
    ['http_502: login_failed', "The service couldn't be reached just now. Please try again in a moment.", 'HTTP 502 · login_failed'],
    ['error decoding response body', "The service couldn't be reached just now. Please try again in a moment.", ''],
    ['error sending request for url (http://127.0.0.1:9/api/auth/password/login)', "The service can't be reached. Check your network connection.", 'no answer · 127.0.0.1:9'],
    ['http_400: email_and_password_required', "The service didn't accept this request.", 'HTTP 400 · email_and_password_required'],
    ['<b>bold</b> words from somewhere', 'Something unexpected went wrong. Please try again in a moment.', '<b>bold</b> words from somewhere'],
  ];
  for (const [failure, shown, shownDetail] of failures) {
    test(`a failure "${failure}" shows its message`, async () => {
      bridge.answers.password_login = () => {
        throw failure;
      };
      showEmailScreen();
      document.getElementById('login-email-field').value = 'a@b.c';
      document.getElementById('login-pw-field').value = 'x';
      document.getElementById('login-submit').click();
      await flush();
      assert.equal(msg(), shown);
      assert.equal(detail(), shownDetail);
      assert.equal(document.querySelector('.login-msg b'), null, 'nothing of the text is markup');
      assert.equal(document.getElementById('login-submit').disabled, false);
    });
  }

  test('a session the keyring refuses is reported as a storage failure, never as a wrong password', async () => {
    bridge.answers.password_login = { jwt: 'j', orgId: 'ws_acme', email: 'demo@tessel.test' };
    bridge.answers.session_secret_set = () => {
      throw "keychain_write: Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any .service files";
    };
    showEmailScreen();
    document.getElementById('login-email-field').value = 'demo@tessel.test';
    document.getElementById('login-pw-field').value = 'demo1234';
    document.getElementById('login-submit').click();
    await flush();
    assert.equal(
      msg(),
      "Sign-in couldn't be completed: the session couldn't be saved in the system's secure storage (keyring). The system says: Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any .service files",
    );
    assert.equal(bridge.callsOf('get_worker_token').length, 0);
  });

  test('sign-up and forgotten-password links open the web login page', async () => {
    const urls = [
      [true, '', 'http://127.0.0.1:9/en/login?mode=signup'],
      [true, ' a+b@c.d ', 'http://127.0.0.1:9/en/login?mode=signup&email=a%2Bb%40c.d'],
      [false, 'no-at-sign', 'http://127.0.0.1:9/en/login'],
      [false, 'x@y.z', 'http://127.0.0.1:9/en/login?email=x%40y.z'],
    ];
    for (const [signup, typed, want] of urls) assert.equal(webLoginUrl(signup, typed), want);
    bridge.answers.open_external = null;
    showEmailScreen();
    document.getElementById('login-email-field').value = 'x@y.z';
    document.getElementById('login-signup').click();
    await flush();
    assert.deepEqual(bridge.callsOf('open_external').map((c) => c.args.url), ['http://127.0.0.1:9/en/login?mode=signup&email=x%40y.z']);
    document.getElementById('login-back').click();
    assert.ok(document.getElementById('login-google'));
  });
});

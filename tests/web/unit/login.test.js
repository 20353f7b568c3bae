import { bridge, flush } from './env.js';
import './fake-socket.js';
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setLang } from '../../../web/core/i18n.js';
import { showLoginScreen, showEmailScreen, webLoginUrl } from '../../../web/core/login.js';

const msg = () => document.querySelector('.login-msg').textContent;

beforeEach(() => {
  bridge.reset();
  localStorage.clear();
  setLang('en');
  document.body.innerHTML = '<div id="app"></div>';
});

describe('browser sign-in buttons', () => {
  const cases = [
    ['apple', 'apple_login', 'apple_not_configured', 'Apple sign-in is coming soon. Use Google or email.'],
    ['apple', 'apple_login', '로그인 시간이 초과됐습니다.', 'Apple sign-in failed (로그인 시간이 초과됐습니다.)'],
    ['google', 'google_login', 'login_failed', 'Google sign-in failed. Please try again. (login_failed)'],
  ];
  for (const [which, cmd, failure, shown] of cases) {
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
      assert.equal(btn.disabled, false);
      assert.equal(btn.textContent, label);
    });
  }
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

  const failures = [
    ['no_account', "That email isn't registered. Create an account below."],
    ['invalid_credentials', 'Email or password is incorrect.'],
    ['error sending request for url (http://127.0.0.1:9/api/auth/password/login)', 'Email or password is incorrect.'],
  ];
  for (const [failure, shown] of failures) {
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
      assert.equal(document.getElementById('login-submit').disabled, false);
    });
  }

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

// The login screens: the first screen with the three ways to sign in, and the e-mail screen.

import { h, showScreen } from './dom.js';
import { brandMark, icon } from './icons.js';
import { invoke } from './bridge.js';
import { getLang, t } from './i18n.js';
import { serviceOrigin } from './config.js';
import { openExternal } from './handoff.js';
import { completeSignIn, SignInError } from './signin.js';
import { describeFailure, failureNodes, isBrowserOpenFailure } from './failures.js';

/** @returns {HTMLElement} */
function logo() {
  // The wordmark is white: it sits on a band of the brand blue at the top of the card.
  return h('div', { class: 'login-brand' }, [
    h('img', { class: 'login-logo', src: '/logo-tessel.svg', alt: t('chat_title'), width: '188', height: '17' }),
  ]);
}

/** @param {string} text */
function messageLine(text = '') {
  return h('p', { class: 'login-msg', role: 'alert', 'aria-live': 'assertive', text });
}

/** @param {HTMLElement[]} children */
function card(children) {
  return h('div', { class: 'login-screen' }, [
    h('main', { class: 'login-card', 'aria-label': t('chat_title') }, children),
  ]);
}

/** @param {unknown} err */
function failureText(err) {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Bumped by every browser sign-in and every cancel: an answer for an older attempt is ignored. */
let browserAttempt = 0;
/** The native identifier of the browser sign-in that waits, which a cancel names; '' when none. */
let waitingAttempt = '';

/** A fresh identifier for a browser sign-in: random, so no other attempt (of this page or an earlier one) shares it. */
function attemptId() {
  return Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * What a message line shows for a failure: a sign-in step's own message (with the details of
 * what failed under it, when a command's failure caused it), else the failure's sentence after
 * `lead`.
 * @param {unknown} err @param {string} [lead] @returns {Node[]}
 */
function failureContent(err, lead = '') {
  if (err instanceof SignInError) {
    const cause = err.code === 'worker_token' ? describeFailure(err.cause) : { detail: '' };
    return failureNodes({ sentence: err.message, detail: cause.detail });
  }
  return failureNodes(describeFailure(err), lead);
}

/**
 * The message for a failed browser sign-in.
 * @param {'apple'|'google'} which @param {unknown} err @returns {Node[]}
 */
function browserFailureContent(which, err) {
  const text = failureText(err);
  if (!(err instanceof SignInError)) {
    if (which === 'apple' && text.includes('apple_not_configured')) return [document.createTextNode(t('appleSoon'))];
    if (isBrowserOpenFailure(text)) return [document.createTextNode(t('errBrowserOpen'))];
  }
  return failureContent(err, t(which === 'apple' ? 'errAppleLogin' : 'errGoogleLogin'));
}

/**
 * The message for a failed e-mail sign-in: only the service's wrong-credentials answer says the
 * password is wrong; a missing account, too many attempts and a service that answered with a
 * server error or not at all each say what they are; anything else is the failure's sentence.
 * @param {unknown} err @returns {Node[]}
 */
function passwordFailureContent(err) {
  if (err instanceof SignInError) return failureContent(err);
  const text = failureText(err).trim();
  const status = /^http_(\d{3})\b/.exec(text)?.[1] ?? '';
  const word = text.replace(/^http_\d{3}:?\s*/, '');
  const described = describeFailure(err);
  /** @param {string} key */
  const say = (key) => failureNodes({ sentence: t(key), detail: described.detail });
  if (word === 'invalid_credentials' && (status === '' || status === '401')) return [document.createTextNode(t('errPwBad'))];
  if (word === 'no_account' && (status === '' || status === '404')) return [document.createTextNode(t('errNoAccount'))];
  if (status === '429') return say('errTooManyAttempts');
  if (status.startsWith('5') || described.key === 'errServiceTrouble') return say('errSignInUnreachable');
  return failureNodes(described);
}

/**
 * A sign-in through the browser: while it waits, the other ways to sign in are disabled and a
 * cancel action (also Escape) returns to the login screen at once; an answer that comes after a
 * cancel, or for an older attempt, is ignored.
 * @param {'apple'|'google'} which @param {HTMLButtonElement} btn @param {HTMLElement} msg
 * @param {HTMLButtonElement[]} others @param {HTMLButtonElement} cancel
 */
async function browserSignIn(which, btn, msg, others, cancel) {
  const mine = ++browserAttempt;
  const content = [...btn.childNodes];
  btn.disabled = true;
  btn.setAttribute('aria-busy', 'true');
  btn.replaceChildren(h('span', { class: 'spinner', 'aria-hidden': 'true' }), h('span', { text: t('loginBrowserOngoing') }));
  for (const b of others) b.disabled = true;
  cancel.hidden = false;
  cancel.focus();
  msg.textContent = '';
  const show = (/** @type {string} */ text) => (msg.textContent = text);
  const current = () => mine === browserAttempt && cancel.isConnected;
  const attempt = attemptId();
  waitingAttempt = attempt;
  try {
    const result = await invoke(which === 'apple' ? 'apple_login' : 'google_login', { attempt });
    if (waitingAttempt === attempt) waitingAttempt = '';
    if (!current()) return;
    await completeSignIn(result, show);
  } catch (err) {
    if (waitingAttempt === attempt) waitingAttempt = '';
    if (!current()) return;
    btn.disabled = false;
    btn.removeAttribute('aria-busy');
    btn.replaceChildren(...content);
    for (const b of others) b.disabled = false;
    cancel.hidden = true;
    btn.focus();
    msg.replaceChildren(...browserFailureContent(which, err));
  }
}

/** Leaves a browser sign-in that is waiting: the app closes its listener, and its late answer is ignored. */
function cancelBrowserSignIn() {
  browserAttempt++;
  if (waitingAttempt) {
    invoke('signin_cancel', { attempt: waitingAttempt }).catch(() => {});
    waitingAttempt = '';
  }
  showLoginScreen();
  document.getElementById('login-google')?.focus();
}

/**
 * Shows the login screen; `message` goes to its message line.
 * @param {string} [message]
 */
export function showLoginScreen(message = '') {
  const msg = messageLine(message);
  const cancel = /** @type {HTMLButtonElement} */ (
    h('button', { type: 'button', class: 'link-btn login-cancel', id: 'login-cancel', text: t('loginCancel'), hidden: true })
  );
  cancel.addEventListener('click', cancelBrowserSignIn);
  /** @param {'apple'|'google'} which */
  const browserBtn = (which) => {
    const key = which === 'apple' ? 'loginApple' : 'loginGoogle';
    return /** @type {HTMLButtonElement} */ (
      h('button', { type: 'button', class: `btn login-btn ${which}`, id: `login-${which}` }, [brandMark(which), h('span', { text: t(key) })])
    );
  };
  const apple = browserBtn('apple');
  const google = browserBtn('google');
  const email = /** @type {HTMLButtonElement} */ (
    h('button', { type: 'button', class: 'btn login-btn email', id: 'login-email' }, [icon('mail', 18), h('span', { text: t('loginEmail') })])
  );
  apple.addEventListener('click', () => browserSignIn('apple', apple, msg, [google, email], cancel));
  google.addEventListener('click', () => browserSignIn('google', google, msg, [apple, email], cancel));
  email.addEventListener('click', () => showEmailScreen());
  const screen = card([
    logo(),
    h('div', { class: 'login-actions' }, [apple, google, email, cancel]),
    h('p', { class: 'login-terms', text: t('loginTerms') }),
    msg,
  ]);
  screen.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !cancel.hidden) {
      e.preventDefault();
      cancelBrowserSignIn();
    }
  });
  showScreen(screen);
}

/**
 * The web login page for sign-up or a forgotten password, with the typed address when it has "@".
 * @param {boolean} signup @param {string} typedEmail
 */
export function webLoginUrl(signup, typedEmail) {
  let url = `${serviceOrigin()}/${getLang()}/login${signup ? '?mode=signup' : ''}`;
  const e = typedEmail.trim();
  if (e.includes('@')) url += `${url.includes('?') ? '&' : '?'}email=${encodeURIComponent(e)}`;
  return url;
}

/** Shows the e-mail sign-in screen. */
export function showEmailScreen() {
  const msg = messageLine();
  const email = /** @type {HTMLInputElement} */ (
    h('input', { type: 'email', class: 'field', id: 'login-email-field', placeholder: t('emailPlaceholder'), 'aria-label': t('emailPlaceholder'), autocomplete: 'email' })
  );
  const pw = /** @type {HTMLInputElement} */ (
    h('input', { type: 'password', class: 'field', id: 'login-pw-field', placeholder: t('pwPlaceholder'), 'aria-label': t('pwPlaceholder'), autocomplete: 'current-password' })
  );
  const submit = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'btn primary wide', id: 'login-submit', text: t('pwLogin') }));
  const link = (/** @type {string} */ id, /** @type {string} */ key, /** @type {() => void} */ fn) =>
    h('button', { type: 'button', class: 'link-btn', id, text: t(key), on: { click: fn } });

  async function submitForm() {
    if (submit.disabled) return;
    const address = email.value.trim();
    if (!address.includes('@')) {
      msg.textContent = t('emailPlaceholder');
      email.focus();
      return;
    }
    if (pw.value === '') {
      msg.textContent = t('pwPlaceholder');
      pw.focus();
      return;
    }
    submit.disabled = true;
    submit.setAttribute('aria-busy', 'true');
    msg.textContent = '';
    try {
      const result = await invoke('password_login', { email: address, password: pw.value });
      await completeSignIn(result, (text) => (msg.textContent = text));
    } catch (err) {
      submit.disabled = false;
      submit.removeAttribute('aria-busy');
      msg.replaceChildren(...passwordFailureContent(err));
    }
  }

  email.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      pw.focus();
    }
  });
  pw.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      submitForm();
    }
  });
  submit.addEventListener('click', submitForm);

  showScreen(
    card([
      logo(),
      h('div', { class: 'login-form' }, [email, pw, submit]),
      h('div', { class: 'login-links' }, [
        link('login-signup', 'signupLink', () => openExternal(webLoginUrl(true, email.value))),
        link('login-forgot', 'pwForgot', () => openExternal(webLoginUrl(false, email.value))),
        link('login-back', 'backToLogin', () => showLoginScreen()),
      ]),
      msg,
    ]),
  );
  email.focus();
}

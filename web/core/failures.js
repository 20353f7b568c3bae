// What the page tells the user about a failure: native commands and the service answer short
// machine words, the HTTP client's one-line descriptions or (a few) Korean sentences; the user
// reads a sentence in the page's language. Also the two questions the session asks of a
// failure: did the service reject the session, and what did the secure storage say.

import { t } from './i18n.js';

/** Whether a worker-token failure is the service refusing the session (401 or 403). @param {unknown} text */
export function isSessionRejected(text) {
  return /\bhttp_40[13]\b/.test(String(text));
}

/**
 * Whether a worker-token failure is the service saying that the user is no longer a member of
 * that workspace (403 `not_a_member`): the session is good, the workspace is not.
 * @param {unknown} text
 */
export function isNotMember(text) {
  return /\bhttp_403\b/.test(String(text)) && /\bnot_a_member\b/.test(String(text));
}

/** Whether the browser for a sign-in could not be started or gave up at once. @param {unknown} text */
export function isBrowserOpenFailure(text) {
  return String(text).startsWith('browser_open_failed');
}

/** The HTTP client's descriptions of a request that got no usable answer. */
const UNREACHABLE = /^(error sending request|error following redirect)\b/;
/** Answers that arrived but say the service itself is in trouble. */
const TROUBLE = /^(error decoding response body|request_failed|worker-token 발급 실패)$|\bhttp_5\d\d\b/;

/** The failure text of a channel that closed or could not be opened. */
export const LOST = 'channel_lost';

/** Whether a failure is the service being unreachable or in trouble (not an answer about the request). @param {unknown} failure */
export function isServiceFailure(failure) {
  const text = String(failure ?? '').trim();
  return UNREACHABLE.test(text) || TROUBLE.test(text);
}

/** Native sentences (Korean in every language) and words the page knows, by their text key. */
const KNOWN = new Map([
  ['로그인 시간이 초과됐습니다.', 'errSignInTimedOut'],
  ['인증 코드를 받지 못했습니다.', 'errSignInIncomplete'],
  ['인증 정보를 받지 못했습니다.', 'errSignInIncomplete'],
  [LOST, 'errServiceUnreachable'],
  ['department_not_found', 'chatErrDeptGone'],
  ['forbidden', 'chatErrForbidden'],
]);

/** A machine word or code (no blank, ASCII only), as opposed to a sentence. @param {string} text */
function isCode(text) {
  return /^[\x21-\x7e]+$/.test(text);
}

/**
 * The sentence shown for a failure text, in the page's language. A text the page does not know
 * is shown as it is only when it is a sentence; codes become the general sentence.
 * @param {unknown} failure
 */
export function failureSentence(failure) {
  const text = String(failure ?? '').trim();
  const key = KNOWN.get(text);
  if (key) return t(key);
  if (isSessionRejected(text)) return t('sessionEnded');
  if (isBrowserOpenFailure(text)) return t('errBrowserOpen');
  if (UNREACHABLE.test(text)) return t('errServiceUnreachable');
  if (TROUBLE.test(text)) return t('errServiceTrouble');
  if (text === '' || isCode(text)) return t('errUnexpected');
  return text;
}

/**
 * What the secure storage said, without the store's step prefix ("keychain_write: …").
 * @param {unknown} err a SecureSessionStoreError, or the native failure text
 */
export function storageReason(err) {
  const cause = err && typeof err === 'object' && 'cause' in err ? /** @type {any} */ (err).cause : err;
  const text = String(cause ?? '').trim();
  const reason = text.replace(/^keychain_(open|read|write|delete): /, '');
  return reason || t('errUnexpected');
}

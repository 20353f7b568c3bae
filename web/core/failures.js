// What the page tells the user about a failure. Native commands and the service answer short
// machine words, the HTTP client's one-line descriptions, "http_<status>: <word>" refusals or (a
// few) Korean sentences; the browser's own requests fail with its network texts. The user reads
// one sentence in the page's language; what support needs (status code, host, the word the
// service gave) goes to a detail line beside it, always as text and never longer than
// DETAIL_MAX characters. A text the page does not know is never shown alone: it is the detail
// of the general sentence. Also the two questions the session asks of a failure: did the
// service reject the session, and what did the secure storage say.

import { h } from './dom.js';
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

/** The failure text of a channel that closed or could not be opened. */
export const LOST = 'channel_lost';

/** The longest detail shown, in characters; a longer one is cut with an ellipsis. */
export const DETAIL_MAX = 240;
/** How much of a failure text is looked at: enough for every form the page knows. */
const SCAN_MAX = 8192;

/** The HTTP client's descriptions of a request that got no usable answer: what and the URL. */
const CLIENT_SEND = /^error (sending request|following redirect) for url \((.*)\)/;
/** The HTTP client's status line of a strict command. */
const CLIENT_STATUS = /^HTTP status (?:client|server) error \((\d{3})([^)]*)\) for url \((.*)\)/;
/** A refusal a command names by its status: "http_429", "http_500: word". */
const STATUS_WORD = /^http_(\d{3})\b(?::\s*(.*))?$/s;

/**
 * Network failures by what they say, in the words of the HTTP client, WebKit/libsoup,
 * Chromium and Node: the first that matches decides.
 * @type {Array<[RegExp, string, string]>} pattern, text key, detail
 */
const NETWORK = [
  [/timed? ?out|timeout|ETIMEDOUT|ERR_TIMED_OUT/i, 'errTimedOut', 'timeout'],
  [/ENOTFOUND|EAI_AGAIN|ERR_NAME_NOT_RESOLVED|could not resolve|error resolving|name or service not known|hostname could not be found/i, 'errHostNotFound', 'dns'],
  [/\b(TLS|SSL|certificate)\b|ERR_CERT_|ERR_SSL_/i, 'errSecureConnection', 'tls'],
  [/ECONNREFUSED|connection refused|ERR_CONNECTION_REFUSED|could not connect/i, 'errServiceUnreachable', 'connection refused'],
  [/^(TypeError: )?(Failed to fetch|Load failed|NetworkError|fetch failed)|ERR_INTERNET_DISCONNECTED|ERR_CONNECTION_/i, 'errServiceUnreachable', 'network'],
];

/** Whole native texts and words the page knows, by their text key. */
const KNOWN = new Map([
  ['로그인 시간이 초과됐습니다.', 'errSignInTimedOut'],
  ['인증 코드를 받지 못했습니다.', 'errSignInIncomplete'],
  ['인증 정보를 받지 못했습니다.', 'errSignInIncomplete'],
  ['로그인 실패', 'errSignInFailed'],
  ['loopback 주소 실패', 'errSignInListener'],
  ['loopback listener could not start', 'errSignInListener'],
  ['워크스페이스 생성 실패', 'errCreateWs'],
  [LOST, 'errServiceUnreachable'],
  ['network', 'errServiceUnreachable'],
  ['no_session', 'sessionEnded'],
  ['department_not_found', 'chatErrDeptGone'],
  ['forbidden', 'chatErrForbidden'],
  ['not_a_member', 'chatErrForbidden'],
  ['already_recording', 'recErrAlready'],
  ['error decoding response body', 'errServiceTrouble'],
  ['request_failed', 'errServiceTrouble'],
  ['worker-token 발급 실패', 'errServiceTrouble'],
  ['write', 'errFileWrite'],
  ['write_join', 'errFileWrite'],
  ['bad_path', 'errFileWrite'],
  ['external_url_invalid', 'linkRefusedInvalid'],
  ['external_url_https_required', 'linkRefusedHttps'],
  ['external_url_credentials_forbidden', 'linkRefusedCredentials'],
  ['external_url_host_missing', 'linkRefusedInvalid'],
  ['external_url_host_forbidden', 'linkRefusedHost'],
]);

/** Native sentences known by how they begin (the rest names a cause or a value), by text key. */
const KNOWN_PREFIXES = [
  ['[rec] 입력 장치 없음', 'recErrMic'],
  ['[rec] ', 'recErrStart'],
  ['MAC_UPDATE_NEEDS_REINSTALL', 'updateReinstallGuideLinux'],
  ['UPDATES_FROM_PACKAGE_MANAGER', 'updatePackageManaged'],
  ['sha256 불일치', 'errUpdateRejected'],
  ['서명', 'errUpdateRejected'],
  ['다운로드 크기가 비정상적으로 작습니다', 'errUpdateRejected'],
  ['keychain_', 'errSecureStore'],
  ['internal error', 'errUnexpected'],
];

/** The sentence for a status the service answered with. @param {number} status */
function statusKey(status) {
  if (status === 401) return 'sessionEnded';
  if (status === 403) return 'chatErrForbidden';
  if (status === 404 || status === 410) return 'errNotFound';
  if (status === 413) return 'errTooLarge';
  if (status === 429) return 'errTooManyRequests';
  if (status >= 500) return 'errServiceTrouble';
  return 'errRequestRefused';
}

/** A machine word or code (no blank, ASCII only), as opposed to a sentence. @param {string} text */
function isCode(text) {
  return /^[\x21-\x7e]+$/.test(text);
}

/** "host[:port]" of a URL, or '' when it has none. @param {string} url */
function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

/**
 * A detail fit to show: no control characters, blanks folded, every URL reduced to its scheme
 * and host (a query may carry a token), at most DETAIL_MAX characters (whole code points).
 * @param {string} text
 */
export function detailText(text) {
  const clean = String(text)
    .replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, ' ')
    .replace(/\b((?:https?|wss?):\/\/)(?:[^\s/?#()@]*@)?([^\s/?#()]+)[^\s()]*/gi, '$1$2')
    .replace(/\s+/g, ' ')
    .trim();
  const points = Array.from(clean);
  return points.length > DETAIL_MAX ? `${points.slice(0, DETAIL_MAX - 1).join('')}…` : clean;
}

/** The text of a failure however it came: a command's text, an Error, anything else. @param {unknown} failure */
function failureTextOf(failure) {
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && typeof (/** @type {any} */ (failure).message) === 'string') return /** @type {any} */ (failure).message;
  return String(failure ?? '');
}

/**
 * @typedef {{ key: string, detail: string, unknown?: boolean }} FailureKind the text key of the
 *   sentence, the detail (unshortened; describeFailure shortens it), and whether the text is a
 *   sentence of no form the page knows
 */

/** @param {string} text @returns {FailureKind} */
function classify(text) {
  const known = KNOWN.get(text);
  if (known) return { key: known, detail: isCode(text) ? text : '' };
  const status = STATUS_WORD.exec(text);
  if (status) {
    const word = (status[2] ?? '').trim();
    return { key: statusKey(Number(status[1])), detail: `HTTP ${status[1]}${word ? ` · ${word}` : ''}` };
  }
  const line = CLIENT_STATUS.exec(text);
  if (line) {
    const host = hostOf(line[3]);
    return { key: statusKey(Number(line[1])), detail: `HTTP ${line[1]}${line[2]}${host ? ` · ${host}` : ''}` };
  }
  if (isBrowserOpenFailure(text)) return { key: 'errBrowserOpen', detail: text.replace(/^browser_open_failed:?\s*/, '') };
  const sent = CLIENT_SEND.exec(text);
  if (sent) {
    const host = hostOf(sent[2]);
    const what = sent[1] === 'following redirect' ? 'redirect' : 'no answer';
    return { key: 'errServiceUnreachable', detail: host ? `${what} · ${host}` : what };
  }
  for (const [pattern, key, word] of NETWORK) {
    if (pattern.test(text)) return { key, detail: isCode(text) ? text : `${word} · ${text}` };
  }
  for (const [prefix, key] of KNOWN_PREFIXES) {
    if (text.startsWith(prefix)) return { key, detail: text };
  }
  return { key: 'errUnexpected', detail: text, unknown: text !== '' && !isCode(text) };
}

/**
 * What to tell the user about a failure: the sentence in the page's language, the detail for
 * support ('' when there is none worth showing), and whether the text was a sentence of no form
 * the page knows (`unknown`: a caller whose peer writes to the user may show it as it is).
 * @param {unknown} failure a command's failure text, an Error, or anything thrown
 * @returns {{ key: string, sentence: string, detail: string, unknown: boolean }}
 */
export function describeFailure(failure) {
  // A failure that went through String() of an Error reads "Error: <text>".
  const text = failureTextOf(failure).slice(0, SCAN_MAX).trim().replace(/^Error: /, '');
  const { key, detail, unknown = false } = classify(text);
  return { key, sentence: t(key), detail: detailText(detail), unknown };
}

/** The sentences that say the service is unreachable or in trouble, not that the request was wrong. */
/** The sentence shown for a failure text, in the page's language. @param {unknown} failure */
export function failureSentence(failure) {
  return describeFailure(failure).sentence;
}

/**
 * The failure as page content: the sentence (after `lead`, when given) and, when there is a
 * detail, a "Details" disclosure holding it as text.
 * @param {{ sentence: string, detail: string }} described from describeFailure
 * @param {string} [lead] a sentence of the caller's placed before it
 * @returns {Node[]}
 */
export function failureNodes(described, lead = '') {
  const nodes = [h('span', { class: 'failure-sentence', text: lead ? `${lead} (${described.sentence})` : described.sentence })];
  if (described.detail) {
    nodes.push(
      h('details', { class: 'failure-details' }, [
        h('summary', { text: t('failureDetails') }),
        h('code', { class: 'failure-detail', text: described.detail }),
      ]),
    );
  }
  return nodes;
}

/**
 * Shows a failure in a message line: its sentence and details replace what the line held.
 * @param {HTMLElement} el @param {unknown} failure @param {string} [lead]
 */
export function showFailureIn(el, failure, lead = '') {
  el.replaceChildren(...failureNodes(describeFailure(failure), lead));
}

/**
 * What to say about a link open_external did not open: why the link rule refused it (the
 * refused address's scheme and host as the detail), or that the browser would not start (the
 * system's words as the detail).
 * @param {unknown} failure @param {string} url
 */
export function linkFailure(failure, url) {
  const described = describeFailure(failure);
  if (described.key.startsWith('linkRefused')) return { ...described, detail: detailText(url) };
  return { key: 'linkOpenFailed', sentence: t('linkOpenFailed'), detail: detailText(failureTextOf(failure)) };
}

/**
 * What the secure storage said, without the store's step prefix ("keychain_write: …").
 * @param {unknown} err a SecureSessionStoreError, or the native failure text
 */
export function storageReason(err) {
  const cause = err && typeof err === 'object' && 'cause' in err ? /** @type {any} */ (err).cause : err;
  const text = String(cause ?? '').trim();
  const reason = detailText(text.replace(/^keychain_(open|read|write|delete): /, ''));
  return reason || t('errUnexpected');
}

/**
 * The failure text of a relayed answer ({status, body}) that did not succeed: "http_<status>:
 * <the body's error word>", or the channel-lost word when nothing was answered (status 0).
 * @param {{ status: number, body?: any }} r
 */
export function relayedFailure(r) {
  if (!r || !r.status) return LOST;
  const word = r.body && typeof r.body.error === 'string' ? r.body.error : '';
  return `http_${r.status}${word ? `: ${word}` : ''}`;
}

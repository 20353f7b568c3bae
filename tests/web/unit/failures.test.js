import { bridge, flush } from './env.js';
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setLang } from '../../../web/core/i18n.js';
import { TEXT_FILES } from '../../../web/core/texts.js';
import { DETAIL_MAX, describeFailure, linkFailure, relayedFailure, showFailureIn, storageReason } from '../../../web/core/failures.js';
import { openExternal } from '../../../web/core/handoff.js';
import { showFailureToast } from '../../../web/core/toast.js';

const [ko, en] = TEXT_FILES;

beforeEach(() => {
  bridge.reset();
  document.body.innerHTML = '<div id="app"></div>';
});

// Each kind of failure text the page receives: from the native commands (the HTTP client's
// lines, "http_<status>" refusals, Korean sentences, machine words), from the browser's own
// requests, and texts nobody foresaw. [failure, text key, detail]
const CASES = [
  ['HTTP status server error (500 Internal Server Error) for url (https://svc.example/api/org/departments?ws=w1)', 'errServiceTrouble', 'HTTP 500 Internal Server Error · svc.example'],
  ['HTTP status server error (503 <unknown status code>) for url (http://127.0.0.1:8787/api/me)', 'errServiceTrouble', 'HTTP 503 <unknown status code> · 127.0.0.1:8787'],
  ['HTTP status client error (404 Not Found) for url (https://svc.example/api/org/departments/d1)', 'errNotFound', 'HTTP 404 Not Found · svc.example'],
  ['HTTP status client error (429 Too Many Requests) for url (https://svc.example/api/me)', 'errTooManyRequests', 'HTTP 429 Too Many Requests · svc.example'],
  ['HTTP status client error (401 Unauthorized) for url (https://svc.example:8443/api/me)', 'sessionEnded', 'HTTP 401 Unauthorized · svc.example:8443'],
  ['HTTP status client error (409 Conflict) for url (not a url)', 'errRequestRefused', 'HTTP 409 Conflict'],
  ['error sending request for url (https://svc.example/api/auth/password/login)', 'errServiceUnreachable', 'no answer · svc.example'],
  ['error following redirect for url (https://svc.example/api/me)', 'errServiceUnreachable', 'redirect · svc.example'],
  ['error decoding response body', 'errServiceTrouble', ''],
  ['builder error', 'errUnexpected', 'builder error'],
  ['http_401: unauthorized', 'sessionEnded', 'HTTP 401 · unauthorized'],
  ['http_429: rate_limited', 'errTooManyRequests', 'HTTP 429 · rate_limited'],
  ['http_503', 'errServiceTrouble', 'HTTP 503'],
  ['http_404', 'errNotFound', 'HTTP 404'],
  ['internal error: std::bad_alloc', 'errUnexpected', 'internal error: std::bad_alloc'],
  ['로그인 시간이 초과됐습니다.', 'errSignInTimedOut', ''],
  ['인증 정보를 받지 못했습니다.', 'errSignInIncomplete', ''],
  ['loopback 주소 실패', 'errSignInListener', ''],
  ['worker-token 발급 실패', 'errServiceTrouble', ''],
  ['[rec] 입력 장치 없음', 'recErrMic', '[rec] 입력 장치 없음'],
  ['sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.', 'errUpdateRejected', 'sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.'],
  ['keychain_write: The name org.freedesktop.secrets was not provided', 'errSecureStore', 'keychain_write: The name org.freedesktop.secrets was not provided'],
  ['channel_lost', 'errServiceUnreachable', 'channel_lost'],
  ['request_failed', 'errServiceTrouble', 'request_failed'],
  ['write', 'errFileWrite', 'write'],
  ['external_url_https_required', 'linkRefusedHttps', 'external_url_https_required'],
  ['external_url_host_forbidden', 'linkRefusedHost', 'external_url_host_forbidden'],
  [new Error('external_url_host_forbidden').toString(), 'linkRefusedHost', 'external_url_host_forbidden'],
  [new TypeError('Failed to fetch'), 'errServiceUnreachable', 'network · Failed to fetch'],
  [new TypeError('Load failed'), 'errServiceUnreachable', 'network · Load failed'],
  ['Could not connect: Connection refused', 'errServiceUnreachable', 'connection refused · Could not connect: Connection refused'],
  ['connect ECONNREFUSED 127.0.0.1:9', 'errServiceUnreachable', 'connection refused · connect ECONNREFUSED 127.0.0.1:9'],
  ['Error resolving “svc.example”: Name or service not known', 'errHostNotFound', 'dns · Error resolving “svc.example”: Name or service not known'],
  ['net::ERR_NAME_NOT_RESOLVED', 'errHostNotFound', 'net::ERR_NAME_NOT_RESOLVED'],
  ['Unacceptable TLS certificate', 'errSecureConnection', 'tls · Unacceptable TLS certificate'],
  ['The operation timed out.', 'errTimedOut', 'timeout · The operation timed out.'],
  ['weird_code', 'errUnexpected', 'weird_code'],
  ['Something odd happened on the way', 'errUnexpected', 'Something odd happened on the way'],
  ['', 'errUnexpected', ''],
  [null, 'errUnexpected', ''],
];

describe('failure mapping', () => {
  for (const lang of ['en', 'ko']) {
    for (const [failure, key, detail] of CASES) {
      test(`${lang}: ${String(failure)} → ${key}`, () => {
        setLang(lang);
        const d = describeFailure(failure);
        assert.equal(d.key, key);
        assert.equal(d.sentence, (lang === 'en' ? en : ko)[key]);
        assert.notEqual(d.sentence, String(failure ?? ''), 'never the raw text alone');
        assert.equal(d.detail, detail);
      });
    }
  }

  test('the sentences are the language of the page', () => {
    const failure = 'HTTP status server error (500 Internal Server Error) for url (https://svc.example/api/me)';
    setLang('ko');
    assert.equal(describeFailure(failure).sentence, '서비스에 일시적인 문제가 있어요. 잠시 후 다시 시도해 주세요.');
    setLang('en');
    assert.equal(describeFailure(failure).sentence, 'The service is having trouble right now. Please try again in a moment.');
  });

  test('every sentence the mapping can give exists in all nine languages', () => {
    const keys = new Set(CASES.map(([, key]) => key));
    for (const key of ['linkRefusedInvalid', 'linkRefusedCredentials', 'linkOpenFailed', 'errTooLarge', 'errTooManyAttempts', 'errSignInUnreachable', 'failureDetails', 'attachEmpty', 'attachUnreadable']) keys.add(key);
    for (const file of TEXT_FILES) {
      for (const key of keys) assert.ok(typeof file[key] === 'string' && file[key] !== '', key);
    }
  });
});

describe('bad failure texts', () => {
  beforeEach(() => setLang('en'));

  test('a 100 KB text gives the general sentence and a detail of at most DETAIL_MAX characters', () => {
    const d = describeFailure('x'.repeat(100 * 1024));
    assert.equal(d.key, 'errUnexpected');
    assert.equal(Array.from(d.detail).length, DETAIL_MAX);
    assert.ok(d.detail.endsWith('…'));
  });

  test('a known line followed by 100 KB is still known', () => {
    const d = describeFailure(`http_502: ${'y'.repeat(100 * 1024)}`);
    assert.equal(d.key, 'errServiceTrouble');
    assert.ok(Array.from(d.detail).length <= DETAIL_MAX);
    assert.ok(d.detail.startsWith('HTTP 502 · yyy'));
  });

  test('the cut never splits a character', () => {
    const d = describeFailure('🙂'.repeat(DETAIL_MAX * 2));
    assert.equal(d.detail, `${'🙂'.repeat(DETAIL_MAX - 1)}…`);
  });

  test('control characters and line breaks are folded, and URLs lose their path and query', () => {
    const d = describeFailure('first line\nsecond\u0000line\tat https://svc.example/api/x?token=SECRET#f and wss://w.example:8788/ws/v2?token=T2');
    assert.equal(d.detail, 'first line second line at https://svc.example and wss://w.example:8788');
  });

  test('markup in a failure is shown as text, never inserted', () => {
    const el = document.createElement('p');
    document.body.append(el);
    const text = '<img src=x onerror="globalThis.injected=1"><b>bold</b>';
    showFailureIn(el, text);
    assert.equal(el.querySelector('img, b'), null);
    assert.equal(el.querySelector('.failure-detail').textContent, text);
    assert.equal(el.querySelector('summary').textContent, 'Details');
    assert.equal(globalThis.injected, undefined);
  });

  test('the toast shows a failure with its detail as text', () => {
    showFailureToast(describeFailure('<script>1</script> odd'));
    const toast = document.querySelector('.dept-toast');
    assert.equal(toast.querySelector('script'), null);
    assert.equal(toast.querySelector('.toast-text').textContent, 'Something unexpected went wrong. Please try again in a moment.');
    assert.equal(toast.querySelector('.toast-detail').textContent, '<script>1</script> odd');
  });

  test('what the secure storage said is shortened too', () => {
    assert.equal(Array.from(storageReason(`keychain_read: ${'z'.repeat(5000)}`)).length, DETAIL_MAX);
  });
});

describe('relayed answers and refused links', () => {
  beforeEach(() => setLang('en'));

  const relayed = [
    [{ status: 0, body: {} }, 'errServiceUnreachable', 'channel_lost'],
    [{ status: 409, body: { error: 'already_requested' } }, 'errRequestRefused', 'HTTP 409 · already_requested'],
    [{ status: 502, body: {} }, 'errServiceTrouble', 'HTTP 502'],
    [{ status: 403, body: { error: 42 } }, 'chatErrForbidden', 'HTTP 403'],
  ];
  for (const [answer, key, detail] of relayed) {
    test(`a relayed ${answer.status} → ${key}`, () => {
      const d = describeFailure(relayedFailure(answer));
      assert.deepEqual([d.key, d.detail], [key, detail]);
    });
  }

  const links = [
    ['external_url_https_required', 'http://127.0.0.1:8787/en/login?email=a%40b.c', 'linkRefusedHttps', 'http://127.0.0.1:8787'],
    ['external_url_host_forbidden', 'https://evil.example/path?x=1', 'linkRefusedHost', 'https://evil.example'],
    ['external_url_credentials_forbidden', 'https://user:pw@svc.example/', 'linkRefusedCredentials', 'https://svc.example'],
    ['Failed to execute child process “xdg-open” (No such file or directory)', 'https://svc.example/', 'linkOpenFailed', 'Failed to execute child process “xdg-open” (No such file or directory)'],
  ];
  for (const [failure, url, key, detail] of links) {
    test(`a link refused with "${failure}" says why`, async () => {
      bridge.answers.open_external = () => {
        throw failure;
      };
      await openExternal(url);
      await flush();
      const toast = document.querySelector('.dept-toast');
      assert.equal(toast.querySelector('.toast-text').textContent, en[key]);
      assert.equal(toast.querySelector('.toast-detail').textContent, detail);
      assert.deepEqual([linkFailure(failure, url).key], [key]);
    });
  }

  test('an opened link shows nothing', async () => {
    bridge.answers.open_external = null;
    await openExternal('https://svc.example/');
    await flush();
    assert.equal(document.querySelector('.dept-toast'), null);
  });
});

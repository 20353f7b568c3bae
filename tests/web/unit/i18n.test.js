import './env.js';
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { TEXTS, TEXT_FILES } from '../../../web/core/texts.js';
import {
  LANGS,
  detectLang,
  t,
  setLang,
  getLang,
  applyLang,
  chooseLang,
  applyWorkspaceLang,
  onRerender,
} from '../../../web/core/i18n.js';
import { titles } from './env.js';

describe('language detection', () => {
  const cases = [
    ['en-US', 'en'],
    ['zh_Hant_HK', 'zh-tw'],
    ['zh-SG', 'zh-cn'],
    ['pt-BR', 'ko'],
    ['zh-HK', 'zh-tw'],
    ['zh-MO', 'zh-tw'],
    ['zh-Hant', 'zh-tw'],
    ['zh_TW', 'zh-tw'],
    ['zh', 'zh-cn'],
    ['zh-CN', 'zh-cn'],
    ['zh-Hans', 'zh-cn'],
    ['zh-hantx', 'zh-cn'],
    ['ms-MY', 'ms'],
    ['id-ID', 'id'],
    ['in', 'ko'],
    ['  JA_jp ', 'ja'],
    ['', 'ko'],
    [undefined, 'ko'],
    ['ZH-TW', 'zh-tw'],
  ];
  for (const [input, want] of cases) {
    test(`${JSON.stringify(input)} → ${want}`, () => assert.equal(detectLang(input), want));
  }
});

describe('text lookup', () => {
  beforeEach(() => setLang('ko'));

  test('takes the current language and replaces each named placeholder', () => {
    setLang('en');
    assert.equal(t('askAnything', { name: 'Acme' }), 'Ask the Acme agent anything.');
    setLang('ja');
    assert.equal(t('updateAvailRow', { v: '1.2.3' }), '→ v1.2.3 にアップデート · 再起動');
  });

  test('ignores parameters the text lacks and does not re-read inserted values', () => {
    setLang('en');
    assert.equal(t('appVersion', { p: 'linux', v: '0.1.73', extra: 'x' }), 'chatapp-linux v0.1.73');
    assert.equal(t('askAnything', { name: '{name}' }), 'Ask the {name} agent anything.');
  });

  test('falls back to Korean for a language without the text', () => {
    setLang('xx');
    assert.equal(getLang(), 'ko');
    setLang('en');
    assert.equal(t('noSuchKey'), 'noSuchKey');
  });

  test('a value that could reorder the sentence is isolated; any other is inserted as it is', () => {
    setLang('en');
    const cases = [
      ['Kim', 'Ask the Kim agent anything.'],
      ['김현', 'Ask the 김현 agent anything.'],
      ['evil\u202egnp.exe', 'Ask the \u2068evil\u202egnp.exe\u2069 agent anything.'],
      ['a\u2066b', 'Ask the \u2068a\u2066b\u2069 agent anything.'],
      ['\u05e9\u05dc\u05d5\u05dd', 'Ask the \u2068\u05e9\u05dc\u05d5\u05dd\u2069 agent anything.'],
      ['\u0645\u0631\u062d\u0628\u0627', 'Ask the \u2068\u0645\u0631\u062d\u0628\u0627\u2069 agent anything.'],
    ];
    for (const [name, want] of cases) assert.equal(t('askAnything', { name }), want, JSON.stringify(name));
  });

  test('a value containing $ patterns is inserted literally', () => {
    setLang('en');
    assert.equal(t('askAnything', { name: "$& $' $$" }), "Ask the $& $' $$ agent anything.");
  });

  test('applying a language marks the document, stores it and sets the title', () => {
    titles.length = 0;
    applyLang('vi');
    assert.equal(getLang(), 'vi');
    assert.equal(document.documentElement.getAttribute('lang'), 'vi');
    assert.equal(localStorage.getItem('fz_lang'), 'vi');
    assert.deepEqual(titles, ['TESSEL']);
  });

  test('choosing the current language again re-renders nothing', () => {
    applyLang('en');
    let n = 0;
    const off = onRerender(() => n++);
    document.body.insertAdjacentHTML('beforeend', '<span id="probe" data-i18n="newChat">x</span>');
    chooseLang('en');
    assert.equal(n, 0);
    assert.equal(document.getElementById('probe').textContent, 'x');
    chooseLang('ja');
    assert.equal(n, 1);
    assert.equal(document.getElementById('probe').textContent, '新しい会話');
    off();
    document.getElementById('probe').remove();
  });

  test("a workspace's locale overrides the language; none leaves it", () => {
    applyLang('ko');
    let n = 0;
    const off = onRerender(() => n++);
    applyWorkspaceLang({ locale: null }, true);
    assert.equal(getLang(), 'ko');
    applyWorkspaceLang(undefined, true);
    assert.equal(getLang(), 'ko');
    applyWorkspaceLang({ locale: 'en-US' }, false);
    assert.equal(getLang(), 'en');
    assert.equal(n, 0);
    applyWorkspaceLang({ locale: 'th-TH' }, true);
    assert.equal(getLang(), 'th');
    assert.equal(n, 1);
    off();
  });
});

describe('main text table', () => {
  const placeholders = (s) => [...s.matchAll(/\{([a-z]+)\}/g)].map((m) => m[1]).sort();

  test('every key has a non-empty text in each of the nine languages', () => {
    const bad = [];
    for (const [key, row] of Object.entries(TEXTS)) {
      if (!Array.isArray(row) || row.length !== LANGS.length) bad.push(`${key}: ${row && row.length} languages`);
      else row.forEach((s, i) => (typeof s !== 'string' || s.trim() === '') && bad.push(`${key}/${LANGS[i]}`));
    }
    assert.deepEqual(bad, []);
  });

  test('no language file holds a key the Korean file lacks', () => {
    const bad = [];
    TEXT_FILES.forEach((file, i) => {
      for (const key of Object.keys(file)) if (!(key in TEXTS)) bad.push(`${LANGS[i]}: ${key}`);
    });
    assert.deepEqual(bad, []);
  });

  test('every language of a key uses the same placeholders', () => {
    const bad = [];
    for (const [key, row] of Object.entries(TEXTS)) {
      const want = placeholders(row[0]);
      row.forEach((s, i) => {
        if (JSON.stringify(placeholders(s)) !== JSON.stringify(want)) bad.push(`${key}/${LANGS[i]}`);
      });
    }
    assert.deepEqual(bad, []);
  });

  test('no text repeats a placeholder', () => {
    const bad = [];
    for (const [key, row] of Object.entries(TEXTS)) {
      row.forEach((s, i) => {
        const p = placeholders(s);
        if (new Set(p).size !== p.length) bad.push(`${key}/${LANGS[i]}`);
      });
    }
    assert.deepEqual(bad, []);
  });

  test('the texts the page shows at sign-in read as the product states them', () => {
    const rows = {
      loginGoogle: ['Google 로 계속하기', 'Continue with Google'],
      errNoAccount: ['가입되지 않은 이메일입니다. 아래에서 회원가입해 주세요.', "That email isn't registered. Create an account below."],
      errConnectFailed: ['연결에 실패했습니다. 다시 로그인해 주세요.', 'Connection failed. Please sign in again.'],
      chat_title: ['TESSEL', 'TESSEL'],
    };
    for (const [key, [ko, en]] of Object.entries(rows)) {
      assert.equal(TEXTS[key][0], ko, key);
      assert.equal(TEXTS[key][1], en, key);
    }
    assert.deepEqual(new Set(TEXTS.chat_title), new Set(['TESSEL']));
  });

  test('every connector text the code names is in all nine files, with the placeholders its call fills', () => {
    const dir = new URL('../../../web/org/connectors/', import.meta.url);
    const sources = ['dialog.js', 'palette.js', 'logic.js', 'texts.js', 'index.js']
      .map((f) => readFileSync(new URL(f, dir), 'utf8')).join('\n');
    const missing = [];
    const named = new Set([...sources.matchAll(/'(conn[A-Z]\w*)'/g)].map((m) => m[1]));
    // The two prefixes of the catalog translation rows are not keys.
    named.delete('connFieldLabel');
    named.delete('connFieldPh');
    assert.ok(named.size > 40, 'the scan finds the connector keys');
    for (const key of named) {
      if (!TEXTS[key]) missing.push(`${key}: not in the table`);
      else TEXTS[key].forEach((text, i) => (typeof text !== 'string' || !text.trim()) && missing.push(`${key}/${LANGS[i]}`));
    }
    assert.deepEqual(missing, []);
    // ct('key', { a: …, b: … }) and { key: 'key', params: { … } }: the names passed are the text's placeholders.
    const calls = [
      ...sources.matchAll(/ct\('(conn\w+)'(?:, \{([^}]*)\})?\)/g),
      ...sources.matchAll(/key: '(conn\w+)'(?:, params: \{([^}]*)\})?/g),
    ];
    const wrong = [];
    for (const [, key, args] of calls) {
      const passed = [...(args ?? '').matchAll(/(?:^|[{,])\s*(\w+):/g)].map((m) => m[1]).sort();
      TEXTS[key]?.forEach((text, i) => {
        if (JSON.stringify(placeholders(text)) !== JSON.stringify(passed)) wrong.push(`${key}/${LANGS[i]}: ${passed}`);
      });
    }
    assert.deepEqual(wrong, []);
  });

  test('each Korean catalog label and placeholder has one translation row', () => {
    const seen = new Map();
    const twice = [];
    for (const [key, row] of Object.entries(TEXTS)) {
      if (!/^connField(Label|Ph)/.test(key)) continue;
      const family = `${key.startsWith('connFieldPh') ? 'ph' : 'label'}:${row[0]}`;
      if (seen.has(family)) twice.push(`${seen.get(family)} / ${key}`);
      seen.set(family, key);
    }
    assert.ok(seen.size > 40);
    assert.deepEqual(twice, []);
  });

  test('the errors, titles and parameterised texts read as stated in all nine languages', () => {
    const stated = JSON.parse(readFileSync(new URL('./stated-texts.json', import.meta.url), 'utf8'));
    const wrong = [];
    for (const [key, byLang] of Object.entries(stated)) {
      assert.deepEqual(Object.keys(byLang), LANGS, key);
      LANGS.forEach((lang, i) => {
        if (TEXTS[key]?.[i] !== byLang[lang]) wrong.push(`${key}/${lang}: ${TEXTS[key]?.[i]}`);
      });
    }
    assert.deepEqual(wrong, []);
  });
});

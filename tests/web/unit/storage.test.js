import './env.js';
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  CACHE_MAX_AGE_MS,
  CACHE_MAX_CHARS,
  cacheClear,
  cacheKey,
  cacheRead,
  cacheWrite,
  cacheWriteSoon,
} from '../../../web/core/cache.js';
import { displayWorkspaceName } from '../../../web/core/session.js';
import { readCollapsedSections } from '../../../web/core/storage.js';

const NOW = 1_800_000_000_000;

describe('local response cache', () => {
  beforeEach(() => localStorage.clear());

  test('a written entry reads back in its envelope', () => {
    assert.equal(cacheWrite('ws_acme', 'convos', [{ id: 'c1', title: 'Hi' }], NOW), true);
    assert.equal(cacheKey('ws_acme', 'convos'), 'fz_swr_1:ws_acme:convos');
    const env = JSON.parse(localStorage.getItem('fz_swr_1:ws_acme:convos'));
    assert.deepEqual(env, { v: 1, at: NOW, data: [{ id: 'c1', title: 'Hi' }] });
    assert.deepEqual(cacheRead('ws_acme', 'convos', NOW + 1000), [{ id: 'c1', title: 'Hi' }]);
  });

  test('an entry older than seven days is removed at its first read', () => {
    cacheWrite('acct', 'workspaces', ['old'], NOW);
    assert.deepEqual(cacheRead('acct', 'workspaces', NOW + CACHE_MAX_AGE_MS), ['old']);
    assert.equal(cacheRead('acct', 'workspaces', NOW + CACHE_MAX_AGE_MS + 1), undefined);
    assert.equal(localStorage.getItem('fz_swr_1:acct:workspaces'), null);
  });

  test('a write over the size bound is skipped and leaves the older entry', () => {
    cacheWrite('ws', 'hist:c1', 'small', NOW);
    const overhead = JSON.stringify({ v: 1, at: NOW, data: '' }).length;
    assert.equal(cacheWrite('ws', 'hist:c1', 'x'.repeat(CACHE_MAX_CHARS - overhead + 1), NOW), false);
    assert.equal(cacheRead('ws', 'hist:c1', NOW), 'small');
    assert.equal(cacheWrite('ws', 'hist:c1', 'x'.repeat(CACHE_MAX_CHARS - overhead), NOW), true);
    assert.equal(cacheRead('ws', 'hist:c1', NOW).length, CACHE_MAX_CHARS - overhead);
  });

  test('entries that are not a current envelope yield nothing', () => {
    const bad = {
      'fz_swr_1:ws:a': 'not json',
      'fz_swr_1:ws:b': JSON.stringify({ v: 2, at: NOW, data: 1 }),
      'fz_swr_1:ws:c': JSON.stringify({ v: 1, at: String(NOW), data: 1 }),
      'fz_swr_1:ws:d': 'null',
    };
    for (const [k, v] of Object.entries(bad)) localStorage.setItem(k, v);
    for (const name of ['a', 'b', 'c', 'd']) assert.equal(cacheRead('ws', name, NOW), undefined, name);
  });

  test('an entry written when idle is what a read sees before then, and is written then', async () => {
    cacheWriteSoon('ws', 'hist:c1', ['first'], NOW);
    cacheWriteSoon('ws', 'hist:c1', ['second'], NOW);
    assert.equal(localStorage.getItem('fz_swr_1:ws:hist:c1'), null, 'not written at once');
    assert.deepEqual(cacheRead('ws', 'hist:c1', NOW), ['second']);
    // A write made now wins over one still waiting; clearing drops what waits.
    cacheWriteSoon('ws', 'hist:c2', ['late'], NOW);
    cacheWrite('ws', 'hist:c2', ['now'], NOW);
    assert.deepEqual(cacheRead('ws', 'hist:c2', NOW), ['now']);
    cacheWriteSoon('ws', 'hist:c3', ['gone'], NOW);
    cacheClear();
    cacheWriteSoon('ws', 'hist:c4', ['idle'], NOW);
    for (let i = 0; i < 200 && localStorage.getItem('fz_swr_1:ws:hist:c4') === null; i++) await new Promise((r) => setTimeout(r, 25));
    assert.deepEqual(JSON.parse(localStorage.getItem('fz_swr_1:ws:hist:c4')).data, ['idle']);
    assert.equal(localStorage.getItem('fz_swr_1:ws:hist:c3'), null, 'dropped by the clear');
  });

  test('an empty scope neither reads nor writes', () => {
    assert.equal(cacheWrite('', 'convos', [1], NOW), false);
    assert.equal(localStorage.length, 0);
    localStorage.setItem('fz_swr_1::convos', JSON.stringify({ v: 1, at: NOW, data: [1] }));
    assert.equal(cacheRead('', 'convos', NOW), undefined);
  });

  test('clearing removes every fz_swr_ key and nothing else', () => {
    cacheWrite('acct', 'workspaces', [], NOW);
    cacheWrite('ws_a', 'convos', [], NOW);
    localStorage.setItem('fz_swr_0:old:entry', '{}');
    localStorage.setItem('fz_lang', 'en');
    localStorage.setItem('fz_org', 'ws_a');
    cacheClear();
    assert.deepEqual(Object.keys(localStorage).sort(), ['fz_lang', 'fz_org']);
  });

  test('a storage that refuses writes and reads is tolerated', () => {
    const real = globalThis.localStorage;
    const refusing = {
      getItem() { throw new Error('denied'); },
      setItem() { throw new Error('quota'); },
      removeItem() { throw new Error('denied'); },
      key() { throw new Error('denied'); },
      get length() { throw new Error('denied'); },
    };
    Object.defineProperty(globalThis, 'localStorage', { value: refusing, configurable: true });
    try {
      assert.equal(cacheWrite('ws', 'x', 1, NOW), false);
      assert.equal(cacheRead('ws', 'x', NOW), undefined);
      cacheClear();
      assert.deepEqual([...readCollapsedSections()], []);
    } finally {
      Object.defineProperty(globalThis, 'localStorage', { value: real, configurable: true });
    }
  });
});

describe('collapsed conversation sections', () => {
  const cases = [
    [null, []],
    ['not json', []],
    ['{"reports":true}', []],
    ['["reports",3,"chats"]', ['reports', 'chats']],
  ];
  for (const [stored, want] of cases) {
    test(`stored ${stored} reads as ${JSON.stringify(want)}`, () => {
      localStorage.clear();
      if (stored !== null) localStorage.setItem('fz_convo_collapsed', stored);
      assert.deepEqual([...readCollapsedSections()], want);
    });
  }
});

describe('display form of workspace names', () => {
  const cases = [
    ['테셀랩의 회사', '테셀랩'],
    ['테셀랩 의 워크스페이스  ', '테셀랩'],
    ['영업의팀', '영업'],
    ['Acme의 조직', 'Acme'],
    ['의 회사', '의 회사'],
    ['  의회사 ', '  의회사 '],
    ['회사', '회사'],
    ['테셀랩 회사', '테셀랩 회사'],
    ['테셀랩의 회사들', '테셀랩의 회사들'],
    ['Globex Trading', 'Globex Trading'],
    ['  Globex  ', '  Globex  '],
  ];
  for (const [name, want] of cases) {
    test(`${JSON.stringify(name)} → ${JSON.stringify(want)}`, () => assert.equal(displayWorkspaceName(name), want));
  }
});

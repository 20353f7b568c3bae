// The quick switcher's matching and ranking: Korean by syllables and initial consonants, folded
// case and accents, bounded work on long queries, and the order of what it finds.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAX_RECENT, MAX_TEXT, NO_MATCH, TIER, foldCodes, foldText, indexEntries, matchTier, pushRecent, rankEntries, readRecent,
} from '../../../web/core/quick-open-logic.js';

const tier = (/** @type {string} */ query, /** @type {string} */ text) => matchTier(foldCodes(query), foldCodes(text));

describe('matching a query against a text', () => {
  const cases = [
    // [query, text, tier, what]
    ['ㄱㅎ', '김현', TIER.START, 'initial consonants of every syllable'],
    ['ㄱㅎ', '김현우', TIER.START, 'initial consonants of the first syllables'],
    ['ㅎㅇ', '김현우', TIER.INSIDE, 'initial consonants inside the name'],
    ['김ㅎ', '김현', TIER.START, 'a syllable then an initial consonant'],
    ['ㄱ현', '김현', TIER.START, 'an initial consonant then a syllable'],
    ['김현', '김현', TIER.START, 'whole syllables'],
    ['현', '김현', TIER.INSIDE, 'a syllable inside'],
    ['김혀', '김현', TIER.START, 'the last syllable still being typed'],
    ['혀우', '김현우', NO_MATCH, 'an unfinished syllable only counts at the end'],
    ['ㄲ', '김현', NO_MATCH, 'a double consonant is not the single one'],
    ['ㄱㅇ', '김현', NO_MATCH, 'other initial consonants'],
    ['ㅇㅅ', '이 소라', NO_MATCH, 'initials do not skip the space between words'],
    ['소라', '이 소라', TIER.WORD, "a word's start"],
    ['MINA', 'Mina Park', TIER.START, 'Latin letters in another case'],
    ['park', 'Mina Park', TIER.WORD, "another word's start"],
    ['ark', 'Mina Park', TIER.INSIDE, 'inside a word'],
    ['park mina', 'Mina Park', TIER.WORDS, 'each word of the query somewhere'],
    ['park lee', 'Mina Park', NO_MATCH, 'one word of the query missing'],
    ['cafe', 'Café Noir', TIER.START, 'an accent in the text'],
    ['CAFÉ', 'cafe', TIER.START, 'an accent in the query'],
    ['tieng viet', 'Tiếng Việt', TIER.START, 'Vietnamese without its marks'],
    ['istanbul', 'İstanbul', TIER.START, 'a dotted capital I'],
    ['ａｂｃ', 'ABC team', TIER.START, 'full-width letters'],
    ['mina  park', 'Mina\tPark', TIER.START, 'white space runs as one space'],
    ['か', 'がっこう', NO_MATCH, 'kana keep their voicing marks'],
    ['営業', '大阪 営業チーム', TIER.WORD, 'CJK after a space'],
    ['', '김현', NO_MATCH, 'empty query'],
    ['   ', '김현', NO_MATCH, 'blank query'],
    ['현우현우', '현우', NO_MATCH, 'a query longer than the text'],
  ];
  for (const [query, text, want, what] of cases) {
    test(`${what}: ${JSON.stringify(query)} in ${JSON.stringify(text)}`, () => assert.equal(tier(String(query), String(text)), want));
  }

  test('the folded form a comparison sees', () => {
    assert.deepEqual(foldText('  Mina \t PARK  '), [...'mina park']);
    assert.deepEqual(foldText('ㄱㅎ').map((c) => c.codePointAt(0)), [0x1100, 0x1112], 'compatibility letters as leading consonants');
    assert.deepEqual(foldText('\u1100\u1175\u11b7'), ['김'], 'decomposed Hangul composed');
    assert.deepEqual(foldText('x'.repeat(500)).length, MAX_TEXT);
    for (const nothing of ['', null, undefined, 7]) assert.deepEqual(foldText(nothing), []);
  });

  test('a 1,000-character query finds nothing and stays bounded work', () => {
    const titles = Array.from({ length: 2000 }, (_, i) => `${'가'.repeat(150)} ${i}`);
    const index = indexEntries(titles.map((t, i) => ({ kind: 'chat', id: String(i), title: t, keys: [t] })));
    assert.deepEqual(rankEntries(index, 'ㄱ'.repeat(1000), []), []);
    assert.deepEqual(rankEntries(index, '가'.repeat(1000), []), []);
    // Longest queries that can still match: the titles' own starts, and one that fails at its end.
    assert.equal(rankEntries(index, 'ㄱ'.repeat(150), []).length, 50);
    assert.deepEqual(rankEntries(index, `${'ㄱ'.repeat(149)}나`, []), []);
  });
});

describe('ranking', () => {
  /** @param {string} kind @param {string} id @param {string} title @param {string[]} [more] */
  const e = (kind, id, title, more = []) => ({ kind, id, title, keys: [title, ...more] });
  const entries = [
    e('chat', 'c1', '주간 김현 보고'),
    e('person', 'u1', '김현우', ['hyun@tessel.test']),
    e('dm', 't1', '김현'),
    e('chat', 'c2', '현장 점검'),
    e('workspace', 'w1', 'Hyun Labs'),
    e('person', 'u2', 'Jun Choi', ['kimhyun@tessel.test']),
  ];
  const index = indexEntries(entries);
  const ids = (/** @type {Array<{id: string}>} */ list) => list.map((x) => x.id);

  test('a start before a word start before a match inside; then the shorter title', () => {
    assert.deepEqual(ids(rankEntries(index, '김현', [])), ['t1', 'u1', 'c1']);
    assert.deepEqual(ids(rankEntries(index, 'ㄱㅎ', [])), ['t1', 'u1', 'c1']);
  });

  test('a recent choice comes first within its tier, never ahead of a better tier', () => {
    const recent = [{ kind: 'person', id: 'u1', title: '김현우' }, { kind: 'chat', id: 'c1', title: '주간 김현 보고' }];
    assert.deepEqual(ids(rankEntries(index, '김현', recent)), ['u1', 't1', 'c1']);
    assert.deepEqual(ids(rankEntries(index, 'hyun', [{ kind: 'person', id: 'u2', title: 'Jun Choi' }])), ['w1', 'u1', 'u2']);
  });

  test('a match in the title goes before one in another text only', () => {
    assert.deepEqual(ids(rankEntries(indexEntries([e('person', 'a', 'Zed', ['hyun@x']), e('person', 'b', 'Hyunjoo Zed')]), 'hyun', [])), ['b', 'a']);
  });

  test('an empty query gives the recent choices that still exist, most recent first', () => {
    const recent = [{ kind: 'chat', id: 'gone', title: 'deleted' }, { kind: 'workspace', id: 'w1', title: 'Hyun Labs' }, { kind: 'dm', id: 't1', title: '김현' }];
    assert.deepEqual(ids(rankEntries(index, '', recent)), ['w1', 't1']);
    assert.deepEqual(ids(rankEntries(index, '  ', [])), []);
  });

  test('an entry standing for an earlier choice (the thread made with a person) takes its place', () => {
    const thread = { ...e('dm', 't9', '김현우'), alias: { kind: 'person', id: 'u1' } };
    const now = indexEntries([e('chat', 'c9', '김현우 면담'), thread]);
    const recent = [{ kind: 'person', id: 'u1', title: '김현우' }, { kind: 'dm', id: 't9', title: '김현우' }];
    assert.deepEqual(ids(rankEntries(now, '', recent)), ['t9']);
    assert.deepEqual(ids(rankEntries(indexEntries([e('dm', 't8', '김현우 팀'), thread]), '김현', recent.slice(0, 1))), ['t9', 't8']);
  });

  test('the same id under two kinds are two entries', () => {
    const two = indexEntries([e('chat', 'x', 'Plan'), e('dm', 'x', 'Plan B')]);
    assert.deepEqual(rankEntries(two, 'plan', [{ kind: 'dm', id: 'x', title: 'Plan B' }]).map((x) => x.kind), ['dm', 'chat']);
  });
});

describe('recent choices', () => {
  test('a choice goes first, once, and the list keeps its bound', () => {
    let list = [];
    for (let i = 0; i < MAX_RECENT + 5; i++) list = pushRecent(list, { kind: 'chat', id: `c${i}`, title: `t${i}` });
    assert.equal(list.length, MAX_RECENT);
    assert.equal(list[0].id, `c${MAX_RECENT + 4}`);
    list = pushRecent(list, { kind: 'chat', id: 'c10', title: 'renamed' });
    assert.deepEqual(list.slice(0, 2).map((r) => [r.id, r.title]), [['c10', 'renamed'], [`c${MAX_RECENT + 4}`, `t${MAX_RECENT + 4}`]]);
    assert.equal(list.filter((r) => r.id === 'c10').length, 1);
  });

  test('what is read back from storage is cleaned', () => {
    const raw = [
      { kind: 'chat', id: 'a', title: 'A' },
      { kind: 'chat', id: 'a', title: 'again' },
      { kind: '', id: 'b', title: 'B' },
      { kind: 'dm', id: 5, title: 'C' },
      null,
      'text',
      { kind: 'dm', id: 'd', title: 'x'.repeat(5000) },
      ...Array.from({ length: 40 }, (_, i) => ({ kind: 'person', id: `p${i}`, title: 'P' })),
    ];
    const got = readRecent(raw);
    assert.deepEqual(got.slice(0, 2).map((r) => r.id), ['a', 'd']);
    assert.ok(got[1].title.length <= 200);
    assert.equal(got.length, MAX_RECENT);
    for (const bad of [null, {}, 'x', 7]) assert.deepEqual(readRecent(bad), []);
  });
});

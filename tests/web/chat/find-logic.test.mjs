// Finding text in drawn messages: what is found (folding, plain-text queries, inline formatting,
// blocks) and that each match names the exact text the reader sees.
import { dom } from '../unit/env.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findMatches, foldQuery, keptIndex, stepIndex } from '../../../web/chat/find-logic.js';
import { renderMarkdown } from '../../../web/chat/markdown.js';

/** A message list drawn from HTML. @param {string} html */
function list(html) {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box;
}

/** The text each match covers, read back through a DOM range. */
function found(box, query) {
  return findMatches(box, query).map((m) => {
    const r = document.createRange();
    r.setStart(m.startNode, m.startOffset);
    r.setEnd(m.endNode, m.endOffset);
    return r.toString();
  });
}

test('what a query finds in drawn messages', () => {
  const cases = [
    ['a word that spans a bold boundary', '<div class="msg"><p>처리 건수는 <strong>48건</strong>이고</p></div>', '건수는 48건이고', ['건수는 48건이고']],
    ['across nested inline formatting', '<p>ab<em>c<code>d</code></em>ef</p>', 'bcde', ['bcde']],
    ['case is folded', '<p>Hello HELLO hello</p>', 'hELLo', ['Hello', 'HELLO', 'hello']],
    ['regular-expression characters are plain text', '<p>SUM(amount) a.b a*b [x] ^$ \\d</p>', 'sum(amount)', ['SUM(amount)']],
    ['a dot finds only a dot', '<p>a.b axb</p>', 'a.b', ['a.b']],
    ['brackets and a backslash', '<p>[x] \\d x</p>', '[x] \\d', ['[x] \\d']],
    ['a combining mark meets its composed form', '<p>Cafe\u0301 and café</p>', 'café', ['Cafe\u0301', 'café']],
    ['a composed query meets the decomposed text', '<p>re\u0301sume\u0301</p>', 'r\u00e9sum\u00e9', ['re\u0301sume\u0301']],
    ['a base letter does not match inside a letter with its mark', '<p>Cafe\u0301</p>', 'cafe', []],
    ['decomposed Hangul meets its syllables', '<p>\u1112\u1161\u11ab\u1100\u1173\u11af 자료</p>', '한글', ['\u1112\u1161\u11ab\u1100\u1173\u11af']],
    ['full-width letters meet their plain form', '<p>ＴＥＳＳＥＬ</p>', 'tessel', ['ＴＥＳＳＥＬ']],
    ['an emoji', '<p>좋아요 👍 확인 👍🏽</p>', '👍', ['👍', '👍🏽']],
    ['an emoji sequence as a whole', '<p>가족 👨‍👩‍👧 사진</p>', '👨‍👩‍👧 사진', ['👨‍👩‍👧 사진']],
    ['matches do not overlap', '<p>aaaa</p>', 'aa', ['aa', 'aa']],
    ['a line break in the text is a blank', '<pre>SELECT a\n  FROM b</pre>', 'select a', ['SELECT a']],
    ['not from one paragraph into the next', '<p>end</p><p>start</p>', 'endstart', []],
    ['not from one message into the next', '<div class="msg">first</div><div class="msg">second</div>', 'first second', []],
    ['not across a line break element', '<p>one<br>two</p>', 'onetwo', []],
    ['controls and hidden helpers are not read', '<p>copy <button>copy</button><span aria-hidden="true">copy</span><span class="visually-hidden">copy</span><span hidden>copy</span></p>', 'copy', ['copy']],
    ['markup in a query is plain text', '<p>a &lt;b&gt;bold&lt;/b&gt; tag <b>bold</b></p>', '<b>bold', ['<b>bold']],
    ['a query longer than the text', '<p>abc</p>', 'abc'.repeat(400), []],
    ['an empty query finds nothing', '<p>anything</p>', '', []],
    ['a blank query finds nothing', '<p>a b</p>', '   ', []],
  ];
  for (const [what, html, query, want] of cases) assert.deepEqual(found(list(html), query), want, what);
});

test('rendered replies are searched as shown, not as their Markdown source', () => {
  const box = list(`<div class="msg bot">${renderMarkdown('이번 주 처리 건수는 **48건**이고, 자세한 내용은 `report_7`에 있습니다.\n\n| 항목 | 값 |\n|---|---:|\n| 요청 | 9 |')}</div>`);
  assert.deepEqual(found(box, '건수는 48건이고'), ['건수는 48건이고']);
  assert.deepEqual(found(box, '**48'), [], 'the markup is not text');
  assert.deepEqual(found(box, 'report_7에'), ['report_7에']);
  assert.deepEqual(found(box, '항목 값'), [], 'table cells are blocks of their own');
});

test('a query is folded like the text', () => {
  assert.equal(foldQuery('E\u0301'), '\u00e9', 'a letter and its mark become one, in lower case');
  assert.equal(foldQuery('Ｈello\u200b'), 'hello', 'full width, case, a zero-width space');
  assert.equal(foldQuery('a\tb'), 'a b', 'a tab is a blank');
  assert.equal(foldQuery(' \n '), '');
});

test('the current match after the matches are found again', () => {
  const n = (/** @type {string} */ s) => document.createTextNode(s);
  const [a, b, c, d] = [n('a'), n('b'), n('c'), n('d')];
  const m = (node, offset) => ({ startNode: node, startOffset: offset });
  const cases = [
    ['the same match after older ones were put above', [m(c, 0), m(d, 0), m(a, 0), m(b, 2)], { node: a, offset: 0, index: 0 }, 2],
    ['the newest when there was none', [m(a, 0), m(b, 0)], null, 1],
    ['the same place when its text was drawn anew', [m(c, 0), m(d, 0), m(a, 3)], { node: b, offset: 0, index: 1 }, 1],
    ['within the count when fewer are left', [m(c, 0)], { node: b, offset: 0, index: 4 }, 0],
    ['none found', [], { node: a, offset: 0, index: 0 }, -1],
  ];
  for (const [what, matches, was, want] of cases) assert.equal(keptIndex(matches, was), want, what);
});

test('stepping through matches goes round the ends', () => {
  const cases = [
    [0, 3, 1, 1], [2, 3, 1, 0], [0, 3, -1, 2], [-1, 3, 1, 0], [-1, 3, -1, 2], [0, 0, 1, -1],
  ];
  for (const [current, count, step, want] of cases) assert.equal(stepIndex(current, count, step), want, `${current} of ${count} by ${step}`);
});

void dom;

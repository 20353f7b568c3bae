// The bot-message renderer: each block rule, their order, escaping, and that streaming
// (resuming from earlier renders) never changes the answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { renderMarkdown, renderMarkdownFresh } from '../../../web/chat/markdown.js';

test('block and inline rules', async (t) => {
  const cases = [
    ['bold and inline code', 'a **b** `c`', '<p>a <strong>b</strong> <code>c</code></p>'],
    ['code inside bold', '**run `x` now**', '<p><strong>run <code>x</code> now</strong></p>'],
    ['bold markers inside code stay', '`**x**`', '<p><code>**x**</code></p>'],
    ['unpaired markers are text', '**a `b', '<p>**a `b</p>'],
    ['empty code is text', 'a `` b', '<p>a `` b</p>'],
    ['paragraph lines joined by breaks, trimmed', '  one\ntwo  \n', '<p>one<br>two</p>'],
    ['CRLF', 'one\r\ntwo\r\n\r\nthree', '<p>one<br>two</p><p>three</p>'],
    ['fence with language word', '```js\nlet a = 1 < 2;\n**no**\n```\nafter', '<pre><code>let a = 1 &lt; 2;\n**no**</code></pre><p>after</p>'],
    ['unclosed fence runs to the end', 'x\n```\n# not a heading\n\n- nor a list', '<p>x</p><pre><code># not a heading\n\n- nor a list</code></pre>'],
    ['indented fence lines', '  ```\n  a\n  ```', '<pre><code>  a</code></pre>'],
    [
      'table',
      '| A | **B** |\n|:--|--:|\n| 1 | `2` |\n|3|\nnext',
      '<table><thead><tr><th>A</th><th><strong>B</strong></th></tr></thead><tbody><tr><td>1</td><td><code>2</code></td></tr><tr><td>3</td></tr></tbody></table><p>next</p>',
    ],
    ['table without body rows', '|a|b|\n|-|-|', '<table><thead><tr><th>a</th><th>b</th></tr></thead></table>'],
    ['separator without a dash is no table', '|a|\n|:|', '<p>|a|<br>|:|</p>'],
    ['bar line without separator is a paragraph', '| a |\ntext', '<p>| a |<br>text</p>'],
    ['rules', '---\n * * *\n***\n___\n--', '<hr><ul><li>* *</li></ul><hr><hr><p>--</p>'],
    ['headings', '# One\n###### Six\n####### seven\n#tag', '<h1>One</h1><h6>Six</h6><p>####### seven<br>#tag</p>'],
    ['quote per line', '> a\n>b\n> **c**', '<blockquote>a</blockquote><blockquote>b</blockquote><blockquote><strong>c</strong></blockquote>'],
    ['bullets with both markers', '- a\n* b\n  - c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['numbered lists restart at 1', '3. a\n4. b', '<ol><li>a</li><li>b</li></ol>'],
    ['kind change closes the list', '- a\n1. b\n- c', '<ul><li>a</li></ul><ol><li>b</li></ol><ul><li>c</li></ul>'],
    ['paragraph line closes a list', '- a\nplain\n- b', '<ul><li>a</li></ul><p>plain</p><ul><li>b</li></ul>'],
    ['item closes the paragraph', 'intro\n- a', '<p>intro</p><ul><li>a</li></ul>'],
    ['blank line closes the list', '1. a\n\n1. b', '<ol><li>a</li></ol><ol><li>b</li></ol>'],
    ['block closes paragraph and list', 'p\n# h\n- a\n> q', '<p>p</p><h1>h</h1><ul><li>a</li></ul><blockquote>q</blockquote>'],
    ['rule wins over a bullet', '- - -\n---', '<ul><li>- -</li></ul><hr>'],
    ['heading before quote and list', '# - x', '<h1>- x</h1>'],
    ['escaping', 'a < b && c > d "q" \'s\'', '<p>a &lt; b &amp;&amp; c &gt; d "q" \'s\'</p>'],
    ['entities stay text', '&lt;b&gt; &#60;', '<p>&amp;lt;b&amp;gt; &amp;#60;</p>'],
    ['empty text', '', ''],
    ['only blank lines', '\n \n\t\n', ''],
  ];
  for (const [what, input, html] of cases) {
    await t.test(what, () => {
      assert.equal(renderMarkdownFresh(input), html);
      assert.equal(renderMarkdown(input), html);
    });
  }
});

const ALLOWED = new Set([
  'P', 'BR', 'STRONG', 'CODE', 'PRE', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD', 'HR',
  'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'UL', 'OL', 'LI',
]);

test('hostile text never becomes markup', () => {
  const corpus = [
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '<svg onload=alert(1)>',
    '[click](javascript:alert(1))',
    '![x](javascript:alert(1))',
    'javascript:alert(1)',
    '<a href="javascript:alert(1)">x</a>',
    '<scr<script>ipt>alert(1)</script>',
    '<img src="x" onerror="alert(1)"',
    '**<img src=x onerror=alert(1)>**',
    '`<script>`',
    '| <b onclick=x> | y |\n|---|---|\n| <i>z</i> | &amp; |',
    '# <iframe src=x>',
    '> <style>*{}</style>',
    '- <object data=x>',
    '1. <embed src=x>',
    '```\n</code></pre><script>alert(1)</script>\n```',
    '&lt;script&gt;alert(1)&lt;/script&gt;',
    '&#x3C;img src=x onerror=alert(1)&#x3E;',
    '<!-- comment --><![CDATA[x]]>',
    '<div style="background:url(javascript:alert(1))">',
    '**a <b>** c</b> `d <e`>',
    '<<script>>',
    '\u0000<script>',
  ];
  const { window } = new JSDOM('');
  for (const input of corpus) {
    const html = renderMarkdown(input);
    const box = window.document.createElement('div');
    box.innerHTML = html;
    for (const el of box.querySelectorAll('*')) {
      assert.ok(ALLOWED.has(el.tagName), `${JSON.stringify(input)} made <${el.tagName}>`);
      assert.equal(el.attributes.length, 0, `${JSON.stringify(input)} made attributes on <${el.tagName}>`);
    }
    // Nothing is lost either: the visible text keeps every character the input had
    // (apart from markers and white space the rules consume).
    const visible = box.textContent.replace(/\s/g, '');
    for (const ch of ['<', '>', '&']) {
      const want = input.replace(/^>/gm, '').split(ch).length - 1; // a quote's marker is consumed
      assert.equal(visible.split(ch).length - 1, want, `${JSON.stringify(input)} lost ${ch}`);
    }
  }
});

test('streaming gives what a fresh render gives', async (t) => {
  const docs = {
    mixed: [
      '# 보고서',
      '',
      '요약 문단 **굵게** 그리고 `code`.',
      '둘째 줄',
      '',
      '| 항목 | 값 |',
      '|---|:-:|',
      '| 매출 | 1 < 2 |',
      '',
      '```sql',
      'SELECT * FROM t WHERE a > 1;',
      '',
      '-- still code',
      '```',
      '',
      '- one',
      '- two',
      '',
      '7. seven',
      '8. eight',
      '',
      '> quoted',
      '---',
      'end',
    ].join('\n'),
    // A blank line inside a code block must not become a resume point.
    fenceWithBlanks: 'a\n\n```\nx\n\n# y\n\n```\n\n# z\n\n|a|\n\n|-|\ntail',
    // A table header whose separator arrives only later.
    lateSeparator: 'p\n\n| h |\n|---|\n| r |\n\nq',
    crlf: 'a\r\n\r\nb\r\n\r\n- c\r\n',
  };
  for (const [name, doc] of Object.entries(docs)) {
    await t.test(name, () => {
      for (const step of [1, 2, 3, 7]) {
        for (let n = 0; n <= doc.length; n += step) {
          const prefix = doc.slice(0, n);
          assert.equal(renderMarkdown(prefix), renderMarkdownFresh(prefix), `${name} step ${step} at ${n}`);
        }
      }
    });
  }
  await t.test('interleaved streams and a shrinking text', () => {
    const a = docs.mixed;
    const b = docs.fenceWithBlanks.repeat(3);
    for (let n = 0; n <= Math.max(a.length, b.length); n += 2) {
      for (const s of [a.slice(0, n), b.slice(0, n), a.slice(0, n >> 1)]) {
        assert.equal(renderMarkdown(s), renderMarkdownFresh(s));
      }
    }
  });
});

test('long pathological lines stay fast enough to finish', () => {
  // Unpaired markers must not make a line quadratic to scan.
  const inputs = ['`'.repeat(50000), '*'.repeat(50001), '** a '.repeat(20000) + '`', '| '.repeat(30000)];
  for (const s of inputs) assert.equal(typeof renderMarkdownFresh(s), 'string');
});

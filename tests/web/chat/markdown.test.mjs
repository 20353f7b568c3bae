// The bot-message renderer: each block rule, their order, escaping, and that streaming (a
// text read line by line as it grows, shown by changing only what changed) never changes the
// answer: every prefix, in deltas of every size, gives what the plain reading of markdown-reference
// gives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { renderMarkdown, MarkdownStream } from '../../../web/chat/markdown.js';
import { referenceRender } from './markdown-reference.mjs';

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
      assert.equal(referenceRender(input), html);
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

const STREAMED = {
  mixed: [
    '# 보고서',
    '',
    '요약 문단 **굵게** 그리고 `code`.  ',
    '  둘째 줄  ',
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
  // Blank lines and block markers inside a code block stay code.
  fenceWithBlanks: 'a\n\n```\nx\n\n# y\n\n  ```js\n\n# z\n\n|a|\n\n|-|\ntail\n```',
  // Header lines that find their separator, or do not, and rows that stop.
  tables: 'p\n| h |\n|---|\n| r |\n|r2\nq\n|a|\n|b|\n---\n|c|\nx\n|d|',
  // Paragraph lines with white space at both ends, broken by lists and blocks, bold over lines.
  paragraph: '  one **two\nthree** four  \n five `x`\n- item\n  more  \n# h\n  last line   ',
  // Items that change kind, deepen and are broken by paragraph lines.
  lists: '- a\n  - b\n    * c\n1. d\n22. e\n- f\nplain\n- g\n\n3. h',
  crlf: 'a\r\n\r\nb\r\n\r\n- c\r\n```\r\nx\r\n```\r\n| t |\r\n|-|\r\nlone\rcr',
};

/** Feeds `doc` to a stream in deltas of `step` characters; `check` sees each prefix. */
function streamIn(doc, step, check) {
  const s = new MarkdownStream();
  for (let n = 0; n < doc.length; n += step) {
    s.append(doc.slice(n, n + step));
    check(s, doc.slice(0, n + step));
  }
}

test('streaming gives what a fresh render gives', async (t) => {
  for (const [name, doc] of Object.entries(STREAMED)) {
    await t.test(name, () => {
      for (const step of [1, 2, 3, 7, 20]) {
        streamIn(doc, step, (s, prefix) => assert.equal(s.html(), referenceRender(prefix), `${name} step ${step} at ${prefix.length}`));
      }
      assert.equal(renderMarkdown(doc), referenceRender(doc));
    });
  }
  await t.test('a stream read again and again gives the same', () => {
    const s = new MarkdownStream();
    s.append(STREAMED.mixed.slice(0, 200));
    assert.equal(s.html(), s.html());
    s.append(STREAMED.mixed.slice(200));
    assert.equal(s.html(), referenceRender(STREAMED.mixed));
  });
});

test('random texts of block markers stream like a fresh render', () => {
  // Seeded, so that a failure repeats; the pieces are the characters the rules look at.
  let seed = 19;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const pieces = ['|', '|-|', '-', '---', '```', '#', '# ', ' ', '  ', '\n', '\n', '\n', '\r\n', '\r', '> ', '- ', '* ', '1. ', '**', '`', 'a', 'b c', ':', '\t', '<', '&'];
  for (let k = 0; k < 400; k++) {
    let doc = '';
    while (doc.length < 60) doc += pieces[rnd(pieces.length)];
    const step = 1 + rnd(6);
    streamIn(doc, step, (s, prefix) => assert.equal(s.html(), referenceRender(prefix), `${JSON.stringify(doc)} step ${step} at ${prefix.length}`));
  }
});

// Replies that are one long line: a paragraph with inline marks, minified JSON in a fence,
// markers whose partner comes much later or never, and text cut inside a surrogate pair.
const LONG_LINES = {
  prose: Array.from({ length: 40 }, (_, i) => `Sentence ${i} has **bold ${i}** and \`code_${i}\` & <x> text.`).join(' '),
  json: '```json\n' + JSON.stringify(Array.from({ length: 30 }, (_, i) => ({ id: i, tag: `t${i}`, ok: i % 2 === 0, s: 'a*b`c' }))),
  lateBold: '** opened ' + 'word '.repeat(120) + 'closed ** after `x` and ** again',
  lateCode: 'a ` opened ' + '**b** '.repeat(60) + 'closed ` end',
  stars: '**'.repeat(150),
  ticks: '`'.repeat(41) + ' x ' + '``'.repeat(30),
  surrogates: '😀 **굵게 😀** '.repeat(30),
  heading: '### ' + 'title **part** '.repeat(40),
  item: '  - ' + 'item `c` '.repeat(50) + '   ',
  quote: '> ' + 'quoted **q** '.repeat(50) + '  ',
  tableRow: '| h | i |\n|---|---|\n| ' + 'cell **b** | '.repeat(50),
  // One cell of plain words that never ends, and marks that open in one cell and close in the next.
  plainRow: '| h |\n|---|\n|' + ' plain words'.repeat(200),
  crossingCells: '|a|b|\n|-|-|\n  | **x | y** | `p | q` |  |\t' + '| **c** '.repeat(30) + '|  ',
  bar: '| ' + 'not a table '.repeat(40),
  rule: '-'.repeat(300) + ' x',
  spaces: ' '.repeat(300) + '**x** ' + ' '.repeat(100),
  // White space beyond ASCII counts as white space for every rule (what trim and \s see).
  wideSpaces: '\u3000-\u00a0item **b**\u2003\n#\u3000제목\u00a0\n\u00a0\u2028\n1.\u205fx\n\u3000---\u3000\n|a|\n|\u00a0-|\n\ufeff> q\u202f',
};

test('a long line streams like a fresh render', async (t) => {
  for (const [name, doc] of Object.entries(LONG_LINES)) {
    await t.test(name, () => {
      for (const step of [1, 3, 20]) {
        streamIn(doc, step, (s, prefix) => assert.equal(s.html(), referenceRender(prefix), `${name} step ${step} at ${prefix.length}`));
      }
    });
  }
  await t.test('random lines of inline markers', () => {
    let seed = 7;
    const rnd = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['**', '*', '`', '``', 'a', 'b c', ' ', '  ', '\t', '<', '&', '|', '-', '#', '> ', '1.', '\r'];
    for (let k = 0; k < 300; k++) {
      let doc = '';
      while (doc.length < 120) doc += pieces[rnd(pieces.length)];
      const step = 1 + rnd(9);
      streamIn(doc, step, (s, prefix) => assert.equal(s.html(), referenceRender(prefix), `${JSON.stringify(doc)} step ${step} at ${prefix.length}`));
    }
  });
  await t.test('a line of a megabyte', () => {
    const doc = 'start **bold** ' + 'plain words `and code` then '.repeat(36000) + '** lone';
    const s = new MarkdownStream();
    for (let n = 0; n < doc.length; n += 20) {
      s.append(doc.slice(n, n + 20));
      if (n % 20000 === 0) s.view();
    }
    assert.equal(s.html(), renderMarkdown(doc));
  });
});

test('a live bubble changes only what changed, once per frame', async (t) => {
  const { LiveMarkdown } = await import('../../../web/chat/live-markdown.js');
  const dom = new JSDOM('<!doctype html><div id="b"></div>', { pretendToBeVisual: true });
  const saved = { document: globalThis.document, requestAnimationFrame: globalThis.requestAnimationFrame, cancelAnimationFrame: globalThis.cancelAnimationFrame };
  globalThis.document = dom.window.document;
  globalThis.requestAnimationFrame = dom.window.requestAnimationFrame.bind(dom.window);
  globalThis.cancelAnimationFrame = dom.window.cancelAnimationFrame.bind(dom.window);
  t.after(() => Object.assign(globalThis, saved));
  const el = dom.window.document.getElementById('b');
  // What the page shows for a fresh render (the parser turns CR into LF, for one).
  const fresh = dom.window.document.createElement('div');
  const shownAs = (html) => {
    fresh.innerHTML = html;
    return fresh.innerHTML;
  };

  await t.test('every prefix shows what a fresh render shows', () => {
    for (const [name, doc] of Object.entries(STREAMED)) {
      for (const step of [1, 5]) {
        const live = new LiveMarkdown(el);
        let n = 0;
        for (; n < doc.length; n += step) {
          live.append(doc.slice(n, n + step));
          live.flush();
          assert.equal(el.innerHTML, shownAs(referenceRender(doc.slice(0, n + step))), `${name} step ${step} at ${n}`);
        }
      }
    }
  });

  /** Streams `doc` into a new bubble in 20-character deltas, `first` characters at first; answers the updates and the nodes they removed. */
  const streamCounting = (doc, first = 0, each = () => {}) => {
    const live = new LiveMarkdown(el);
    let removed = 0;
    let flushes = 0;
    /** The most text an update took away (the data of the text nodes it removed or replaced). */
    let rewritten = 0;
    let now = 0;
    const count = (records) => {
      for (const r of records) {
        // A text node put in the place of one (its text grown or cut) is the same text node to the reader.
        const retext = r.removedNodes.length === 1 && r.addedNodes.length === 1 && r.removedNodes[0].nodeType === 3 && r.addedNodes[0].nodeType === 3;
        if (!retext) removed += r.removedNodes.length;
        for (const n of r.removedNodes) now += n.textContent.length;
        // A change of a text node's data copies all of it.
        if (r.type === 'characterData') now += r.target.data.length;
      }
    };
    const watch = new dom.window.MutationObserver(count);
    watch.observe(el, { childList: true, subtree: true, characterData: true });
    if (first) {
      live.append(doc.slice(0, first));
      live.flush();
    }
    const start = el.firstChild;
    for (let n = first; n < doc.length; n += 20) {
      live.append(doc.slice(n, n + 20));
      live.flush();
      count(watch.takeRecords());
      rewritten = Math.max(rewritten, now);
      now = 0;
      each(n);
      flushes++;
    }
    watch.disconnect();
    return { removed, flushes, start, rewritten };
  };

  await t.test('long blocks keep their nodes as they grow', () => {
    const shapes = {
      fence: '```js\n' + Array.from({ length: 300 }, (_, i) => (i % 5 === 4 ? '' : `let v${i} = ${i} < 2;`)).join('\n'),
      table: '| a | b |\n|---|---|\n' + Array.from({ length: 300 }, (_, i) => `| ${i} | **${i}** |`).join('\n'),
      paragraph: Array.from({ length: 300 }, (_, i) => `line ${i} with \`code\``).join('\n'),
      list: Array.from({ length: 300 }, (_, i) => `${' '.repeat(i % 6)}- item ${i}`).join('\n'),
    };
    for (const [name, doc] of Object.entries(shapes)) {
      const { removed, flushes, start: first } = streamCounting(doc, 40);
      assert.equal(el.innerHTML, referenceRender(doc), name);
      assert.equal(el.firstChild, first, `${name}: the block element stayed`);
      // At most the unfinished last part (a line with its break, a row, an item) goes per update.
      assert.ok(removed <= flushes * 4, `${name}: ${removed} nodes removed in ${flushes} updates`);
    }
  });

  await t.test('a long line grows its nodes instead of replacing them', () => {
    for (const [name, doc] of Object.entries(LONG_LINES)) {
      const { removed, flushes } = streamCounting(doc, 0, (n) => {
        assert.equal(el.innerHTML, shownAs(referenceRender(doc.slice(0, n + 20))), `${name} at ${n}`);
      });
      // Nodes go only where a marker found its partner (the text since it becomes one element)
      // or the line changed what it is; a plain long line loses none.
      const pairs = (doc.match(/\*\*|`/g) ?? []).length;
      assert.ok(removed <= 2 * pairs + 8, `${name}: ${removed} nodes removed in ${flushes} updates`);
    }
  });

  await t.test('an update of a very long line rewrites a bounded stretch of text', () => {
    // Text nodes are kept short, so growing or cutting one copies little, however long the line.
    const shapes = {
      prose: 'Plain words and **bold** with `code`, 한국어 문장도 있어요. '.repeat(500),
      unpaired: '** opened and never closed ' + 'word '.repeat(6000),
      korean: '가나다라마바사아자차카타파하'.repeat(2000),
      cjk: '日本語の文章です。'.repeat(3000),
    };
    for (const [name, doc] of Object.entries(shapes)) {
      const { rewritten } = streamCounting(doc);
      fresh.innerHTML = referenceRender(doc);
      assert.equal(el.innerHTML, fresh.innerHTML, name);
      assert.ok(rewritten <= 1500, `${name}: an update rewrote ${rewritten} characters of a ${doc.length}-character line`);
    }
  });

  await t.test('random texts show what a fresh render shows at every update', () => {
    let seed = 11;
    const rnd = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['**', '*', '`', 'a b', ' ', '\n', '\n', '|', '|-|', '---', '```', '# ', '> ', '- ', '1. ', '<', '&', '\r\n', '😀'];
    for (let k = 0; k < 60; k++) {
      let doc = '';
      while (doc.length < 70) doc += pieces[rnd(pieces.length)];
      const step = 1 + rnd(7);
      const live = new LiveMarkdown(el);
      for (let n = 0; n < doc.length; n += step) {
        live.append(doc.slice(n, n + step));
        live.flush();
        assert.equal(el.innerHTML, shownAs(referenceRender(doc.slice(0, n + step))), `${JSON.stringify(doc)} step ${step} at ${n}`);
      }
    }
  });

  await t.test('deltas within one frame make one update', async () => {
    let updates = 0;
    const live = new LiveMarkdown(el, () => updates++);
    for (const d of ['# Ti', 'tle\n', 'body ', '**bold**']) live.append(d);
    assert.equal(el.innerHTML, '', 'nothing before the frame');
    await new Promise((r) => dom.window.requestAnimationFrame(() => r()));
    await new Promise((r) => dom.window.requestAnimationFrame(() => r()));
    assert.equal(updates, 1);
    assert.equal(el.innerHTML, '<h1>Title</h1><p>body <strong>bold</strong></p>');
    live.append(' more');
    live.cancel();
    await new Promise((r) => dom.window.requestAnimationFrame(() => r()));
    assert.equal(updates, 1, 'a cancelled update does not come');
  });
});

test('long pathological lines stay fast enough to finish', () => {
  // Unpaired markers must not make a line quadratic to scan.
  const inputs = ['`'.repeat(50000), '*'.repeat(50001), '** a '.repeat(20000) + '`', '| '.repeat(30000)];
  for (const s of inputs) assert.equal(typeof renderMarkdown(s), 'string');
});

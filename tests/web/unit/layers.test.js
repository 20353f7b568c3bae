// The page's layers, read from its import statements: `main.js` on top wires the features;
// a feature folder (`chat/`, `org/`, any new one) imports the core and itself, never another
// feature; `core/` imports only itself and the texts. No module imports one that leads back to
// it. Every relative import names a file that exists.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const WEB = fileURLToPath(new URL('../../../web/', import.meta.url));

const KEYWORDS_BEFORE_REGEX = new Set(['return', 'typeof', 'case', 'do', 'else', 'in', 'of', 'new', 'delete', 'void', 'throw', 'instanceof', 'yield', 'await']);

/**
 * The tokens of a source that matter for its imports: words, punctuation and string literals
 * (with their text). Comments, template text and regular expression literals give none, so a
 * type reference in a doc comment or a quote inside a regex counts for nothing.
 * @param {string} src @returns {Array<{word?: string, str?: string, punct?: string}>}
 */
export function tokensOf(src) {
  /** @type {Array<{word?: string, str?: string, punct?: string}>} */
  const tokens = [];
  let i = 0;
  /** Brace depth inside each open `${` of a template literal. */
  const holes = [];
  const last = () => tokens[tokens.length - 1];
  const regexMayStart = () => {
    const t = last();
    return !t || (t.punct !== undefined && !')]}'.includes(t.punct)) || (t.word !== undefined && KEYWORDS_BEFORE_REGEX.has(t.word));
  };
  /** Skips template text from i past its closing backtick or the next `${`. */
  const templateText = () => {
    while (i < src.length && src[i] !== '`' && !(src[i] === '$' && src[i + 1] === '{')) i += src[i] === '\\' ? 2 : 1;
    if (src[i] === '$') holes.push(0);
    i += src[i] === '$' ? 2 : 1;
    tokens.push({ str: '' });
  };
  while (i < src.length) {
    const c = src[i];
    const n = src[i + 1];
    if (/\s/.test(c)) {
      i++;
    } else if (c === '/' && n === '/') {
      const end = src.indexOf('\n', i);
      i = end < 0 ? src.length : end;
    } else if (c === '/' && n === '*') {
      const end = src.indexOf('*/', i + 2);
      i = end < 0 ? src.length : end + 2;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      let text = '';
      while (j < src.length && src[j] !== c && src[j] !== '\n') {
        if (src[j] === '\\') j++;
        text += src[j];
        j++;
      }
      tokens.push({ str: text });
      i = j + 1;
    } else if (c === '`') {
      i++;
      templateText();
    } else if (c === '}' && holes.length > 0 && holes[holes.length - 1] === 0) {
      holes.pop();
      i++;
      templateText();
    } else if (c === '/' && regexMayStart()) {
      let j = i + 1;
      let inClass = false;
      while (j < src.length && src[j] !== '\n' && (inClass || src[j] !== '/')) {
        if (src[j] === '[') inClass = true;
        else if (src[j] === ']') inClass = false;
        j += src[j] === '\\' ? 2 : 1;
      }
      i = j + 1;
      tokens.push({ str: '' });
    } else if (/[A-Za-z0-9_$]/.test(c)) {
      const word = /^[A-Za-z0-9_$]+/.exec(src.slice(i, i + 200))[0];
      tokens.push({ word });
      i += word.length;
    } else {
      if (holes.length > 0 && c === '{') holes[holes.length - 1]++;
      else if (holes.length > 0 && c === '}') holes[holes.length - 1]--;
      tokens.push({ punct: c });
      i++;
    }
  }
  return tokens;
}

/**
 * The module specifiers a source imports: `import … from`, `export … from`, side-effect imports
 * and dynamic imports of a literal.
 * @param {string} src
 */
export function importsOf(src) {
  const tokens = tokensOf(src);
  const out = [];
  tokens.forEach((t, k) => {
    if (t.str === undefined || k === 0) return;
    const before = tokens[k - 1];
    const dynamic = before.punct === '(' && tokens[k - 2]?.word === 'import';
    if (before.word === 'from' || before.word === 'import' || dynamic) out.push(t.str);
  });
  return out;
}

/**
 * The import graph of a tree of files: path (relative to the root, "/"-separated) to the paths
 * it imports relatively. Only `.js` files are read; imported files of any kind are nodes.
 * @param {Record<string, string>} files path → source
 */
export function graphOf(files) {
  /** @type {Map<string, string[]>} */
  const graph = new Map();
  for (const [file, src] of Object.entries(files)) {
    const deps = importsOf(src)
      .filter((s) => s.startsWith('./') || s.startsWith('../'))
      .map((s) => path.posix.normalize(path.posix.join(path.posix.dirname(file), s)));
    graph.set(file, [...new Set(deps)]);
  }
  return graph;
}

/** The folder a module belongs to: its first path segment, or "" at the top. @param {string} file */
const folderOf = (file) => (file.includes('/') ? file.slice(0, file.indexOf('/')) : '');

/**
 * Imports that cross the layers: core imports only core and texts; a feature folder imports
 * only core, texts and itself; top-level modules (the entry) import anything.
 * @param {Map<string, string[]>} graph @returns {string[]} "from -> to" lines
 */
export function layerViolations(graph) {
  const out = [];
  for (const [file, deps] of graph) {
    const from = folderOf(file);
    if (from === '') continue;
    for (const dep of deps) {
      const to = folderOf(dep);
      const allowed = to === from || to === 'core' || to === 'texts';
      if (!allowed) out.push(`${file} -> ${dep}`);
    }
  }
  return out.sort();
}

/**
 * Groups of modules that import each other in a ring (strongly connected, more than one module,
 * or one that imports itself), each sorted.
 * @param {Map<string, string[]>} graph
 */
export function importCycles(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const rings = [];
  /** @param {string} v */
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const ring = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      ring.push(w);
    } while (w !== v);
    if (ring.length > 1 || (graph.get(v) ?? []).includes(v)) rings.push(ring.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return rings.sort((a, b) => a[0].localeCompare(b[0]));
}

/** Every `.js` file under the page's folder with its source. */
function pageSources() {
  /** @type {Record<string, string>} */
  const files = {};
  for (const entry of readdirSync(WEB, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !entry.name.endsWith('.js')) continue;
    const rel = path.relative(WEB, path.join(entry.parentPath ?? entry.path, entry.name)).split(path.sep).join('/');
    files[rel] = readFileSync(path.join(WEB, rel), 'utf8');
  }
  return files;
}

describe('the checker', () => {
  test('reads imports of every form and nothing in comments or strings', () => {
    const src = [
      "import { a } from './a.js';",
      "import b, { c as d } from \"../core/b.js\";",
      "import * as e from './e.js'",
      "import './side.js';",
      "export { f } from './f.js';",
      "export * from './g.js';",
      "import ko from '../texts/ko.json' with { type: 'json' };",
      'import {',
      '  h,',
      '  i,',
      "} from './hi.js';",
      "const lazy = () => import('./lazy.js');",
      "/** @type {import('../chat/typeonly.js').T} */",
      "// import { x } from '../chat/commented.js';",
      "/* import('../org/block.js') */",
      "const s = 'import { y } from \"../chat/in-string.js\"';",
      "const u = `https://x.test/${'a'}/import('../chat/in-template.js')`;",
      "const re = /['\"]\\/\\//g; const late = import('./after-regex.js');",
      "const half = 1 / 2; import('./after-division.js');",
    ].join('\n');
    assert.deepEqual(importsOf(src), [
      './a.js', '../core/b.js', './e.js', './side.js', './f.js', './g.js', '../texts/ko.json', './hi.js', './lazy.js',
      './after-regex.js', './after-division.js',
    ]);
  });

  test('finds a core module importing a feature, features importing each other, and rings', () => {
    const graph = graphOf({
      'main.js': "import './core/boot.js'; import './chat/index.js'; import './org/chart.js';",
      'core/boot.js': "import { x } from './frame.js';",
      'core/frame.js': "import { y } from '../chat/index.js'; import { z } from './boot.js';",
      'core/texts.js': "import ko from '../texts/ko.json' with { type: 'json' };",
      'chat/index.js': "import { h } from '../core/hooks.js'; import { c } from '../org/chart.js';",
      'org/chart.js': "import { s } from './self.js';",
      'org/self.js': "import { s } from './self.js';",
    });
    assert.deepEqual(layerViolations(graph), ['chat/index.js -> org/chart.js', 'core/frame.js -> chat/index.js']);
    assert.deepEqual(importCycles(graph), [['core/boot.js', 'core/frame.js'], ['org/self.js']]);
  });
});

describe('the page', () => {
  const files = pageSources();
  const graph = graphOf(files);

  test('is read whole: the entry, the core and the features are there', () => {
    for (const f of ['main.js', 'core/boot.js', 'core/lifecycle.js', 'chat/index.js', 'org/chart.js']) assert.ok(graph.has(f), f);
  });

  test('the core imports no feature and no feature imports another', () => {
    assert.deepEqual(layerViolations(graph), []);
  });

  test('no import leads back to the module it started from', () => {
    assert.deepEqual(importCycles(graph), []);
  });

  test('every relative import names a file of the page', () => {
    const missing = [...graph].flatMap(([file, deps]) => deps.filter((d) => !existsSync(path.join(WEB, d))).map((d) => `${file} -> ${d}`));
    assert.deepEqual(missing, []);
  });

  test('index.html loads the entry module and preloads only files that exist', () => {
    const html = readFileSync(path.join(WEB, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script type="module" src="\/([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(scripts, ['main.js']);
    const preloads = [...html.matchAll(/<link rel="modulepreload" href="\/([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(preloads.filter((p) => !graph.has(p)), []);
  });
});

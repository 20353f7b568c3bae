// The department chart's pure rules: the department list as the page keeps it (both field
// spellings of the service and odd values), the cache entry, the default layout and its edges,
// the drawn positions, auto-arrange, the edge shape and the loop check of a re-parent.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  normaliseDepartments, readDeptsEntry, finitePositions, defaultLayout, edgesOf, drawnPositions, autoArrange,
  edgePath, wouldCycle, parentFromSource, OWNER_ID, DETACHED, makeRoom, placeUnder, edgeHidden, descendantsOf,
} from '../../../web/org/dept-model.js';

/** A department with nothing but an id and a parent. */
const dept = (id, parentId = null) => ({ id, name: id.toUpperCase(), parentId, agents: [], members: [] });

describe('normalising the service’s departments', () => {
  const cases = [
    ['not a list', { departments: [] }, []],
    ['null entries, entries without or with an unusable id', [null, 7, 'x', {}, { id: null }, { id: '' }, { id: { a: 1 } }, { id: NaN }], []],
    ['a numeric id becomes text; a missing name is empty', [{ id: 12 }], [{ id: '12', name: '', parentId: null, agents: [], members: [] }]],
    ['a parent that is not text is none', [{ id: 'a', name: 'A', parentId: 3 }, { id: 'b', parentId: '' }], [
      { id: 'a', name: 'A', parentId: null, agents: [], members: [] },
      { id: 'b', name: '', parentId: '', agents: [], members: [] },
    ]],
    ['agents and members that are not lists are empty', [{ id: 'a', agents: {}, members: 'u1' }], [{ id: 'a', name: '', parentId: null, agents: [], members: [] }]],
    ['agents: id as text, the prompt only when it is text', [{ id: 'a', agents: [{ id: 5, name: 'Five', systemPrompt: 'p' }, { name: 'nameless', systemPrompt: 9 }, null] }], [
      { id: 'a', name: '', parentId: null, members: [], agents: [{ id: '5', name: 'Five', systemPrompt: 'p' }, { id: '', name: 'nameless' }] },
    ]],
  ];
  for (const [what, input, expected] of cases) {
    test(what, () => assert.deepEqual(normaliseDepartments(input), expected));
  }

  test('members under both spellings, with the read right as true or 1', () => {
    const [d] = normaliseDepartments([{
      id: 'd_ops',
      members: [
        { userId: 'u1', name: 'One', role: 'lead', subtreeRead: true },
        { user_id: 'u2', name: 'Two', subtree_read: 1 },
        { id: 'u3', name: 'Three', subtree_read: 0 },
        { userId: 44, subtreeRead: 'yes' },
        { userId: 'u5', user_id: 'ignored', subtreeRead: 1, subtree_read: false },
        { userId: '', user_id: 'u6' },
        { name: 'nobody' },
        { userId: 'u7', role: '' },
      ],
    }]);
    assert.deepEqual(d.members, [
      { userId: 'u1', name: 'One', role: 'lead', subtreeRead: true },
      { userId: 'u2', name: 'Two', role: 'member', subtreeRead: true },
      { userId: 'u3', name: 'Three', role: 'member', subtreeRead: false },
      { userId: '44', name: '', role: 'member', subtreeRead: false },
      { userId: 'u5', name: '', role: 'member', subtreeRead: true },
      { userId: 'u7', name: '', role: 'member', subtreeRead: false },
    ]);
  });

  test('normalising twice changes nothing (the cache holds normalised lists)', () => {
    const once = normaliseDepartments([{ id: 'a', name: 'A', parentId: 'b', agents: [{ id: 'x', name: 'X', systemPrompt: 's' }], members: [{ user_id: 'u', subtree_read: 1 }] }]);
    assert.deepEqual(normaliseDepartments(once), once);
  });
});

describe('the cache entry and stored positions', () => {
  test('entries: the chart’s object, an older bare list, or nothing usable', () => {
    assert.deepEqual(readDeptsEntry({ departments: [{ id: 'a' }], positions: { a: { x: 1, y: 2 }, b: { x: 'no', y: 1 } } }), {
      departments: [dept('a')].map((d) => ({ ...d, name: '' })),
      positions: { a: { x: 1, y: 2 } },
    });
    assert.deepEqual(readDeptsEntry([{ id: 'a', name: 'A' }]), { departments: [{ ...dept('a'), name: 'A' }], positions: {} });
    for (const junk of [undefined, null, 'x', { positions: {} }, { departments: 'a' }]) assert.equal(readDeptsEntry(junk), null);
  });

  test('only finite coordinates are kept', () => {
    assert.deepEqual(finitePositions({ a: { x: 1, y: -2.5 }, b: { x: Infinity, y: 0 }, c: { x: 1 }, d: null, e: [1, 2], f: { x: '1', y: 2 } }), { a: { x: 1, y: -2.5 } });
    assert.deepEqual(finitePositions([{ x: 1, y: 1 }]), {});
  });
});

describe('default layout', () => {
  // owner ─┬─ sales ─┬─ team
  //        │         └─ field
  //        ├─ dev
  //        └─ cs (its parent is gone)
  // lab (detached) ── lab2;   x ⇄ y (each other's parent, unreachable)
  const list = [
    dept('sales'), dept('team', 'sales'), dept('dev'), dept('lab', DETACHED), dept('cs', 'gone'),
    dept('field', 'sales'), dept('lab2', 'lab'), dept('x', 'y'), dept('y', 'x'),
  ];

  test('a tidy tree, then the detached subtrees, then what no walk reached, on row 1', () => {
    const l = defaultLayout(list, '테셀랩');
    assert.deepEqual(l.positions, {
      team: { x: 0, y: 240 },
      field: { x: 204, y: 240 },
      sales: { x: 102, y: 120 },
      dev: { x: 408, y: 120 },
      cs: { x: 612, y: 120 },
      [OWNER_ID]: { x: 357, y: 0 }, // over the middle of its first and last child
      lab2: { x: 816, y: 240 },
      lab: { x: 816, y: 120 },
      x: { x: 1020, y: 120 },
      y: { x: 1224, y: 120 },
    });
    assert.equal(l.width, 1224 + 180);
    assert.equal(l.height, 240 + 82);
    assert.deepEqual(l.nodes.map((n) => [n.id, n.kind, n.label]).slice(0, 3), [[OWNER_ID, 'owner', '테셀랩'], ['sales', 'dept', 'SALES'], ['team', 'dept', 'TEAM']]);
    assert.equal(l.nodes.length, list.length + 1);
  });

  test('edges: a known parent, else the owner node; detached departments have none', () => {
    assert.deepEqual(edgesOf(list).map((e) => `${e.src}>${e.tgt}`), [
      `${OWNER_ID}>sales`, 'sales>team', `${OWNER_ID}>dev`, `${OWNER_ID}>cs`, 'sales>field', 'lab>lab2', 'y>x', 'x>y',
    ]);
  });

  test('no departments: the owner node alone', () => {
    const l = defaultLayout([], 'W');
    assert.deepEqual(l.positions, { [OWNER_ID]: { x: 0, y: 0 } });
    assert.deepEqual([l.width, l.height, l.edges.length], [180, 82, 0]);
  });

  test('a department that is its own parent is placed once', () => {
    const l = defaultLayout([dept('a', 'a'), dept('b')], 'W');
    assert.deepEqual(l.positions, { b: { x: 0, y: 120 }, [OWNER_ID]: { x: 0, y: 0 }, a: { x: 204, y: 120 } });
  });
});

describe('drawn positions', () => {
  const layout = { [OWNER_ID]: { x: 102, y: 0 }, a: { x: 0, y: 120 }, b: { x: 204, y: 120 } };
  const ids = [OWNER_ID, 'a', 'b'];

  test('the layout plus the margin; a saved place wins only with two finite coordinates', () => {
    const d = drawnPositions(ids, layout, { a: { x: 500, y: 300 }, b: { x: 'left', y: 10 }, [OWNER_ID]: { x: 100 } });
    assert.deepEqual(d.positions, { [OWNER_ID]: { x: 142, y: 40 }, a: { x: 500, y: 300 }, b: { x: 244, y: 160 } });
    assert.deepEqual([d.width, d.height], [500 + 180 + 40, 300 + 82 + 40]);
  });

  test('negative or small saved places shift the whole drawing so that the first row and column sit at the margin', () => {
    const d = drawnPositions(ids, layout, { a: { x: -60, y: 20 } });
    // x: smallest -60 → every x + 100; y: smallest 20 → every y + 20
    assert.deepEqual(d.positions, { [OWNER_ID]: { x: 242, y: 60 }, a: { x: 40, y: 40 }, b: { x: 344, y: 180 } });
  });
});

describe('auto-arrange', () => {
  test('detached departments in an indented column 80 px right of the tree, one row each', () => {
    const list = [dept('a'), dept('a1', 'a'), dept('b'), dept('lab', DETACHED), dept('lab1', 'lab'), dept('lab11', 'lab1'), dept('lab2', 'lab'), dept('ops', DETACHED)];
    const p = autoArrange(list);
    assert.deepEqual(p, {
      a1: { x: 40, y: 280 },
      a: { x: 40, y: 160 },
      b: { x: 244, y: 160 },
      [OWNER_ID]: { x: 142, y: 40 },
      // the tree's largest x is 204: 204 + 180 + 80 = 464, plus the margin
      lab: { x: 504, y: 40 },
      lab1: { x: 708, y: 160 },
      lab11: { x: 912, y: 280 },
      lab2: { x: 708, y: 400 },
      ops: { x: 504, y: 520 },
    });
  });

  test('a loop in the parent data still places every department once', () => {
    const p = autoArrange([dept('x', 'y'), dept('y', 'x'), dept('a')]);
    assert.deepEqual(Object.keys(p).sort(), [OWNER_ID, 'a', 'x', 'y'].sort());
    assert.deepEqual([p.x, p.y], [{ x: 244, y: 160 }, { x: 448, y: 160 }]);
  });
});

describe('edges and loops', () => {
  test('an edge runs from the parent’s measured bottom centre to the child’s top centre', () => {
    assert.equal(edgePath({ x: 40, y: 40 }, 100, { x: 244, y: 200 }), 'M 130 140 C 130 170, 334 170, 334 200');
    assert.equal(edgePath({ x: 40, y: 40 }, 0, { x: 40, y: 200 }), 'M 130 122 C 130 161, 130 161, 130 200', 'unmeasured: 82');
  });

  const list = [dept('a'), dept('b', 'a'), dept('c', 'b'), dept('x', 'y'), dept('y', 'x'), dept('d', DETACHED)];
  const cases = [
    ['a under its grandchild', 'a', 'c', true],
    ['a under its child', 'a', 'b', true],
    ['a child under its grandparent', 'c', 'a', false],
    ['under the owner node', 'a', null, false],
    ['detached', 'a', DETACHED, false],
    ['a detached department under a tree node', 'd', 'c', false],
    ['into a loop it is not part of', 'a', 'x', false],
    ['a member of a loop under the other', 'x', 'y', true],
  ];
  for (const [what, id, parent, cycle] of cases) {
    test(`loop check: ${what}`, () => assert.equal(wouldCycle(list, id, parent), cycle));
  }

  test('a connection from the owner node means no parent', () => {
    assert.equal(parentFromSource(OWNER_ID), null);
    assert.equal(parentFromSource('d1'), 'd1');
  });
});

describe('room for tall cards', () => {
  // owner ─┬─ a ── a1
  //        └─ b
  const list = [dept('a'), dept('a1', 'a'), dept('b'), dept('lab', DETACHED)];
  const tall = (/** @type {Record<string, number>} */ o) => new Map(Object.entries(o));

  test('each row starts below the tallest card of the row above, layout and auto-arrange alike', () => {
    // b is 150 tall (chips and members): row 2 starts at 120 + 150 + 38.
    const heights = tall({ b: 150, [OWNER_ID]: 60, lab: 130 });
    const l = defaultLayout(list, 'o', heights);
    assert.deepEqual([l.positions.a.y, l.positions.b.y, l.positions.a1.y, l.positions.lab.y], [120, 120, 308, 120]);
    assert.equal(l.height, 308 + 82);
    const p = autoArrange([...list, dept('ops', DETACHED)], heights);
    assert.deepEqual([p.a.y, p.a1.y, p.lab.y, p.ops.y], [160, 348, 40, 40 + 130 + 38]);
    assert.deepEqual(defaultLayout(list, 'o', tall({})).positions, defaultLayout(list, 'o').positions, 'unknown heights: the fixed rows');
  });

  const pos = () => ({ [OWNER_ID]: { x: 142, y: 40 }, a: { x: 40, y: 160 }, b: { x: 244, y: 160 }, a1: { x: 40, y: 280 }, far: { x: 600, y: 900 } });
  const cases = [
    ['a card that grew pushes everything below its old bottom down by the growth', tall({ a: 82 }), tall({ a: 112 }), { a1: { x: 40, y: 310 }, far: { x: 600, y: 930 } }],
    ['cards beside it stay; growth of two rows adds up below both', tall({ [OWNER_ID]: 82, a: 82 }), tall({ [OWNER_ID]: 92, a: 112 }), {
      a: { x: 40, y: 170 }, b: { x: 244, y: 170 }, a1: { x: 40, y: 320 }, far: { x: 600, y: 940 },
    }],
    ['some room below already: only what is missing of the gap', tall({ [OWNER_ID]: 82 }), tall({ [OWNER_ID]: 100 }), {
      a: { x: 40, y: 178 }, b: { x: 244, y: 178 }, a1: { x: 40, y: 288 }, far: { x: 600, y: 908 },
    }, { a: { x: 40, y: 170 }, b: { x: 244, y: 170 } }],
    ['the row under it starts below a taller neighbour: nothing moves', tall({ b: 82 }), tall({ b: 100 }), {}, { a1: { x: 40, y: 400 } }],
    ['a card that shrank moves nothing', tall({ a: 120 }), tall({ a: 82 }), {}],
    ['a card measured for the first time moves nothing', tall({}), tall({ a: 200 }), {}],
  ];
  for (const [what, before, after, moved, over = {}] of cases) {
    test(`make room: ${what}`, () => {
      const p = { ...pos(), ...over };
      assert.deepEqual(makeRoom(p, before, after), moved);
      assert.deepEqual(p, { ...pos(), ...over }, 'the input is left as it was');
    });
  }

  test('a grown card no longer reaches a card that was clear of it', () => {
    const p = pos();
    const moved = makeRoom(p, tall({ a: 82 }), tall({ a: 140 }));
    assert.ok(moved.a1.y >= p.a.y + 140 + 38);
  });
});

describe('a re-parented department and its link', () => {
  const pos = () => ({
    [OWNER_ID]: { x: 244, y: 40 },
    a: { x: 40, y: 160 }, b: { x: 244, y: 160 }, c: { x: 448, y: 160 },
    a1: { x: 40, y: 280 },
    c1: { x: 448, y: 280 }, c11: { x: 448, y: 400 },
  });
  const cases = [
    // [what, parent, child, subtree, heights, expected]
    ['beside its new parent: to the row under it, right of the children there', 'a', 'c', ['c1', 'c11'], undefined, {
      c: { x: 244, y: 280 }, c1: { x: 244, y: 400 }, c11: { x: 244, y: 520 },
    }],
    ['already under its new parent with a clear link: stays', 'b', 'a1', [], undefined, null],
    ['a link that would run under another card: moved where it shows', OWNER_ID, 'a1', [], undefined, { a1: { x: 652, y: 160 } }],
    ['above its new parent: under it', 'a1', 'b', [], undefined, { b: { x: 40, y: 400 } }],
    // b reaches down past a1's top: the new row starts under a1 too.
    ['the parent is taller: below its real bottom and every card beside it', 'b', 'c', [], new Map([['b', 200]]), { c: { x: 244, y: 400 } }],
  ];
  for (const [what, parent, child, subtree, heights, expected] of cases) {
    test(what, () => {
      const p = pos();
      const moved = placeUnder(p, heights, parent, child, subtree);
      assert.deepEqual(moved, expected);
      if (!moved) return;
      const after = { ...p, ...moved };
      assert.equal(edgeHidden(after, heights, parent, child, new Set(subtree)), false, 'the link shows');
    });
  }

  test('a node that is not drawn moves nothing', () => {
    assert.equal(placeUnder(pos(), undefined, 'gone', 'a', []), null);
  });

  test('descendants: the whole subtree once, loops in the data end the walk', () => {
    const list = [dept('a'), dept('a1', 'a'), dept('a11', 'a1'), dept('a2', 'a'), dept('x', 'y'), dept('y', 'x')];
    assert.deepEqual(descendantsOf(list, 'a').sort(), ['a1', 'a11', 'a2']);
    assert.deepEqual(descendantsOf(list, 'a11'), []);
  });
});

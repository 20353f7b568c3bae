// Composer logic without the page: attachment limits and states, image pass-through and
// normalisation outcomes, the lists a message carries, and department mentions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Attachments, attachmentKind, decodedSize, passesUnchanged, scaledSize, normaliseImage, buildSendLists,
  imageType, dataUrlType,
} from '../../../web/chat/attachments.js';
import {
  visibleDepartments, mentionQuery, suggestions, mentionedDepartment, insertMention, prefillText, moveHighlight,
} from '../../../web/chat/mentions.js';

// A data URL whose payload decodes to exactly `bytes` bytes.
function dataUrl(type, bytes) {
  return `data:${type};base64,` + Buffer.alloc(bytes, 7).toString('base64');
}
const KB = 1000;
const MB = 1000 * 1000;

test('kinds, sizes and the pass-through rule', async (t) => {
  await t.test('kind by type, then by extension', () => {
    const cases = [
      ['image/svg+xml', 'a.svg', 'image'],
      ['', 'photo.JPG', 'image'],
      ['', 'x.webp', 'image'],
      ['application/octet-stream', 'x.png', 'image'],
      ['', 'report.pdf', 'doc'],
      ['', 'noext', 'doc'],
      ['', 'trailing.', 'doc'],
      ['text/plain', 'a.txt', 'doc'],
    ];
    for (const [type, name, kind] of cases) assert.equal(attachmentKind(type, name), kind, `${type} ${name}`);
    assert.equal(imageType('', 'a.jpeg'), 'image/jpeg');
    assert.equal(dataUrlType('data:image/PNG;base64,AA'), 'image/png');
    assert.equal(dataUrlType('nonsense'), '');
  });
  await t.test('decoded size of a data URL', () => {
    for (const n of [0, 1, 2, 3, 4, 5, 716800, 716801]) assert.equal(decodedSize(dataUrl('image/png', n)), n, String(n));
  });
  await t.test('what passes unchanged', () => {
    const cases = [
      ['image/gif', 5242880, true],
      ['image/gif', 5242881, false],
      ['image/png', 512000, true],
      ['image/png', 512001, false],
      ['image/jpeg', 400 * KB, true],
      ['image/webp', 512000, true],
      ['image/bmp', 10, false],
      ['image/svg+xml', 10, false],
    ];
    for (const [type, size, pass] of cases) assert.equal(passesUnchanged(type, size), pass, `${type} ${size}`);
  });
  await t.test('canvas size never enlarges and keeps each side at least 1', () => {
    assert.deepEqual(scaledSize(4096, 3072, 2048), { width: 2048, height: 1536 });
    assert.deepEqual(scaledSize(3000, 4000, 1280), { width: 960, height: 1280 });
    assert.deepEqual(scaledSize(800, 600, 2048), { width: 800, height: 600 });
    assert.deepEqual(scaledSize(10000, 1, 2048), { width: 2048, height: 1 });
  });
});

test('normalisation tries 2048 then 1280 pixels', async () => {
  const calls = [];
  const encoder = (sizes) => async (_url, side) => {
    calls.push(side);
    const bytes = sizes[side];
    return bytes == null ? null : dataUrl('image/jpeg', bytes);
  };
  const big = { dataUrl: dataUrl('image/png', 600 * KB), type: 'image/png', size: 600 * KB };
  const cases = [
    ['fits at 2048', { 2048: 300 * KB }, [2048], 300 * KB],
    ['too big at 2048, fits at 1280', { 2048: 6 * MB, 1280: 2 * MB }, [2048, 1280], 2 * MB],
    ['too big at both', { 2048: 6 * MB, 1280: 5242881 }, [2048, 1280], null],
    ['cannot decode', {}, [2048], null],
  ];
  for (const [what, sizes, tried, result] of cases) {
    calls.length = 0;
    const out = await normaliseImage(big, encoder(sizes));
    assert.deepEqual(calls, tried, what);
    assert.equal(out == null ? null : decodedSize(out), result, what);
  }
  calls.length = 0;
  const small = { dataUrl: dataUrl('image/png', 400 * KB), type: 'image/png', size: 400 * KB };
  assert.equal(await normaliseImage(small, encoder({})), small.dataUrl);
  assert.deepEqual(calls, []);
});

// Browser parts for the attachment pipeline: files carry their bytes as a data URL.
function handlers({ reencodeTo = {}, uploadFails = false, unreadable = false, gate } = {}) {
  const uploads = [];
  return {
    uploads,
    readDataUrl: async (f) => {
      if (unreadable) throw new Error('NotReadableError');
      return f.dataUrl;
    },
    readable: async () => !unreadable,
    reencode: async (_u, side) => (reencodeTo[side] == null ? null : dataUrl('image/jpeg', reencodeTo[side])),
    upload: async (body, name, type) => {
      if (gate) await gate;
      if (uploadFails) throw new Error('down');
      uploads.push({ name, type, size: body.length ?? body.size });
      return { key: `k/${name}` };
    },
  };
}
const file = (name, type, size) => ({ name, type, size, dataUrl: dataUrl(type || 'application/octet-stream', Math.min(size, 6 * MB)) });

test('attachment entries from pick to ready or blocked', async (t) => {
  await t.test('at most 8: 10 picked with 3 present takes 5 and shows the notice', () => {
    const a = new Attachments();
    a.pick([file('1.txt', 'text/plain', 1), file('2.txt', 'text/plain', 1), file('3.txt', 'text/plain', 1)]);
    const added = a.pick(Array.from({ length: 10 }, (_, i) => file(`n${i}.txt`, 'text/plain', 1)));
    assert.equal(added.length, 5);
    assert.equal(a.entries.length, 8);
    assert.deepEqual(a.notice, { key: 'composer.attachLimit', vars: { max: 8 } });
    assert.deepEqual(a.entries.map((e) => e.id).slice(-2), ['att-7', 'att-8']);
    a.pick([file('x.txt', 'text/plain', 1)]);
    assert.equal(a.entries.length, 8);
    for (const e of a.entries.slice()) a.remove(e.id);
    assert.equal(a.notice, null, 'removing the last entry clears the notice');
    a.pick([file('y.txt', 'text/plain', 1)]);
    assert.equal(a.entries[0].id, 'att-9', 'ids only grow');
  });

  await t.test('empty and over 20 MiB are blocked at once', () => {
    const a = new Attachments();
    const added = a.pick([file('e.pdf', 'application/pdf', 0), file('big.pdf', 'application/pdf', 20971521), file('ok.pdf', 'application/pdf', 20971520)]);
    assert.deepEqual(a.entries.map((e) => [e.status, e.error]), [
      ['blocked', 'composer.empty'], ['blocked', 'composer.tooLarge'], ['processing', undefined],
    ]);
    assert.equal(added.length, 1);
    assert.equal(a.allReady(), false);
  });

  const imageCases = [
    { what: '400 KB PNG goes inline unchanged', f: file('a.png', 'image/png', 400 * KB), h: {}, want: { status: 'ready', inlineBytes: 400 * KB, inlineType: 'image/png', uploads: 0 } },
    { what: '600 KB PNG re-encoded small goes inline', f: file('b.png', 'image/png', 600 * KB), h: { reencodeTo: { 2048: 700 * KB } }, want: { status: 'ready', inlineBytes: 700 * KB, inlineType: 'image/jpeg', uploads: 0 } },
    { what: '600 KB PNG re-encoded over the inline limit is uploaded', f: file('c.png', 'image/png', 600 * KB), h: { reencodeTo: { 2048: 716801 } }, want: { status: 'ready', key: 'k/c.png', uploads: 1, uploadType: 'image/jpeg' } },
    { what: '4 MB GIF passes and is uploaded as GIF', f: file('d.gif', 'image/gif', 4 * MB), h: {}, want: { status: 'ready', key: 'k/d.gif', uploads: 1, uploadType: 'image/gif' } },
    { what: '6 MB GIF is re-encoded', f: file('e.gif', 'image/gif', 6 * MB), h: { reencodeTo: { 2048: 500 * KB } }, want: { status: 'ready', inlineBytes: 500 * KB, inlineType: 'image/jpeg', uploads: 0 } },
    { what: 'undecodable image is blocked', f: file('f.bmp', 'image/bmp', 10 * KB), h: {}, want: { status: 'blocked', error: 'composer.imageUnsendable', uploads: 0 } },
    { what: 'failed upload blocks', f: file('g.gif', 'image/gif', 4 * MB), h: { uploadFails: true }, want: { status: 'blocked', error: 'composer.uploadFailed', uploads: 0 } },
    { what: 'an image that cannot be read says so', f: file('j.png', 'image/png', 10 * KB), h: { unreadable: true }, want: { status: 'blocked', error: 'composer.unreadable', uploads: 0 } },
    { what: 'a document that cannot be read says so and is not uploaded', f: file('k.pdf', 'application/pdf', 10 * KB), h: { unreadable: true }, want: { status: 'blocked', error: 'composer.unreadable', uploads: 0 } },
    { what: 'document uploaded with its type', f: file('h.pdf', 'application/pdf', 3 * KB), h: {}, want: { status: 'ready', key: 'k/h.pdf', uploads: 1, uploadType: 'application/pdf' } },
    { what: 'document without a type', f: file('i.bin', '', 3 * KB), h: {}, want: { status: 'ready', key: 'k/i.bin', uploads: 1, uploadType: 'application/octet-stream' } },
  ];
  for (const c of imageCases) {
    await t.test(c.what, async () => {
      const a = new Attachments();
      const h = handlers(c.h);
      const [{ entry, file: f }] = a.pick([c.f]);
      await a.process(entry, f, h);
      const e = a.entries[0];
      assert.equal(e.status, c.want.status);
      if (c.want.error) assert.equal(e.error, c.want.error);
      if (c.want.inlineBytes) {
        assert.equal(decodedSize(e.inline), c.want.inlineBytes);
        assert.equal(dataUrlType(e.inline), c.want.inlineType);
        assert.equal(e.previewUrl, e.inline);
      }
      if (c.want.key) assert.equal(e.key, c.want.key);
      assert.equal(h.uploads.length, c.want.uploads);
      if (c.want.uploadType) assert.equal(h.uploads[0].type, c.want.uploadType);
    });
  }

  await t.test('a result for a removed entry is dropped', async () => {
    let open;
    const gate = new Promise((r) => (open = r));
    const a = new Attachments();
    const h = handlers({ gate });
    const [{ entry, file: f }] = a.pick([file('late.pdf', 'application/pdf', 5)]);
    const done = a.process(entry, f, h);
    a.remove(entry.id);
    a.pick([file('other.pdf', 'application/pdf', 5)]);
    open();
    await done;
    assert.deepEqual(a.entries.map((e) => [e.name, e.status]), [['other.pdf', 'processing']]);
  });
});

test('message lists from the ready entries', () => {
  const png = dataUrl('image/png', 10);
  const svg = dataUrl('image/svg+xml', 10);
  const entries = [
    { id: 'att-1', kind: 'image', name: 'a.png', mediaType: 'image/png', size: 10, status: 'ready', inline: png, previewUrl: png },
    { id: 'att-2', kind: 'image', name: 'b.jpg', mediaType: 'image/jpeg', size: 900000, status: 'ready', key: 'kb', previewUrl: 'data:image/jpeg;base64,AA' },
    { id: 'att-3', kind: 'doc', name: 'c.pdf', mediaType: 'application/pdf', size: 5, status: 'ready', key: 'kc' },
    { id: 'att-4', kind: 'doc', name: 'd.pdf', mediaType: 'application/pdf', size: 5, status: 'processing' },
    { id: 'att-5', kind: 'image', name: 'e.svg', mediaType: 'image/svg+xml', size: 10, status: 'ready', inline: svg },
    { id: 'att-6', kind: 'image', name: 'f.gif', mediaType: 'image/gif', size: 5, status: 'ready', key: 'kf' },
  ];
  const lists = buildSendLists(entries);
  assert.deepEqual(lists.images, [{ data: png }]);
  assert.deepEqual(lists.attachments, [
    { key: 'kb', name: 'b.jpg', mediaType: 'image/jpeg', size: 900000 },
    { key: 'kc', name: 'c.pdf', mediaType: 'application/pdf', size: 5 },
    { key: 'kf', name: 'f.gif', mediaType: 'image/gif', size: 5 },
  ]);
  assert.deepEqual(lists.echoImages.map((i) => [i.name, i.key]), [['a.png', undefined], ['b.jpg', 'kb']]);
  assert.deepEqual(lists.echoDocs, [{ name: 'c.pdf', mediaType: 'application/pdf', size: 5, key: 'kc' }]);
});

const DEPTS = [
  { id: 'd_sales', name: '영업', parentId: null },
  { id: 'd_team', name: '영업팀', parentId: 'd_sales' },
  { id: 'd_dev', name: '개발', parentId: null },
  { id: 'd_fe', name: '프론트엔드', parentId: 'd_dev' },
  { id: 'd_fe2', name: 'UI', parentId: 'd_fe' },
  { id: 'd_lab', name: '연구소', parentId: '__detached__' },
  { id: 'd_cs', name: '고객지원', parentId: 'd_gone' },
];

test('visible departments', () => {
  const ids = (list) => list.map((d) => d.id);
  const cases = [
    ['owner sees all', 'owner', [], ids(DEPTS)],
    ['admin in capitals sees all', 'ADMIN', [], ids(DEPTS)],
    ['member sees own and descendants', 'member', ['d_dev'], ['d_dev', 'd_fe', 'd_fe2']],
    ['member of a child sees no parent', 'MEMBER', ['d_team'], ['d_team']],
    ['detached is never below anything', 'member', ['__detached__'], []],
    ['a member of a missing parent sees its orphan', 'member', ['d_gone'], ['d_cs']],
    ['member without departments sees none', 'member', [], []],
  ];
  for (const [what, role, own, want] of cases) assert.deepEqual(ids(visibleDepartments(DEPTS, role, own)), want, what);
  const cyclic = [{ id: 'a', name: 'A', parentId: 'b' }, { id: 'b', name: 'B', parentId: 'a' }];
  assert.deepEqual(ids(visibleDepartments(cyclic, 'member', ['a'])), ['a', 'b']);
});

test('mention query, suggestions and the addressed department', async (t) => {
  await t.test('query at the caret', () => {
    const cases = [
      ['@', 1, { start: 0, query: '' }],
      ['hi @영', 5, { start: 3, query: '영' }],
      ['hi\n@dev', 7, { start: 3, query: 'dev' }],
      ['mail a@b', 8, null],
      ['@a\nb', 4, null],
      ['@' + 'x'.repeat(24), 25, { start: 0, query: 'x'.repeat(24) }],
      ['@' + 'x'.repeat(25), 26, null],
      ['@a @b', 2, { start: 0, query: 'a' }],
      ['no mention', 5, null],
    ];
    for (const [text, caret, want] of cases) assert.deepEqual(mentionQuery(text, caret), want, JSON.stringify([text, caret]));
  });
  await t.test('suggestions', () => {
    const names = (q, v = DEPTS) => suggestions(q, v).map((d) => d.name);
    assert.deepEqual(names(null), []);
    assert.deepEqual(names('', []), []);
    assert.deepEqual(names(''), DEPTS.map((d) => d.name));
    assert.deepEqual(names('영업'), ['영업', '영업팀']);
    assert.deepEqual(names('ui'), ['UI']);
    assert.deepEqual(names('영업 '), [], 'an exact name followed by a space is finished');
    assert.deepEqual(names('영 '), ['영업', '영업팀']);
    const many = Array.from({ length: 12 }, (_, i) => ({ id: `d${i}`, name: `팀${i}` }));
    assert.deepEqual(names('팀', many), many.slice(0, 8).map((d) => d.name));
    assert.deepEqual(names('', [{ id: 'x', name: '' }]), []);
  });
  await t.test('earliest mention, longer name at the same position', () => {
    const cases = [
      ['@영업팀 매출 알려줘', 'd_team'],
      ['@영업 매출', 'd_sales'],
      ['먼저 @개발 그리고 @영업팀', 'd_dev'],
      ['@영업팀 그리고 @개발', 'd_team'],
      ['영업팀 without at', ''],
      ['', ''],
    ];
    for (const [text, id] of cases) assert.equal(mentionedDepartment(text, DEPTS), id, text);
    // Whatever the list order: the longer name still wins at the same position.
    assert.equal(mentionedDepartment('@영업팀', DEPTS.slice().reverse()), 'd_team');
    assert.equal(mentionedDepartment('@영업팀', []), '');
  });
  await t.test('inserting and pre-filling', () => {
    assert.deepEqual(insertMention('hi @영 there', 5, 3, '영업팀'), { text: 'hi @영업팀  there', caret: 8 });
    assert.deepEqual(insertMention('@', 1, 0, 'UI'), { text: '@UI ', caret: 4 });
    assert.equal(prefillText('', '개발'), '@개발 ');
    assert.equal(prefillText('질문', '개발'), '@개발 질문');
    assert.equal(prefillText('hi @개발 x', '개발'), 'hi @개발 x');
  });
  await t.test('highlight wraps', () => {
    assert.equal(moveHighlight(0, 3, -1), 2);
    assert.equal(moveHighlight(2, 3, 1), 0);
    assert.equal(moveHighlight(7, 3, 1), 1);
    assert.equal(moveHighlight(0, 0, 1), 0);
  });
});

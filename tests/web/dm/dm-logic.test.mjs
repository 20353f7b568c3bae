// The direct-message rules: reading threads and messages, names, times, runs, read counts, the
// incremental merge, waveform bars, clocks and seeking, download names and the viewer's kinds.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  acceptPeaks, badgeText, barCount, barValues, clampSeek, clockLine, confirmSent, downloadName, formatSize, formatTime,
  initialOf, litBars, mediaSchemeUrl, mergeMessages, nonNegInt, parseAt, readDirectory, readMessages, readThreads,
  renamedTitle, runStarts, searchDirectory, threadAvatarSource, threadName, trackKey, unreadBy, unreadTotal, viewerKind,
  viewerMeta,
} from '../../../web/chat/dm-logic.js';

const tr = (key, p = {}) => (key === 'dmGroupFallback' ? `Group chat (${p.n})` : key);
const msg = (id, fields = {}) => ({ id, mine: false, body: '', at: '', kind: 'text', card: null, att: null, senderUid: '', senderEmail: '', senderName: '', senderAvatarUrl: '', ...fields });

describe('threads', () => {
  test('counts are non-negative integers; entries without an id are left out', () => {
    const list = readThreads({ threads: [
      { id: 'a', unread: 3.9, memberCount: '4' },
      { id: 'b', unread: -2, memberCount: 'x' },
      { id: 'c', unread: null, memberCount: Infinity },
      { unread: 5 }, null, 'x',
    ] });
    assert.deepEqual(list.map((t) => [t.id, t.unread, t.memberCount]), [['a', 3, 4], ['b', 0, 0], ['c', 0, 0]]);
    assert.equal(readThreads({}), null);
    assert.equal(unreadTotal(list), 3);
    assert.equal(nonNegInt(true), 0);
  });

  test('display names and avatar sources', () => {
    const [g1, g2, d1, d2, d3] = readThreads({ threads: [
      { id: 'g1', kind: 'group', title: '영업 TF', memberCount: 4, avatarUrl: 'v1' },
      { id: 'g2', kind: 'group', memberCount: 3 },
      { id: 'd1', kind: 'direct', peerName: '최준', peerEmail: 'jun@x', peerUid: 'u1', peerAvatarUrl: 'av 1' },
      { id: 'd2', peerEmail: 'jun@x', peerUid: 'u1' },
      { id: 'd3', kind: 'whatever', peerUid: 'u1' },
    ] });
    assert.deepEqual([g1, g2, d1, d2, d3].map((t) => threadName(t, tr)), ['영업 TF', 'Group chat (3)', '최준', 'jun@x', 'u1']);
    assert.deepEqual(threadAvatarSource(g1), { token: 'g:g1:v1', path: '/api/dm/threads/image?thread=g1' });
    assert.equal(threadAvatarSource(g2), null);
    assert.deepEqual(threadAvatarSource(d1), { token: 'd:av 1', path: '/api/org/directory/avatar?key=av%201' });
    assert.equal(initialOf('mina'), 'M');
    assert.equal(initialOf('  '), '?');
  });

  test('badge texts', () => {
    assert.deepEqual([0, -1, 1, 99, 100].map(badgeText), ['', '', '1', '99', '99+']);
  });
});

describe('times', () => {
  test('a date and time with a space and no zone is UTC', () => {
    assert.equal(parseAt('2024-03-05 10:20:30'), Date.UTC(2024, 2, 5, 10, 20, 30));
    assert.equal(parseAt('2024-03-05T10:20:30Z'), Date.UTC(2024, 2, 5, 10, 20, 30));
    assert.ok(Number.isNaN(parseAt('')));
    assert.ok(Number.isNaN(parseAt(12)));
  });

  test('today shows hour and minute in 24-hour form, other days month and day', () => {
    const now = new Date();
    const at = new Date(now);
    at.setHours(21, 7, 0, 0);
    const utc = at.toISOString().replace('T', ' ').replace(/\.\d+Z$/, '');
    assert.equal(formatTime(utc, now, 'en-GB'), '21:07');
    const older = new Date(Date.UTC(2020, 0, 15, 12));
    assert.equal(formatTime(older.toISOString(), now, 'en-US'), '1/15');
    assert.equal(formatTime('nonsense', now), '');
  });
});

describe('messages', () => {
  test('reading an answer keeps objects with an id and the read markers', () => {
    const r = readMessages({ messages: [{ id: 'm1', mine: 'yes', att: { durationMs: 3200.7, peaks: [1] } }, { body: 'x' }], reads: [{ at: '2024-01-01T00:00:00Z' }, {}, 3] });
    assert.equal(r.messages.length, 1);
    assert.equal(r.messages[0].mine, false);
    assert.equal(r.messages[0].att.durationMs, 3200);
    assert.deepEqual(r.reads, [{ at: '2024-01-01T00:00:00Z' }, { at: '' }]);
    assert.equal(readMessages({ reads: [] }), null);
  });

  test('runs follow side and sender key', () => {
    const list = [
      msg('1', { senderUid: 'a' }), msg('2', { senderUid: 'a' }), msg('3', { senderEmail: 'b' }),
      msg('4', { mine: true, senderUid: 'a' }), msg('5'), msg('6'),
    ];
    assert.deepEqual(runStarts(list), [true, false, true, true, true, true]);
  });

  test('missing or older read markers count as not read', () => {
    const reads = [{ at: '' }, { at: '2024-01-01T10:00:00Z' }, { at: '2024-01-01T12:00:00Z' }];
    assert.equal(unreadBy(reads, '2024-01-01T11:00:00Z'), 2);
    assert.equal(unreadBy(reads, '2024-01-01 09:00:00'), 1);
  });

  test('an incremental answer appends what is new; a first answer replaces', () => {
    const cur = [msg('a', { at: '1' }), msg('b', { at: '2' })];
    const inc = [msg('b', { at: '2' }), msg('c', { at: '3' })];
    assert.deepEqual(mergeMessages(cur, inc, true).messages.map((m) => m.id), ['a', 'b', 'c']);
    assert.equal(mergeMessages(cur, inc, true).cursor, '3');
    assert.deepEqual(mergeMessages(cur, inc, false).messages.map((m) => m.id), ['b', 'c']);
    assert.equal(mergeMessages(cur, [], true).cursor, null);
  });

  test('a confirmed send takes the real id, or is dropped when a poll already brought it', () => {
    const list = [msg('m1'), msg('tmp-5', { at: 'local' })];
    assert.deepEqual(confirmSent(list, 'tmp-5', 'm2', 'T2').map((m) => [m.id, m.at]), [['m1', ''], ['m2', 'T2']]);
    const polled = [msg('m1'), msg('m2'), msg('tmp-5')];
    assert.deepEqual(confirmSent(polled, 'tmp-5', 'm2', 'T2').map((m) => m.id), ['m1', 'm2']);
  });
});

describe('voice notes', () => {
  test('peaks: 1 to 128 numbers (numeric texts too), clamped, at least one above zero', () => {
    assert.deepEqual(acceptPeaks([0.5, '0.25', 2, -1]), [0.5, 0.25, 1, 0]);
    for (const bad of [Array(200).fill(0.5), [0, 0, 0], [0.5, null], [0.5, 'x'], [], 'peaks', [0.5, NaN]]) {
      assert.equal(acceptPeaks(bad), null, JSON.stringify(bad));
    }
    assert.equal(acceptPeaks(Array(128).fill(0.1)).length, 128);
  });

  test('bars follow the track width', () => {
    assert.deepEqual([[120, 40], [20, 8], [1000, 64], [0, 64], [undefined, 64]].map(([w]) => barCount(w)), [40, 8, 64, 64, 64]);
    const peaks = Array.from({ length: 64 }, (_, i) => i / 63);
    const bars = barValues(peaks, 40);
    assert.equal(bars.length, 40);
    assert.equal(bars[39], 1);
    // Fewer peaks than bars: each bar still takes one peak.
    assert.deepEqual(barValues([0.2, 0.9], 4), [0.2, 0.2, 0.9, 0.9]);
    assert.equal(litBars(0.5, 40), 20);
    assert.equal(litBars(0.01, 40), 1);
    assert.equal(litBars(2, 8), 8);
  });

  test('clock and seeking', () => {
    assert.equal(clockLine(65.9, 3.2), '1:05 / 0:03');
    assert.equal(clockLine(NaN, 0), '0:00 / 0:00');
    assert.equal(trackKey('ArrowRight', 0, 3), 2.95, 'never closer than 0.05 s to the end');
    assert.equal(trackKey('ArrowLeft', 2, 3), 0);
    assert.equal(trackKey('End', 1, 3), 2.95);
    assert.equal(trackKey('Home', 2, 3), 0);
    assert.equal(trackKey(' ', 2, 3), 'toggle');
    assert.equal(trackKey('Enter', 2, 3), 'toggle');
    assert.equal(trackKey('a', 2, 3), null);
    assert.equal(clampSeek(10, 0), 10, 'an unknown duration clamps only at 0');
  });

  test('download names', () => {
    const cases = [
      ['', 'voice.m4a'], ['. . .', 'voice.m4a'], ['\u0001\u001f\u007f', 'voice.m4a'], ['.m4a', 'm4a'], ['. .hidden', 'hidden'],
      ['a\\b/c:d*e?f"g<h>i|j.m4a', 'a_b_c_d_e_f_g_h_i_j.m4a'], ['folder/file.m4a', 'folder_file.m4a'],
      ['음성 메모.wav', '음성 메모.wav'], [`${'a'.repeat(119)} bcd`, 'a'.repeat(119)], [null, 'voice.m4a'],
    ];
    for (const [name, want] of cases) assert.equal(downloadName(name), want, JSON.stringify(name));
  });

  test('the scheme address encodes the identifier', () => {
    assert.equal(mediaSchemeUrl('m_voice 1'), 'dmmedia://localhost/m_voice%201');
  });
});

describe('file viewer and dialogs', () => {
  test('kinds by media type or extension', () => {
    const cases = [
      ['image/png', 'x', 'image'], ['', 'a.JPG', 'image'], ['', 'a.svg', 'image'], ['application/pdf', 'x', 'pdf'],
      ['', 'r.pdf', 'pdf'], ['text/plain', 'x', 'text'], ['', 'data.json', 'text'], ['', 'notes.md', 'text'],
      ['application/zip', 'a.zip', 'other'], ['', 'noext', 'other'],
    ];
    for (const [type, name, want] of cases) assert.equal(viewerKind(type, name), want, `${type} ${name}`);
  });

  test('sizes and the meta line', () => {
    assert.deepEqual([512, 5 * 1024, 20 * 1024, 3 * 1024 * 1024, 25 * 1024 * 1024, 0].map(formatSize), ['0.5 KB', '5.0 KB', '20 KB', '3.0 MB', '25 MB', '']);
    assert.equal(viewerMeta('application/zip', 'a.zip', 2048), 'application/zip · 2.0 KB');
    assert.equal(viewerMeta('', 'a.docx', 0), 'DOCX');
    assert.equal(viewerMeta('', 'noext', 0), '-');
  });

  test('group rename: trimmed, cut to 60, non-empty and changed', () => {
    assert.equal(renamedTitle('  새 이름 ', '옛 이름'), '새 이름');
    assert.equal(renamedTitle('   ', '옛 이름'), null);
    assert.equal(renamedTitle('옛 이름', '옛 이름'), null);
    assert.equal(renamedTitle('x'.repeat(70), ''), 'x'.repeat(60));
  });

  test('directory without the viewer, searched by name or e-mail', () => {
    const d = readDirectory({ viewerUserId: 'me', entries: [{ userId: 'me', name: 'Me' }, { userId: 'u1', name: 'Mina Park', email: 'mina@x' }, { userId: 'u2', name: '최준', email: 'JUN@x' }, { name: 'no id' }] });
    assert.deepEqual(d.map((e) => e.userId), ['u1', 'u2']);
    assert.deepEqual(searchDirectory(d, 'jun').map((e) => e.userId), ['u2']);
    assert.deepEqual(searchDirectory(d, 'PARK').map((e) => e.userId), ['u1']);
    assert.equal(searchDirectory(d, 'zzz').length, 0);
  });
});

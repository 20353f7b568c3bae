// The rules of notifications and approvals, without a DOM: labels, badge, time texts, the panel's
// order and lines, event answers, pending lists with decided ids, requests and decision frames.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  DECIDED_HIDE_MS, typeLabelKey, eventList, badgeCount, badgeText, timeText, panelEntries, rowLines, detailOf,
  readPath, acceptPending, isHidden, approvalRequest, decisionFrame,
} from '../../../web/core/notifications-logic.js';

/** A lookup that shows which key it was asked for. */
const t = (key) => `<${key}>`;

describe('labels and badge', () => {
  test('event types map to their labels; anything else is a notice', () => {
    const cases = [
      ['payment', 'eventPayment'], ['approval', 'eventApproval'], ['invite', 'eventInvite'], ['system', 'eventSystem'],
      ['billing', 'eventSystem'], [undefined, 'eventSystem'], [7, 'eventSystem'], ['__proto__', 'eventSystem'], ['toString', 'eventSystem'],
    ];
    for (const [type, key] of cases) assert.equal(typeLabelKey(type), key, String(type));
  });

  test('the count is pending approvals plus unread events, shown as "9+" above 9', () => {
    const ev = (read) => ({ id: String(Math.random()), read });
    const cases = [
      { pending: 0, events: [], count: 0 },
      { pending: 0, events: Array.from({ length: 10 }, () => ev(false)), count: 10, text: '9+' },
      { pending: 2, events: [ev(true), ev(false), ev(undefined)], count: 4, text: '4' },
      { pending: 9, events: [ev(true)], count: 9, text: '9' },
    ];
    for (const c of cases) {
      const n = badgeCount(Array.from({ length: c.pending }, (_, i) => ({ id: `a${i}` })), c.events);
      assert.equal(n, c.count);
      if (c.text) assert.equal(badgeText(n), c.text);
    }
  });
});

describe('time texts', () => {
  const now = new Date(2025, 2, 14, 15, 30);
  test('today shows the local hour and minute, other days month/day, bad or missing times nothing', () => {
    const cases = [
      [new Date(2025, 2, 14, 9, 5).toISOString(), '09:05'],
      [new Date(2025, 2, 14, 0, 0).getTime(), '00:00'],
      [new Date(2024, 2, 3, 9, 5).toISOString(), '3/3'],
      [new Date(2025, 2, 13, 23, 59).getTime(), '3/13'],
      [new Date(2025, 11, 25, 8, 0).toISOString(), '12/25'],
      [undefined, ''], [null, ''], ['', ''], ['not a date', ''], [{}, ''], [NaN, ''],
    ];
    for (const [v, want] of cases) assert.equal(timeText(v, now), want, String(v));
  });
});

describe('the panel', () => {
  test('pending approvals first in their order, then events newest first, undated events last', () => {
    const pending = [{ id: 'p2' }, { id: 'p1' }];
    const events = [
      { id: 'old', createdAt: '2025-01-01T00:00:00Z' },
      { id: 'nodate' },
      { id: 'new', createdAt: Date.parse('2025-03-01T00:00:00Z') },
      { id: 'mid', createdAt: '2025-02-01T00:00:00Z' },
      { id: 'bad', createdAt: 'soon' },
    ];
    assert.deepEqual(panelEntries(pending, events).map((e) => e.key), ['a-p2', 'a-p1', 'e-new', 'e-mid', 'e-old', 'e-nodate', 'e-bad']);
  });

  test('row lines and detail of approvals and events', () => {
    const cases = [
      { entry: { kind: 'approval', item: { id: 'a', dept: '경영지원', summary: '파일 수정' } }, row: ['<eventApproval> · 경영지원', '파일 수정'], detail: ['<eventApproval> · 경영지원', '파일 수정', ['reject', 'approve']] },
      { entry: { kind: 'approval', item: { id: 'a', summary: '파일 수정' } }, row: ['파일 수정', ''], detail: ['<eventApproval>', '파일 수정', ['reject', 'approve']] },
      { entry: { kind: 'approval', item: { id: 'a', summary: '  ' } }, row: ['  ', ''], detail: ['<eventApproval>', '<approvalDefaultSummary>', ['reject', 'approve']] },
      { entry: { kind: 'event', item: { id: 'e', type: 'invite', title: '합류', body: '본문', actionUrl: 'https://x.test/a' } }, row: ['<eventInvite> · 합류', '본문'], detail: ['<eventInvite> · 합류', '본문', ['open']] },
      { entry: { kind: 'event', item: { id: 'e', type: 'billing', title: '영수증' } }, row: ['<eventSystem> · 영수증', ''], detail: ['<eventSystem> · 영수증', '', []] },
      { entry: { kind: 'event', item: { id: 'e', type: 'payment', actionUrl: 42 } }, row: ['<eventPayment>', ''], detail: ['<eventPayment>', '', []] },
    ];
    for (const c of cases) {
      const r = rowLines(c.entry, t);
      assert.deepEqual([r.title, r.second], c.row);
      const d = detailOf(c.entry, t);
      assert.deepEqual([d.title, d.body, d.actions], c.detail);
    }
  });

  test('the read path encodes the event id', () => {
    assert.equal(readPath('ev 1/../x?y'), '/api/events/ev%201%2F..%2Fx%3Fy/read');
  });
});

describe('service answers', () => {
  test('the events array, with entries that are not objects or have no id left out', () => {
    assert.equal(eventList(null), null);
    assert.equal(eventList([]), null);
    assert.equal(eventList({ events: 'x' }), null);
    assert.deepEqual(eventList({ events: [] }), []);
    const list = eventList({ events: [null, 'x', [], { title: 'no id' }, { id: '' }, { id: 7, read: true }, { id: 'a', title: 'A' }] });
    assert.deepEqual(list, [{ id: '7', read: true }, { id: 'a', title: 'A' }]);
  });
});

describe('approvals', () => {
  test('a decided id stays hidden for a minute, then shows again if still listed', () => {
    const start = 1_000_000;
    const decided = new Map([['ap_1', start + DECIDED_HIDE_MS]]);
    const items = [{ id: 'ap_1', summary: 'x' }, { id: 'ap_2' }];
    assert.deepEqual(acceptPending(items, decided, start + 30_000).map((a) => a.id), ['ap_2']);
    assert.equal(isHidden(decided, 'ap_1', start + 30_000), true);
    assert.deepEqual(acceptPending(items, decided, start + 61_000).map((a) => a.id), ['ap_1', 'ap_2']);
    assert.equal(decided.has('ap_1'), false, 'the passed deadline is forgotten');
  });

  test('pending items must be objects with a text id; an id listed twice shows once', () => {
    const items = [null, 'ap', { id: 3 }, { id: '' }, { summary: 'no id' }, { id: 'b', summary: 'first' }, { id: 'a' }, { id: 'b', summary: 'again' }];
    const got = acceptPending(items, new Map(), 0);
    assert.deepEqual(got, [{ id: 'b', summary: 'first' }, { id: 'a' }]);
    assert.notEqual(got[1], items[6], 'items are copies');
  });

  test('a request needs a text id; its summary is trimmed', () => {
    assert.equal(approvalRequest({ type: 'approval_request' }), null);
    assert.equal(approvalRequest({ type: 'approval_request', id: 5 }), null);
    assert.equal(approvalRequest({ type: 'approval_request', id: '' }), null);
    assert.deepEqual(approvalRequest({ type: 'approval_request', id: 'ap', summary: '  rm -rf ~/tmp \n' }), { id: 'ap', summary: 'rm -rf ~/tmp' });
    assert.deepEqual(approvalRequest({ type: 'approval_request', id: 'ap', summary: {} }), { id: 'ap', summary: '' });
  });

  test('a decision carries the id, the choice twice and the workspace', () => {
    assert.deepEqual(decisionFrame('ap_1', false, 'ws_acme'), { type: 'approval_decision', id: 'ap_1', approve: false, approved: false, orgId: 'ws_acme' });
    assert.deepEqual(decisionFrame('ap_1', true, 'ws_acme'), { type: 'approval_decision', id: 'ap_1', approve: true, approved: true, orgId: 'ws_acme' });
  });
});

// Agent-chat rules: ownership of frames, chunk checks, list sections, history, reveal pace, notices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  messageId, frameUid, namesAnotherUser, belongsToOpen, adoptsCreated, normaliseChunk, senderLabel,
  parseConvoList, restoreConvoList, listSections, historyEntries, revealStep, nearBottom, noticeFor, resultText,
} from '../../../web/chat/chat-logic.js';

test('message identifier', () => {
  const id = messageId(1765000000000, () => 0.999);
  assert.equal(id, 'c-' + (1765000000000).toString(36) + 'zzzz');
  assert.match(messageId(), /^c-[0-9a-z]+$/);
  assert.notEqual(messageId(), messageId());
});

test('which frames are whose', async (t) => {
  await t.test('uid fields in order', () => {
    assert.equal(frameUid({ uid: ' ', askerUid: 'a', userId: 'u' }), 'a');
    assert.equal(frameUid({ ownerUid: 'o', userId: 'u' }), 'o');
    assert.equal(frameUid({ userId: ' u ' }), 'u');
    assert.equal(frameUid({ uid: 5 }), '');
  });
  await t.test('belongs to the open conversation', () => {
    const cases = [
      ['same conversation, no uid', { conversationId: 'c1' }, 'me', 'c1', true],
      ['same conversation, my uid', { conversationId: ' c1 ', uid: 'me' }, 'me', 'c1', true],
      ['another uid', { conversationId: 'c1', uid: 'you' }, 'me', 'c1', false],
      ['a uid while mine is unknown', { conversationId: 'c1', userId: 'me' }, null, 'c1', false],
      ['another conversation', { conversationId: 'c2' }, 'me', 'c1', false],
      ['no conversation on the frame', {}, 'me', 'c1', false],
      ['new conversation not yet created', { conversationId: 'c1' }, 'me', '', false],
    ];
    for (const [what, frame, uid, cur, want] of cases) assert.equal(belongsToOpen(frame, uid, cur), want, what);
    assert.equal(namesAnotherUser({}, null), false);
    assert.equal(namesAnotherUser({ uid: 'x' }, null), true);
  });
  await t.test('adopting a created conversation', () => {
    const now = 1000;
    const cases = [
      ['within the deadline', { id: 'c9' }, now + 1, true],
      ['a report is never adopted', { id: 'nc_weekly' }, now + 1, false],
      ['after the deadline', { id: 'c9' }, now, false],
      ['no deadline', { id: 'c9' }, 0, false],
      ['blank id', { id: '  ' }, now + 1, false],
      ['for another user', { id: 'c9', ownerUid: 'you' }, now + 1, false],
      ['for me', { id: 'c9', ownerUid: 'me' }, now + 1, true],
    ];
    for (const [what, frame, deadline, want] of cases) assert.equal(adoptsCreated(frame, 'me', deadline, now), want, what);
  });
});

test('chunk checks', () => {
  const cases = [
    ['plain', { conversationId: 'c', streamId: 's', delta: 'x', done: false }, { conversationId: 'c', streamId: 's', delta: 'x', done: false }],
    ['missing parts', { conversationId: 'c' }, { conversationId: 'c', streamId: '', delta: '', done: false }],
    ['kept strings', { conversationId: 'c', from: '영업', uid: 'u', userId: 5 }, { conversationId: 'c', streamId: '', delta: '', done: false, from: '영업', uid: 'u' }],
    ['no conversation', { streamId: 's' }, null],
    ['numeric stream', { conversationId: 'c', streamId: 1 }, null],
    ['object delta', { conversationId: 'c', delta: {} }, null],
    ['done as text', { conversationId: 'c', done: 'true' }, null],
    ['done true', { conversationId: 'c', done: true }, { conversationId: 'c', streamId: '', delta: '', done: true }],
  ];
  for (const [what, frame, want] of cases) assert.deepEqual(normaliseChunk(frame), want, what);
  assert.equal(senderLabel('TESSEL'), '');
  assert.equal(senderLabel(undefined), '');
  assert.equal(senderLabel('영업팀'), '영업팀');
});

test('conversation list', async (t) => {
  await t.test('a malformed entry voids the frame', () => {
    assert.deepEqual(parseConvoList({ conversations: [{ id: 'a', title: 'A' }] }), [{ id: 'a', title: 'A' }]);
    assert.equal(parseConvoList({ conversations: [{ id: 'a', title: 'A' }, { id: 'b' }] }), null);
    assert.equal(parseConvoList({ conversations: [null] }), null);
    assert.equal(parseConvoList({}), null);
    assert.deepEqual(parseConvoList({ conversations: [] }), []);
  });
  await t.test('restored from the cache', () => {
    assert.deepEqual(restoreConvoList([{ id: 'a' }, { title: 'x' }, { id: 'b', title: 'B' }, 3]), [{ id: 'a', title: '' }, { id: 'b', title: 'B' }]);
    assert.equal(restoreConvoList('nope'), null);
  });
  await t.test('sections', () => {
    const keys = (l) => listSections(l).map((s) => [s.key, s.rows.map((r) => r.id)]);
    assert.deepEqual(keys([]), []);
    assert.deepEqual(keys([{ id: 'a' }, { id: 'b' }]), [['', ['a', 'b']]]);
    assert.deepEqual(keys([{ id: 'a' }, { id: 'nc_1' }, { id: 'b' }, { id: 'nc_2' }]), [['reports', ['nc_1', 'nc_2']], ['chats', ['a', 'b']]]);
    assert.deepEqual(keys([{ id: 'nc_1' }]), [['reports', ['nc_1']]]);
  });
});

test('history entries', () => {
  assert.deepEqual(
    historyEntries([{ role: 'user', text: 'q' }, { role: 'assistant', text: 'a', fromLabel: '영업' }, { role: 'bot', fromLabel: '' }, null]),
    [{ role: 'user', text: 'q' }, { role: 'bot', text: 'a', fromLabel: '영업' }, { role: 'bot', text: '' }, { role: 'bot', text: '' }],
  );
  assert.deepEqual(historyEntries('x'), []);
});

test('reveal pace and following the bottom', () => {
  for (const [len, step] of [[9000, 100], [10, 2], [0, 2], [181, 3], [180, 2]]) assert.equal(revealStep(len), step, String(len));
  assert.equal(nearBottom(560, 400, 1000), true);
  assert.equal(nearBottom(559, 400, 1000), false);
});

test('desktop notices and result texts', () => {
  const cases = [
    ['chat text', { type: 'chat', text: 'hi', conversationId: 'c1' }, '', { body: 'hi', tag: 'c1' }],
    ['result text, open conversation', { type: 'result', result: { text: 'r' } }, 'c2', { body: 'r', tag: 'c2' }],
    ['result message', { type: 'task_result', result: { message: 'm' }, conversationId: 'c3' }, '', { body: 'm', tag: 'c3' }],
    ['no conversation known', { type: 'chat', text: 'hi' }, '', null],
    ['empty text', { type: 'chat', text: '', conversationId: 'c1' }, '', null],
    ['another user', { type: 'chat', text: 'hi', conversationId: 'c1', uid: 'you' }, '', null],
    ['other frame type', { type: 'agent_step', text: 'hi', conversationId: 'c1' }, '', null],
    ['cut to 140', { type: 'chat', text: 'x'.repeat(300), conversationId: 'c1' }, '', { body: 'x'.repeat(140), tag: 'c1' }],
  ];
  for (const [what, frame, cur, want] of cases) assert.deepEqual(noticeFor(frame, 'me', cur), want, what);
  assert.equal(resultText({ result: { text: 't', message: 'm' }, error: 'e' }), 't');
  assert.equal(resultText({ result: { message: '' }, error: 'e' }), '');
  assert.equal(resultText({ error: 'e' }), 'e');
  assert.equal(resultText({}), '');
});

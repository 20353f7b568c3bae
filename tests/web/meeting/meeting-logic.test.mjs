// The recording panel's pure rules: phases, the elapsed-time text, the service's answers and
// the transcript rows.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  nextPhase, readStatus, formatElapsed, readCreated, readJoined, startFailureKey, minutesVerdict, transcriptRows,
} from '../../../web/chat/meeting-logic.js';

describe('phases', () => {
  const cases = [
    ['idle', 'start', 'starting'],
    ['ended', 'start', 'starting'],
    ['starting', 'start', null], // a second press while the first start runs
    ['recording', 'start', null],
    ['starting', 'started', 'recording'],
    ['starting', 'failed', 'idle'],
    ['recording', 'stop', 'ended'],
    ['ended', 'stop', null], // a second press of the stop button
    ['idle', 'stop', null],
    ['starting', 'stop', null],
    ['recording', 'lost', 'ended'],
    ['recording', 'micFailed', 'idle'],
    ['ended', 'micFailed', null], // a late status answer after the user's stop
    ['recording', 'reset', 'idle'],
    ['starting', 'reset', 'idle'],
  ];
  for (const [from, event, to] of cases) {
    test(`${from} --${event}--> ${to}`, () => assert.equal(nextPhase(from, event), to));
  }
});

test('elapsed time: minutes and seconds with two digits at least', () => {
  const cases = [[0, '00:00'], [59, '00:59'], [60, '01:00'], [3725, '62:05'], [6000, '100:00'], [59.9, '00:59'], [-3, '00:00'], [NaN, '00:00']];
  for (const [secs, want] of cases) assert.equal(formatElapsed(secs), want, `${secs}`);
});

test('recorder status: only running false ends the recording', () => {
  const cases = [
    [{ running: true, secs: 12 }, { secs: 12, verdict: 'running' }],
    [{ running: false, secs: 0 }, { secs: 0, verdict: 'micFailed' }],
    [{ running: false, secs: 7 }, { secs: 7, verdict: 'lost' }],
    [{ running: false }, { secs: 0, verdict: 'micFailed' }],
    [null, { secs: 0, verdict: 'running' }],
    [{ secs: 'x', running: 'no' }, { secs: 0, verdict: 'running' }],
  ];
  for (const [answer, want] of cases) assert.deepEqual(readStatus(answer), want, JSON.stringify(answer));
});

test('creation answer', () => {
  const cases = [
    [true, { id: 'mt_1' }, { id: 'mt_1' }],
    [true, { id: '' }, { error: 'recErrStart' }],
    [true, {}, { error: 'recErrStart' }],
    [true, { id: 7 }, { error: 'recErrStart' }],
    [false, { id: 'mt_1' }, { error: 'recErrStart' }],
    [false, { error: 'no_token' }, { error: 'recErrNoPlan' }],
    [true, { error: 'no_token' }, { error: 'recErrNoPlan' }],
    [false, { error: 'invalid_title' }, { error: 'recErrStart' }],
    [false, null, { error: 'recErrStart' }],
  ];
  for (const [ok, body, want] of cases) assert.deepEqual(readCreated(ok, body), want, JSON.stringify([ok, body]));
});

test('join answer: participant and speaker', () => {
  assert.deepEqual(readJoined({ participantId: 'p1', displayName: '김데모' }, 'x'), { participantId: 'p1', speaker: '김데모' });
  assert.deepEqual(readJoined({}, '참석자'), { participantId: '', speaker: '참석자' });
  assert.deepEqual(readJoined({ participantId: 5, displayName: '' }, 'demo@tessel.test'), { participantId: '', speaker: 'demo@tessel.test' });
});

test('start failures and minutes statuses', () => {
  assert.equal(startFailureKey('already_recording'), 'recErrAlready');
  assert.equal(startFailureKey('lock'), 'recErrMic');
  assert.equal(startFailureKey('Command rec_start not found'), 'recErrMic');
  const statuses = [['DONE', 'done'], ['ERROR', 'error'], ['RUNNING', null], ['NONE', null], ['done', null], [undefined, null]];
  for (const [status, want] of statuses) assert.equal(minutesVerdict({ status }), want, String(status));
  assert.equal(minutesVerdict(null), null);
});

test('transcript rows: time of day, translation first, original beside it', () => {
  const rows = transcriptRows([
    { at: '2025-03-04T09:41:07.123Z', text: '안녕하세요' },
    { at: '2025-03-04T09:42:00Z', text: '회의를 시작합니다', translated: 'Let us begin' },
    { at: 17, text: '<b>x</b>', translated: '' },
    null,
    'junk',
  ]);
  assert.deepEqual(rows, [
    { time: '09:41', text: '안녕하세요', original: null },
    { time: '09:42', text: 'Let us begin', original: '회의를 시작합니다' },
    { time: '', text: '<b>x</b>', original: null },
  ]);
  assert.deepEqual(transcriptRows(undefined), []);
});

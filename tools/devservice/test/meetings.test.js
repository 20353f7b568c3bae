import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './helpers.js';
import { wavFile } from '../src/media.js';

function speech(seconds, rate = 16000) {
  const n = Math.round(seconds * rate);
  const x = new Float32Array(n);
  for (let i = 0; i < n; i += 1) x[i] = 0.3 * Math.sin((2 * Math.PI * 220 * i) / rate);
  return wavFile(x, rate);
}

describe('meetings gateway', () => {
  let s;
  let jwt;
  before(async () => { s = await startService(); jwt = await s.login(); });
  after(() => s.close());

  const gw = (path, opts = {}) => s.api(path, { jwt, ...opts });

  test('a workspace without a plan cannot record', async () => {
    const r = await gw('/api/gw/meetings?ws=ws_globex', { method: 'POST', body: { title: 'Weekly' } });
    assert.equal(r.status, 402);
    assert.equal(r.json.error, 'no_token');
  });

  test('create, join, upload chunks, end, then transcript and minutes', async () => {
    const made = await gw('/api/gw/meetings?ws=ws_acme', { method: 'POST', body: { title: '주간 회의' } });
    const id = made.json.id;
    const join = (await gw(`/api/gw/meetings/${id}?ws=ws_acme`, { method: 'POST', body: { action: 'join' } })).json;
    assert.deepEqual(Object.keys(join).sort(), ['displayName', 'participantId']);
    assert.equal(join.displayName, '김데모');

    // The recorder's request: bearer token and JSON, no workspace in the query.
    const chunk = { audio: speech(2.5).toString('base64'), participantId: join.participantId, speaker: join.displayName };
    assert.equal((await gw(`/api/gw/meetings/${id}/transcript`, { method: 'POST', body: chunk })).status, 200);
    await gw(`/api/gw/meetings/${id}?ws=ws_acme`, { method: 'POST', body: { action: 'leave', participantId: join.participantId } });
    await gw(`/api/gw/meetings/${id}?ws=ws_acme`, { method: 'POST', body: { action: 'end' } });
    // The last chunk is flushed after the meeting ended and still counts.
    const last = { audio: speech(1.2).toString('base64'), participantId: join.participantId, speaker: join.displayName };
    assert.equal((await gw(`/api/gw/meetings/${id}/transcript`, { method: 'POST', body: last })).status, 200);

    const rec = (await s.admin('/state/meetings')).json.meetings.find((m) => m.id === id);
    assert.deepEqual(rec.chunks.map((c) => [c.durationMs, c.samples, c.speaker, c.participantId, c.afterEnd]), [
      [2500, 40000, '김데모', join.participantId, false],
      [1200, 19200, '김데모', join.participantId, true],
    ]);

    const ko = (await gw(`/api/gw/meetings/${id}/transcript?lang=ko&ws=ws_acme`)).json.lines;
    assert.equal(ko.length, 2);
    assert.equal(ko[0].translated, undefined);
    assert.match(ko[0].at, /^\d{4}-\d\d-\d\dT\d\d:\d\d/);
    const en = (await gw(`/api/gw/meetings/${id}/transcript?lang=en&ws=ws_acme`)).json.lines;
    assert.equal(typeof en[0].translated, 'string');

    const started = await gw(`/api/gw/meetings/${id}/minutes?ws=ws_acme`, { method: 'POST' });
    assert.equal(started.status, 200);
    assert.equal(started.json.status, 'RUNNING');
    // Minutes are written after a short delay; poll rather than race a timer on a busy machine.
    let status = 'RUNNING';
    for (let i = 0; i < 100 && status === 'RUNNING'; i++) {
      await new Promise((r) => setTimeout(r, 50));
      status = (await gw(`/api/gw/meetings/${id}/minutes?ws=ws_acme`)).json.status;
    }
    assert.equal(status, 'DONE');
  });

  const badAudio = [
    { name: 'not Base64', audio: '*** not base64 ***' },
    { name: 'not a WAV file', audio: Buffer.from('hello world, this is not audio at all, not even close!').toString('base64') },
    { name: 'a 44.1 kHz WAV', audio: speech(0.5, 44100).toString('base64') },
    { name: 'no audio field', audio: undefined },
  ];
  for (const c of badAudio) {
    test(`a chunk with ${c.name} is refused`, async () => {
      const id = (await gw('/api/gw/meetings?ws=ws_acme', { method: 'POST', body: { title: 'x' } })).json.id;
      const r = await gw(`/api/gw/meetings/${id}/transcript`, { method: 'POST', body: { audio: c.audio, participantId: '', speaker: 'a' } });
      assert.equal(r.status, 400);
      assert.match(r.json.error, /^bad_audio/);
    });
  }

  test('minutes of a meeting without any speech end in ERROR', async () => {
    const id = (await gw('/api/gw/meetings?ws=ws_acme', { method: 'POST', body: { title: 'silent' } })).json.id;
    await gw(`/api/gw/meetings/${id}/minutes?ws=ws_acme`, { method: 'POST' });
    await new Promise((r) => setTimeout(r, 60));
    assert.equal((await gw(`/api/gw/meetings/${id}/minutes?ws=ws_acme`)).json.status, 'ERROR');
  });

  test('a meeting is not reachable from outside its workspace', async () => {
    const id = (await gw('/api/gw/meetings?ws=ws_acme', { method: 'POST', body: { title: 'x' } })).json.id;
    const lone = await s.login('lone@tessel.test', 'lone1234');
    assert.equal((await gw(`/api/gw/meetings/${id}/transcript`, { jwt: lone })).status, 403);
    assert.equal((await gw(`/api/gw/meetings/${id}/transcript?ws=ws_globex`)).status, 404);
  });
});

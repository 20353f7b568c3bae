// The meeting recording panel end to end: Chromium on `tessel-cli serve`, whose recorder
// commands run the real native recorder against a private PulseAudio daemon. The daemon's
// default source is a pipe that the test feeds with synthesized speech at real-time pace; the
// demo service's meetings gateway receives the chunks and writes the minutes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Stack, suiteUnless, unavailable, accountCommandsMissing, until, axeFindings, root, signIn } from './harness.js';

const RATE = 16000;

function soundToolsMissing() {
  for (const tool of ['pulseaudio', 'pactl', 'espeak-ng', 'sox']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `${tool} is missing`;
  }
  return null;
}


/** A PulseAudio daemon of the test's own, whose default source `mic` is a pipe. */
class Pulse {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-pulse-'));
    this.fifo = path.join(this.dir, 'mic.fifo');
    this.runtime = path.join(this.dir, 'runtime');
    fs.mkdirSync(this.runtime, { mode: 0o700 });
    fs.mkdirSync(path.join(this.dir, 'home'));
    this.server = `unix:${path.join(this.runtime, 'native')}`;
  }

  async start() {
    const script = path.join(this.dir, 'daemon.pa');
    fs.writeFileSync(script, [
      'load-module module-native-protocol-unix',
      'load-module module-null-sink sink_name=out',
      `load-module module-pipe-source source_name=mic file=${this.fifo} format=s16le rate=${RATE} channels=1`,
      'set-default-source mic',
      '',
    ].join('\n'));
    const env = {
      HOME: path.join(this.dir, 'home'), XDG_RUNTIME_DIR: this.runtime, PULSE_RUNTIME_PATH: this.runtime,
      PULSE_STATE_PATH: path.join(this.dir, 'home'), PATH: '/usr/bin:/bin',
    };
    const log = fs.openSync(path.join(this.dir, 'daemon.log'), 'w');
    this.child = spawn('pulseaudio', ['--system=no', '--exit-idle-time=-1', '-n', '--daemonize=no', '--use-pid-file=no',
      '--disable-shm=yes', '--log-target=stderr', '-F', script], { env, stdio: ['ignore', 'ignore', log] });
    fs.closeSync(log);
    await until(() => this.ctl('info') !== null, 15000, 'pulseaudio');
  }

  /** @param {string[]} args @returns {string|null} pactl's output, null when it failed */
  ctl(...args) {
    const r = spawnSync('pactl', ['-s', this.server, ...args], { encoding: 'utf8' });
    return r.status === 0 ? r.stdout : null;
  }

  /** Whether a client records from the daemon. */
  recording() {
    return (this.ctl('list', 'source-outputs', 'short') ?? '').trim() !== '';
  }

  /** Plays raw 16 kHz mono samples into the pipe at real-time pace, over and over, until stopped. */
  play(raw) {
    this.stopPlaying();
    const fd = fs.openSync(this.fifo, 'w');
    const block = (RATE / 50) * 2; // 20 ms
    let at = 0;
    const t0 = Date.now();
    let sent = 0;
    this.player = setInterval(() => {
      const due = Math.floor((Date.now() - t0) / 20);
      for (; sent < due; sent++) {
        if (at + block > raw.length) at = 0;
        fs.writeSync(fd, raw, at, block);
        at += block;
      }
    }, 20);
    this.playerFd = fd;
  }

  stopPlaying() {
    if (this.player) clearInterval(this.player);
    if (this.playerFd !== undefined) fs.closeSync(this.playerFd);
    this.player = undefined;
    this.playerFd = undefined;
  }

  stop() {
    this.stopPlaying();
    this.child?.kill('SIGTERM');
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** A few seconds of speech from espeak-ng as raw 16 kHz mono 16-bit samples. */
function speech(dir) {
  const wav = path.join(dir, 'speech.wav');
  const raw = path.join(dir, 'speech.raw');
  const said = spawnSync('espeak-ng', ['-w', wav, '회의를 시작하겠습니다. The meeting recorder captures speech from the microphone and uploads it in chunks.']);
  assert.equal(said.status, 0, 'espeak-ng');
  const conv = spawnSync('sox', [wav, '-t', 'raw', '-r', String(RATE), '-c', '1', '-e', 'signed', '-b', '16', '-L', raw]);
  assert.equal(conv.status, 0, 'sox');
  return fs.readFileSync(raw);
}

suiteUnless('the meeting recording panel end to end', unavailable() ?? accountCommandsMissing() ?? soundToolsMissing(), () => {
  const pulse = new Pulse();
  const stack = new Stack({ env: { PULSE_SERVER: pulse.server } });
  /** @type {import('playwright-core').Page} */
  let page;
  let context;
  let raw;
  const errors = [];

  before(async () => {
    await pulse.start();
    raw = speech(pulse.dir);
    await stack.start();
    // Minutes are written a moment after they are asked for.
    await stack.admin('/settings', { minutesDelayMs: 1500 });
    ({ page, context } = await stack.open());
    page.on('pageerror', (e) => errors.push(e.message));
    await signIn(page);
  });
  after(async () => {
    await context?.close();
    await stack.stop();
    pulse.stop();
  });

  const recStatus = () => page.evaluate(async () => (await globalThis.tesselShell.invoke('rec_status', {})).value);
  const meetings = async () => (await stack.admin('/state/meetings')).meetings;
  const meetingCalls = async (since) =>
    (await stack.admin(`/requests?since=${since}`)).requests
      .filter((r) => r.path.startsWith('/api/gw/meetings') && r.method === 'POST')
      .map((r) => `${r.path.split('?')[0]} ${JSON.parse(r.body || '{}').action ?? ''}`.trim());
  const lastSeq = async () => {
    const all = (await stack.admin('/requests')).requests;
    return all.length ? all[all.length - 1].seq : 0;
  };
  const text = (sel) => page.$eval(sel, (el) => el.textContent);
  const shown = (sel) => page.$eval(sel, (el) => !el.hidden).catch(() => false);

  /** Opens the panel with the keyboard and starts a meeting of that name. */
  async function startMeeting(name) {
    await page.focus('#recbtn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.rec-card');
    await page.waitForFunction(() => document.activeElement?.matches('.rec-card input'));
    await page.keyboard.type(name);
    await page.keyboard.press('Enter');
  }

  async function closePanel() {
    await page.keyboard.press('Escape');
    await page.waitForSelector('.rec-card', { state: 'detached' });
  }

  test('without a microphone: the message, and the meeting is ended', async () => {
    // An output's monitor is no microphone.
    assert.notEqual(pulse.ctl('set-default-source', 'out.monitor'), null);
    const since = await lastSeq();
    await startMeeting('마이크 없음');
    await page.waitForFunction(() => document.querySelector('.rec-message')?.textContent !== '', null, { timeout: 10000 });
    assert.equal(await text('.rec-message'), '마이크를 열 수 없어요. 시스템 설정에서 마이크 권한을 확인해 주세요.');
    assert.equal(await shown('.rec-idle'), true);
    assert.equal((await recStatus()).running, false);
    await until(async () => (await meetingCalls(since)).length === 4, 5000, 'leave and end');
    const id = (await meetings()).find((m) => m.title === '마이크 없음').id;
    assert.deepEqual(await meetingCalls(since), ['/api/gw/meetings', `/api/gw/meetings/${id} join`, `/api/gw/meetings/${id} leave`, `/api/gw/meetings/${id} end`]);
    const m = (await meetings()).find((x) => x.id === id);
    assert.equal(m.ended, true);
    assert.deepEqual(m.chunks, []);
    await closePanel();
    assert.notEqual(pulse.ctl('set-default-source', 'mic'), null);
  });

  test('a meeting recorded, ended and written up', async () => {
    const since = await lastSeq();
    await startMeeting('주간 회의');
    await page.waitForSelector('.rec-live:not([hidden])', { timeout: 10000 });
    await until(() => pulse.recording(), 10000, 'the recorder to connect to the sound server');
    pulse.play(raw);
    const startedAt = Date.now();
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('rec-stop')), true);
    assert.deepEqual(await axeFindings(page), []);

    // The time counts up from the recorder's own seconds.
    await page.waitForFunction(() => document.querySelector('.rec-elapsed')?.textContent >= '00:03', null, { timeout: 10000 });
    const status = await recStatus();
    assert.equal(status.running, true);
    assert.ok(status.secs >= 3);
    assert.equal(await text('.rec-transcript'), '말이 시작되면 30초 간격으로 여기에 쌓입니다.');
    assert.equal(await page.$eval('#recbtn', (b) => b.classList.contains('recording')), true);
    await page.screenshot({ path: path.join(root, 'build/meeting-recording.png') });

    // Closing the dialog leaves the recording running; reopening shows it.
    await closePanel();
    assert.equal((await recStatus()).running, true);
    await page.focus('#recbtn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.rec-live:not([hidden])');
    await page.waitForFunction(() => document.activeElement?.classList.contains('rec-stop'));

    while (Date.now() - startedAt < 5000) await new Promise((r) => setTimeout(r, 200));
    const seqBeforeEnd = await lastSeq();
    await page.keyboard.press('Enter'); // ends the recording
    const recordedFor = (Date.now() - startedAt) / 1000;
    await page.waitForSelector('.rec-ended:not([hidden])');
    assert.equal((await recStatus()).running, false);
    const id = (await meetings()).find((m) => m.title === '주간 회의').id;
    await until(async () => (await meetingCalls(seqBeforeEnd)).includes(`/api/gw/meetings/${id} end`), 5000, 'the end call');
    const calls = await meetingCalls(since);
    assert.deepEqual(calls.filter((c) => !c.endsWith('/transcript')), [
      '/api/gw/meetings', `/api/gw/meetings/${id} join`, `/api/gw/meetings/${id} leave`, `/api/gw/meetings/${id} end`,
    ]);

    // The recorder sends what it captured when it stops: one chunk of about the recorded time
    // (the capture notices the stop within its one-second turn and hears until then).
    const chunks = await until(async () => {
      const m = (await meetings()).find((x) => x.id === id);
      return m.chunks.length ? m.chunks : null;
    }, 10000, 'the chunk');
    pulse.stopPlaying();
    assert.equal(chunks.length, 1);
    assert.equal(chunks[0].speaker, '김데모');
    assert.match(chunks[0].participantId, /^p/);
    assert.ok(chunks[0].durationMs > 2500 && chunks[0].durationMs < recordedFor * 1000 + 1500, `chunk of ${chunks[0].durationMs} ms`);
    assert.ok(chunks[0].rms > 0.01, 'speech, not silence');

    // The transcript is fetched again after the end and shows the chunk's line.
    await page.waitForSelector('.rec-line', { timeout: 10000 });
    assert.match(await text('.rec-line'), /^\d\d:\d\d 김데모: \(\d+\.\d초 분량의 발화 — 데모 전사\)$/);

    // Minutes, with the keyboard.
    await page.waitForFunction(() => document.activeElement?.matches('.rec-ended .btn.primary'));
    await page.keyboard.press('Enter');
    assert.equal(await text('.rec-minutes'), '회의록을 정리하고 있어요… (최대 2분)');
    await page.waitForFunction(() => document.querySelector('.rec-minutes')?.textContent.startsWith('회의록이 페이지에'), null, { timeout: 15000 });
    assert.equal(await text('.rec-minutes'), '회의록이 페이지에 저장됐어요. 웹의 페이지에서 확인하세요.');
    assert.equal((await meetings()).find((x) => x.id === id).minutes.status, 'DONE');
    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/meeting-minutes.png') });
    await closePanel();
    assert.deepEqual(errors, []);
  });

  test('a workspace switch ends a running recording in the workspace it began in', async () => {
    await startMeeting('전환 전');
    await page.waitForSelector('.rec-live:not([hidden])', { timeout: 10000 });
    await until(() => pulse.recording(), 10000, 'the recorder to connect');
    pulse.play(raw);
    await page.waitForFunction(() => document.querySelector('.rec-elapsed')?.textContent >= '00:02', null, { timeout: 10000 });
    await closePanel();
    await page.click('#sbws .ws-current');
    await page.click('#sbws .ws-row[data-id=ws_globex]');
    const m = await until(async () => {
      const x = (await meetings()).find((y) => y.title === '전환 전');
      return x.ended && x.chunks.length ? x : null;
    }, 10000, 'the meeting ended with its chunk');
    pulse.stopPlaying();
    assert.equal(m.workspaceId, 'ws_acme');
    assert.equal(Object.values(m.participants)[0].left, true);
    assert.equal((await recStatus()).running, false);

    // The other workspace has no plan for recordings; its page, the dialog too, speaks English.
    await page.waitForSelector('#sbws .ws-current .ws-name');
    await page.waitForFunction(() => document.querySelector('#sbws .ws-name')?.textContent === 'Globex Trading');
    await startMeeting('플랜 없음');
    await page.waitForFunction(() => document.querySelector('.rec-message')?.textContent !== '', null, { timeout: 5000 });
    assert.equal(await text('.rec-message'), 'Recording is available in workspaces with a plan.');
    assert.equal((await recStatus()).running, false);
    await closePanel();
    await page.click('#sbws .ws-current');
    await page.click('#sbws .ws-row[data-id=ws_acme]');
    await page.waitForFunction(() => document.querySelector('#sbws .ws-name')?.textContent === '테셀랩');
    assert.deepEqual(errors, []);
  });

  test('a recording left running by a reloaded page can be ended from the dialog', async () => {
    await startMeeting('새로고침 전');
    await page.waitForSelector('.rec-live:not([hidden])', { timeout: 10000 });
    await page.reload();
    await page.waitForSelector('#app > .shell', { timeout: 10000 });
    assert.equal((await recStatus()).running, true, 'the native recorder outlives the page');
    await page.focus('#recbtn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.rec-message')?.textContent !== '', null, { timeout: 5000 });
    assert.equal(await text('.rec-message'), '이미 다른 녹음이 진행 중이에요. 그 녹음을 끝낸 뒤 다시 시작해 주세요.');
    assert.deepEqual(await axeFindings(page), []);
    await page.click('.rec-idle .btn:not(.primary)');
    await page.waitForFunction(() => document.querySelector('.rec-message')?.textContent === '');
    assert.equal((await recStatus()).running, false);
    await closePanel();
    assert.deepEqual(errors, []);
  });
});

// The meeting recording panel: a face-to-face meeting is created and joined on the service's
// meetings gateway, the native recorder captures and uploads its audio, the panel shows the
// elapsed time and the live transcript, ends the meeting and follows the writing of its minutes.
//
// The recording belongs to the page, not to the dialog: closing the dialog leaves it running,
// and the next opening shows it again. Every service call of a meeting goes to the workspace,
// and with the token, the meeting was started in, so a meeting is still ended properly after
// a workspace switch or a sign-out.

import { h } from '../core/dom.js';
import { icon } from '../core/icons.js';
import { invoke } from '../core/bridge.js';
import { t, onRerender } from '../core/i18n.js';
import { apiFetch } from '../core/http.js';
import { openOverlay, closeOverlay, getOverlay } from '../core/overlay.js';
import { showToast } from '../core/toast.js';
import { getJwt, getOrgId, getName } from '../core/session.js';
import { onWorkspaceReset } from '../core/lifecycle.js';
import { onFrameRender, setFrameAction } from '../core/frame.js';
import {
  nextPhase, readStatus, formatElapsed, readCreated, readJoined, startFailureKey, minutesVerdict, transcriptRows,
  TITLE_MAX, ELAPSED_MS, TRANSCRIPT_MS, AFTER_STOP_MS, MINUTES_WAIT_MS, MINUTES_TRIES,
} from './meeting-logic.js';

const KIND = 'meeting';

/**
 * @typedef {{id: string, participantId: string, jwt: string, orgId: string}} Meeting
 * @typedef {'none'|'working'|'done'|'error'|'slow'} MinutesState
 * @typedef {'idle'|'recording'|'ended'} View
 */

const state = {
  /** @type {import('./meeting-logic.js').Phase} */
  phase: 'idle',
  /** @type {Meeting|null} */
  meeting: null,
  // Bumped by a workspace switch or sign-out: every answer awaited before it is dropped.
  gen: 0,
  secs: 0,
  /** @type {string} text key of the message line, '' for none */
  message: '',
  // A recording the page does not know of (started before the page was loaded) is running.
  foreign: false,
  /** @type {MinutesState} */
  minutes: 'none',
  /** @type {{time: string, text: string, original: string|null}[]|null} null: nothing fetched yet */
  lines: null,
  /** @type {Promise<void>} the leave and end calls of the last ended meeting */
  ending: Promise.resolve(),
  statusBusy: false,
  transcriptBusy: false,
  /** @type {ReturnType<typeof setInterval>|null} */
  elapsedTimer: null,
  /** @type {ReturnType<typeof setInterval>|null} */
  transcriptTimer: null,
  /** @type {ReturnType<typeof setTimeout>|null} */
  afterStopTimer: null,
};

/** @type {View} the section the open dialog shows */
let view = 'idle';

/**
 * The open dialog's parts.
 * @type {null | {card: HTMLElement, idle: HTMLElement, input: HTMLInputElement, start: HTMLButtonElement,
 *   stopForeign: HTMLButtonElement, message: HTMLElement, rec: HTMLElement, elapsed: HTMLElement,
 *   stop: HTMLButtonElement, ended: HTMLElement, endedLine: HTMLElement, makeMinutes: HTMLButtonElement,
 *   minutesLine: HTMLElement, transcript: HTMLElement, close: HTMLButtonElement}}
 */
let ui = null;
// Element ids of each dialog are its own: a replaced dialog stays in the document while it fades.
let openings = 0;

/** Read-only view of the panel's state (tests). */
export function meetingState() {
  return {
    phase: state.phase,
    meeting: state.meeting ? { ...state.meeting } : null,
    secs: state.secs,
    minutes: state.minutes,
    view,
    open: ui !== null,
    timers: { elapsed: state.elapsedTimer !== null, transcript: state.transcriptTimer !== null },
  };
}

/** @param {import('./meeting-logic.js').PhaseEvent} event @returns {boolean} whether it applied */
function move(event) {
  const next = nextPhase(state.phase, event);
  if (next === null) return false;
  state.phase = next;
  return true;
}

// ---- service calls ----------------------------------------------------------------------

/** @param {Response} res @returns {Promise<any>} the body as an object, {} when unreadable */
async function bodyOf(res) {
  try {
    const v = await res.json();
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

/** @param {Meeting} m @param {string} [rest] */
const meetingPath = (m, rest = '') => `/api/gw/meetings/${encodeURIComponent(m.id)}${rest}`;

/** @param {Meeting} m @param {string} rest @param {RequestInit} [options] */
function meetingFetch(m, rest, options) {
  return apiFetch(meetingPath(m, rest), options, m);
}

/** @param {object} body */
const post = (body) => ({ method: 'POST', body: JSON.stringify(body) });

/**
 * Leaves and then ends the meeting when both identifiers are known; failures are ignored.
 * @param {Meeting|null} m
 */
async function leaveAndEnd(m) {
  if (!m || !m.id || !m.participantId) return;
  for (const body of [{ action: 'leave', participantId: m.participantId }, { action: 'end' }]) {
    try {
      await meetingFetch(m, '', post(body));
    } catch {
      /* ignored: the meeting ends on the service's side anyway */
    }
  }
}

// ---- timers -----------------------------------------------------------------------------

function stopElapsedTimer() {
  if (state.elapsedTimer !== null) clearInterval(state.elapsedTimer);
  state.elapsedTimer = null;
}

function stopTranscriptTimer() {
  if (state.transcriptTimer !== null) clearInterval(state.transcriptTimer);
  state.transcriptTimer = null;
}

function stopAfterStopTimer() {
  if (state.afterStopTimer !== null) clearTimeout(state.afterStopTimer);
  state.afterStopTimer = null;
}

function startTranscriptTimer() {
  stopTranscriptTimer();
  fetchTranscript();
  state.transcriptTimer = setInterval(fetchTranscript, TRANSCRIPT_MS);
}

/** One turn of the elapsed-time timer: ask the recorder, show its time, notice its end. */
async function tick() {
  if (state.statusBusy) return;
  state.statusBusy = true;
  const gen = state.gen;
  let answer;
  try {
    answer = await invoke('rec_status');
  } catch {
    return; // asked again on the next turn
  } finally {
    state.statusBusy = false;
  }
  if (gen !== state.gen) return;
  const { secs, verdict } = readStatus(answer);
  state.secs = secs;
  if (verdict === 'running') {
    render();
    return;
  }
  stopElapsedTimer();
  if (state.phase === 'recording') recorderStopped(verdict);
  render();
}

/**
 * The recorder stopped although nobody asked it to: before its first second the input never
 * opened (no microphone, no permission, no sound server); later, something else stopped it.
 * @param {'lost'|'micFailed'} verdict
 */
function recorderStopped(verdict) {
  const m = state.meeting;
  stopTranscriptTimer();
  if (!move(verdict)) return;
  if (verdict === 'micFailed') {
    state.meeting = null;
    state.lines = null;
    state.message = 'recErrMic';
    state.ending = leaveAndEnd(m);
    view = 'idle';
    if (!ui) showToast(t('recErrMic'));
  } else {
    state.ending = leaveAndEnd(m);
    view = 'ended';
    scheduleLastTranscript();
  }
}

function scheduleLastTranscript() {
  stopAfterStopTimer();
  state.afterStopTimer = setTimeout(() => {
    state.afterStopTimer = null;
    fetchTranscript();
  }, AFTER_STOP_MS);
}

// ---- transcript -------------------------------------------------------------------------

/** Fetches the transcript in Korean; any failure leaves what is shown. */
async function fetchTranscript() {
  const m = state.meeting;
  if (!m || state.transcriptBusy) return;
  state.transcriptBusy = true;
  const gen = state.gen;
  try {
    const res = await meetingFetch(m, '/transcript?lang=ko');
    if (!res.ok) return;
    const body = await bodyOf(res);
    if (gen !== state.gen || state.meeting !== m || !Array.isArray(body.lines)) return;
    const rows = transcriptRows(body.lines);
    // Unchanged rows are left alone, so a reader scrolled back up is not sent to the end.
    if (JSON.stringify(rows) === JSON.stringify(state.lines)) return;
    state.lines = rows;
    renderTranscript();
  } catch {
    /* left unchanged; the timer asks again */
  } finally {
    state.transcriptBusy = false;
  }
}

function renderTranscript() {
  if (!ui) return;
  const box = ui.transcript;
  if (state.lines === null) {
    box.replaceChildren();
    return;
  }
  if (state.lines.length === 0) {
    box.replaceChildren(h('p', { class: 'rec-transcript-empty', text: t('recTranscriptEmpty') }));
    return;
  }
  box.replaceChildren(
    ...state.lines.map((row) =>
      h('p', { class: 'rec-line' }, [
        h('span', { class: 'rec-line-time', text: row.time }),
        ' ',
        h('span', { class: 'rec-line-text', text: row.text }),
        row.original === null ? null : h('span', { class: 'rec-line-original', text: ` (${row.original})` }),
      ]),
    ),
  );
  box.scrollTop = box.scrollHeight;
}

// ---- start, stop, minutes ---------------------------------------------------------------

/** Starts a recording of a new meeting named by the dialog's field. */
async function startRecording() {
  if (!ui) return;
  const title = ui.input.value.trim();
  if (!title || !move('start')) return;
  const gen = state.gen;
  const scope = { jwt: getJwt(), orgId: getOrgId() };
  const stale = () => gen !== state.gen;
  state.message = '';
  state.foreign = false;
  render();

  /** @param {string} key */
  const fail = (key) => {
    move('failed');
    state.message = key;
    render();
    if (!ui) showToast(t(key)); // the dialog was closed meanwhile
  };

  let created;
  try {
    const res = await apiFetch('/api/gw/meetings', post({ title }), scope);
    created = readCreated(res.ok, await bodyOf(res));
  } catch {
    if (!stale()) fail('recErrStart');
    return;
  }
  if (stale()) return;
  if ('error' in created) {
    fail(created.error);
    return;
  }

  let joined;
  try {
    const res = await apiFetch(`/api/gw/meetings/${encodeURIComponent(created.id)}`, post({ action: 'join' }), scope);
    joined = readJoined(await bodyOf(res), getName());
  } catch {
    if (!stale()) fail('recErrStart');
    return;
  }
  if (stale()) return;

  /** @type {Meeting} */
  const m = { id: created.id, participantId: joined.participantId, ...scope };
  state.meeting = m;
  try {
    await invoke('rec_start', { jwt: scope.jwt, meetingId: m.id, participantId: m.participantId, speaker: joined.speaker });
  } catch (err) {
    if (stale()) return;
    // Nothing will be recorded for this meeting: it is ended at once.
    state.meeting = null;
    state.ending = leaveAndEnd(m);
    const key = startFailureKey(err);
    state.foreign = key === 'recErrAlready';
    fail(key);
    return;
  }
  if (stale()) {
    // Signed out or switched while the recorder started: end what was just begun.
    invoke('rec_stop').catch(() => {});
    leaveAndEnd(m);
    return;
  }

  move('started');
  state.secs = 0;
  state.lines = null;
  state.minutes = 'none';
  view = 'recording';
  render();
  renderTranscript();
  ui?.stop.focus();
  stopElapsedTimer();
  state.elapsedTimer = setInterval(tick, ELAPSED_MS);
  startTranscriptTimer();
}

/** Ends the recording: the recorder first, then the meeting on the service. */
async function stopRecording() {
  if (!move('stop')) return;
  const m = state.meeting;
  const gen = state.gen;
  stopElapsedTimer();
  stopTranscriptTimer();
  try {
    await invoke('rec_stop');
  } catch {
    /* ignored */
  }
  if (gen !== state.gen) return;
  state.ending = leaveAndEnd(m);
  try {
    // The recorder's count no longer moves once it is stopped: the recording's length.
    state.secs = readStatus(await invoke('rec_status')).secs;
  } catch {
    /* the last count shown stays */
  }
  if (gen !== state.gen) return;
  view = 'ended';
  render();
  ui?.makeMinutes.focus();
  scheduleLastTranscript();
}

/** Stops a recording the page did not start (left from before the page was loaded). */
async function stopForeign() {
  try {
    await invoke('rec_stop');
  } catch {
    /* ignored */
  }
  state.foreign = false;
  if (state.message === 'recErrAlready') state.message = '';
  render();
  ui?.input.focus();
}

/** Asks for the minutes and follows them for up to two minutes. */
async function makeMinutes() {
  const m = state.meeting;
  if (!m || state.phase !== 'ended' || state.minutes === 'working' || state.minutes === 'done') return;
  const gen = state.gen;
  const current = () => gen === state.gen && state.meeting === m;
  state.minutes = 'working';
  render();
  // The meeting is ended on the service before its minutes are asked for.
  await state.ending;
  try {
    await meetingFetch(m, '/minutes', { method: 'POST' });
  } catch {
    /* ignored: the status polls tell */
  }
  for (let i = 0; i < MINUTES_TRIES; i++) {
    await new Promise((resolve) => setTimeout(resolve, MINUTES_WAIT_MS));
    if (!current()) return;
    let verdict = null;
    try {
      const res = await meetingFetch(m, '/minutes');
      if (res.ok) verdict = minutesVerdict(await bodyOf(res));
    } catch {
      /* still working */
    }
    if (!current()) return;
    if (verdict) {
      state.minutes = verdict;
      render();
      return;
    }
  }
  state.minutes = 'slow';
  render();
}

// ---- the dialog -------------------------------------------------------------------------

const MINUTES_TEXT = /** @type {Record<MinutesState, string>} */ ({
  none: '',
  working: 'recMinutesWorking',
  done: 'recMinutesDone',
  error: 'recMinutesError',
  slow: 'recMinutesSlow',
});

/** Brings the open dialog and the sidebar button in line with the state. */
function render() {
  document.getElementById('recbtn')?.classList.toggle('recording', state.phase === 'recording');
  if (!ui) return;
  ui.idle.hidden = view !== 'idle';
  ui.rec.hidden = view !== 'recording';
  ui.ended.hidden = view !== 'ended';
  ui.transcript.hidden = view === 'idle';
  ui.start.disabled = state.phase === 'starting';
  ui.input.disabled = state.phase === 'starting';
  ui.stopForeign.hidden = !(view === 'idle' && state.foreign);
  ui.message.textContent = state.message ? t(state.message) : '';
  ui.elapsed.textContent = formatElapsed(state.secs);
  ui.endedLine.textContent = t('recEnded', { time: formatElapsed(state.secs) });
  // Kept focusable while the minutes are written (a disabled button would drop the focus).
  ui.makeMinutes.setAttribute('aria-disabled', String(state.minutes === 'working'));
  if (state.minutes === 'done' && !ui.makeMinutes.hidden) {
    if (document.activeElement === ui.makeMinutes) ui.close.focus();
    ui.makeMinutes.hidden = true;
  } else if (state.minutes !== 'done') {
    ui.makeMinutes.hidden = false;
  }
  const key = MINUTES_TEXT[state.minutes];
  ui.minutesLine.dataset.state = state.minutes;
  ui.minutesLine.replaceChildren(
    ...(state.minutes === 'working' ? [h('span', { class: 'spinner', 'aria-hidden': 'true' })] : []),
    ...(state.minutes === 'done' ? [icon('check', 16)] : []),
    key ? t(key) : '',
  );
}

/** Opens the recording dialog (the sidebar's microphone button); an open one is replaced. */
export function openMeetingPanel() {
  const gen = state.gen;
  // The dialog opens on the recording while one runs, otherwise ready for a new meeting.
  view = state.phase === 'recording' ? 'recording' : 'idle';
  if (view === 'idle') state.message = '';
  openOverlay({
    kind: KIND,
    label: t('recTitle'),
    backdropClass: 'rec-backdrop',
    cardClass: 'overlay-card rec-card',
    closeDelay: 180,
    onClose() {
      ui = null;
      stopTranscriptTimer();
    },
    build(card, close) {
      openings += 1;
      const titleId = `rec-title-${openings}`;
      const introId = `rec-intro-${openings}`;
      const nameId = `rec-name-${openings}`;
      card.removeAttribute('aria-label');
      card.setAttribute('aria-labelledby', titleId);
      card.setAttribute('aria-describedby', introId);
      const closeBtn = h('button', {
        type: 'button', class: 'icon-btn rec-close', title: t('recClose'), 'aria-label': t('recClose'),
        'data-i18n-title': 'recClose', 'data-i18n-label': 'recClose', on: { click: close },
      }, [icon('close', 18)]);

      const input = /** @type {HTMLInputElement} */ (h('input', { type: 'text', id: nameId, class: 'field', maxlength: String(TITLE_MAX), autocomplete: 'off' }));
      const start = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'btn primary', 'data-i18n': 'recStart', text: t('recStart') }));
      const stopForeignBtn = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'btn', 'data-i18n': 'recStop', text: t('recStop') }));
      const message = h('p', { class: 'form-error rec-message', role: 'alert' });
      const idle = h('div', { class: 'rec-idle' }, [
        h('label', { class: 'rec-label', for: nameId, 'data-i18n': 'recNameLabel', text: t('recNameLabel') }),
        input,
        message,
        h('div', { class: 'dialog-actions' }, [stopForeignBtn, start]),
      ]);

      const elapsed = h('span', { class: 'rec-elapsed', role: 'timer', 'aria-label': t('recElapsed'), 'data-i18n-label': 'recElapsed' });
      const stop = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'btn rec-stop', 'data-i18n': 'recStop', text: t('recStop') }));
      const rec = h('div', { class: 'rec-live' }, [
        h('div', { class: 'rec-live-row' }, [
          h('span', { class: 'rec-dot', 'aria-hidden': 'true' }),
          h('span', { class: 'rec-live-label', 'data-i18n': 'recLive', text: t('recLive') }),
          elapsed,
        ]),
        h('p', { class: 'rec-hint', 'data-i18n': 'recHint', text: t('recHint') }),
        h('div', { class: 'dialog-actions' }, [stop]),
      ]);

      const makeMinutesBtn = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'btn primary', 'data-i18n': 'recMakeMinutes', text: t('recMakeMinutes') }));
      const minutesLine = h('p', { class: 'rec-minutes', role: 'status' });
      const endedLine = h('span');
      const ended = h('div', { class: 'rec-ended' }, [
        h('p', { class: 'rec-ended-line' }, [h('span', { class: 'rec-ended-dot', 'aria-hidden': 'true' }), endedLine]),
        minutesLine,
        h('div', { class: 'dialog-actions' }, [makeMinutesBtn]),
      ]);

      const transcript = h('div', {
        class: 'rec-transcript', role: 'log', tabindex: '0', 'aria-label': t('recTranscriptLabel'), 'data-i18n-label': 'recTranscriptLabel',
      });

      start.addEventListener('click', startRecording);
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          startRecording();
        }
      });
      stopForeignBtn.addEventListener('click', stopForeign);
      stop.addEventListener('click', stopRecording);
      makeMinutesBtn.addEventListener('click', makeMinutes);

      card.append(
        h('div', { class: 'rec-head' }, [h('h2', { id: titleId, class: 'dialog-title', 'data-i18n': 'recTitle', text: t('recTitle') }), closeBtn]),
        h('p', { id: introId, class: 'dialog-desc', 'data-i18n': 'recIntro', text: t('recIntro') }),
        idle,
        rec,
        ended,
        transcript,
      );
      ui = {
        card, idle, input, start, stopForeign: stopForeignBtn, message, rec, elapsed, stop, ended, endedLine,
        makeMinutes: makeMinutesBtn, minutesLine, transcript, close: /** @type {HTMLButtonElement} */ (closeBtn),
      };
      render();
      renderTranscript();
      return view === 'recording' ? stop : input;
    },
  });
  if (view === 'recording') startTranscriptTimer();
  else if (state.phase !== 'starting') checkForeign(gen);
}

/**
 * A recording the page knows nothing of (the page was loaded again while one ran) cannot be
 * ended from anywhere else: the dialog offers to end it.
 * @param {number} gen
 */
async function checkForeign(gen) {
  let answer;
  try {
    answer = await invoke('rec_status');
  } catch {
    return;
  }
  if (gen !== state.gen || !ui || view !== 'idle' || state.phase === 'starting' || state.phase === 'recording') return;
  if (readStatus(answer).verdict !== 'running') return;
  state.foreign = true;
  state.message = 'recErrAlready';
  render();
}

export function closeMeetingPanel() {
  closeOverlay(KIND);
}

/**
 * A workspace switch or sign-out ends a running recording as the stop button would (in the
 * workspace it was started in) and forgets the meeting.
 */
function reset() {
  const m = state.meeting;
  const wasRecording = state.phase === 'recording';
  state.gen += 1;
  stopElapsedTimer();
  stopTranscriptTimer();
  stopAfterStopTimer();
  if (wasRecording) {
    invoke('rec_stop').catch(() => {});
    leaveAndEnd(m);
  }
  move('reset');
  state.meeting = null;
  state.secs = 0;
  state.message = '';
  state.foreign = false;
  state.minutes = 'none';
  state.lines = null;
  state.ending = Promise.resolve();
  state.statusBusy = false;
  state.transcriptBusy = false;
  view = 'idle';
  closeMeetingPanel();
  render();
}

let installed = false;

/** Hooks the panel into the frame and the session. Idempotent. */
export function installMeeting() {
  if (installed) return;
  installed = true;
  setFrameAction('record', openMeetingPanel);
  onWorkspaceReset(reset);
  onFrameRender(() => render());
  onRerender(() => {
    if (!getOverlay(KIND)) return;
    render();
    renderTranscript();
  });
}

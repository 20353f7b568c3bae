// The recording panel's rules, free of the DOM and the network: its phases and the moves between
// them, the elapsed-time text, the reading of the service's answers and the transcript rows.

export const TITLE_MAX = 80;
export const ELAPSED_MS = 1000;
export const TRANSCRIPT_MS = 5000;
export const AFTER_STOP_MS = 4000;
export const MINUTES_WAIT_MS = 3000;
export const MINUTES_TRIES = 40;

/**
 * idle: no recording of the panel's own; starting: the meeting is being created and joined and
 * the recorder started; recording: the recorder runs for the stored meeting; ended: the
 * recording was ended and the meeting can get its minutes.
 * @typedef {'idle'|'starting'|'recording'|'ended'} Phase
 * @typedef {'start'|'started'|'failed'|'stop'|'lost'|'micFailed'|'reset'} PhaseEvent
 */

/** @type {Record<Phase, Partial<Record<PhaseEvent, Phase>>>} */
const MOVES = {
  idle: { start: 'starting' },
  starting: { started: 'recording', failed: 'idle' },
  // `lost`: the recorder stopped without the panel asking, after it had counted time;
  // `micFailed`: it stopped before counting a second, i.e. the input never opened.
  recording: { stop: 'ended', lost: 'ended', micFailed: 'idle' },
  ended: { start: 'starting' },
};

/**
 * The phase an event leads to, or null when the event means nothing in that phase (a second
 * press of a button while the first one's work runs, a late answer).
 * @param {Phase} phase @param {PhaseEvent} event @returns {Phase|null}
 */
export function nextPhase(phase, event) {
  if (event === 'reset') return 'idle';
  return MOVES[phase]?.[event] ?? null;
}

/**
 * What a `rec_status` answer means while the panel is recording: keep going, or the recorder
 * stopped by itself (before its first second: the input never opened). Only an answer that
 * says `running: false` ends anything.
 * @param {unknown} status @returns {{secs: number, verdict: 'running'|'lost'|'micFailed'}}
 */
export function readStatus(status) {
  const s = /** @type {{secs?: unknown, running?: unknown}} */ (status && typeof status === 'object' ? status : {});
  const secs = typeof s.secs === 'number' && Number.isFinite(s.secs) && s.secs > 0 ? Math.floor(s.secs) : 0;
  if (s.running !== false) return { secs, verdict: 'running' };
  return { secs, verdict: secs > 0 ? 'lost' : 'micFailed' };
}

/** Minutes and seconds, each with at least two digits: 59 → "00:59", 3725 → "62:05". @param {number} secs */
export function formatElapsed(secs) {
  const s = Number.isFinite(secs) && secs > 0 ? Math.floor(secs) : 0;
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

/**
 * The creation answer: the new meeting's identifier, or the text key of the failure.
 * @param {boolean} ok  the status was a success
 * @param {any} body    the decoded body ({} when unreadable)
 * @returns {{id: string} | {error: 'recErrNoPlan'|'recErrStart'}}
 */
export function readCreated(ok, body) {
  const b = body && typeof body === 'object' ? body : {};
  if (ok && typeof b.id === 'string' && b.id !== '') return { id: b.id };
  return { error: b.error === 'no_token' ? 'recErrNoPlan' : 'recErrStart' };
}

/**
 * The join answer: the participant identifier ('' when none) and the speaker name to record
 * under (the answer's display name, else the session holder's name).
 * @param {any} body @param {string} holderName
 */
export function readJoined(body, holderName) {
  const b = body && typeof body === 'object' ? body : {};
  const participantId = typeof b.participantId === 'string' ? b.participantId : '';
  const speaker = typeof b.displayName === 'string' && b.displayName !== '' ? b.displayName : holderName;
  return { participantId, speaker };
}

/** The text key for a failing `rec_start`. @param {unknown} failure */
export function startFailureKey(failure) {
  return String(failure).includes('already_recording') ? 'recErrAlready' : 'recErrMic';
}

/**
 * The final state a minutes status names, or null while the service is still working.
 * @param {any} body @returns {'done'|'error'|null}
 */
export function minutesVerdict(body) {
  const status = body && typeof body === 'object' ? body.status : undefined;
  if (status === 'DONE') return 'done';
  if (status === 'ERROR') return 'error';
  return null;
}

/**
 * Transcript rows: the hour and minute of `at` (its characters 12 to 16), the translation when
 * there is one, else the text, and the untranslated text beside a translation.
 * @param {unknown} lines
 * @returns {{time: string, text: string, original: string|null}[]}
 */
export function transcriptRows(lines) {
  if (!Array.isArray(lines)) return [];
  return lines
    .filter((l) => l && typeof l === 'object')
    .map((l) => {
      const text = typeof l.text === 'string' ? l.text : '';
      const translated = typeof l.translated === 'string' && l.translated !== '' ? l.translated : null;
      return {
        time: typeof l.at === 'string' ? l.at.slice(11, 16) : '',
        text: translated ?? text,
        original: translated === null ? null : text,
      };
    });
}

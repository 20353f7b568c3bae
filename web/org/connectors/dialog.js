// The connector activation dialog: the launcher gate, discovery on the launcher's PC, the set-up
// chat that asks for each value, the launcher's identity check (safety number and pin), sealing
// in the page and delivery through the service, the connection test, the database or company
// choice and its finalising run; and the delegation picker. Only one activation dialog exists.
//
// Secret values live only in the dialog's value map: they are shown as a mask in the chat, sent
// to the assistant as that mask, sealed for the launcher and wiped whenever an attempt ends.
// When the launcher drops out during an attempt the dialog keeps the chat, waits for it (asking
// its status every 10 seconds), asks again for the secrets that were wiped and goes on.

import { h } from '../../core/dom.js';
import { LOST, describeFailure, failureNodes, linkFailure, relayedFailure } from '../../core/failures.js';
import { t } from '../../core/i18n.js';
import { invoke } from '../../core/bridge.js';
import { envelopeLabels } from '../../core/config.js';
import { openOverlay, closeOverlay } from '../../core/overlay.js';
import { uploadAttachment } from '../../core/hooks.js';
import { thumbprint, verifyOffer, seal, safetyNumber, readPin, writePin } from '../envelope.js';
import { relay, listMembers } from './api.js';
import { ct, currentConnectorLang, labelText, placeholderText, setConnectorLangGetter } from './texts.js';
import {
  SECRET_MASK, EVIDENCE_SHOWN, answerActions, applyChoice, applyDiscovery, askInstr, blank, chatMessages, chooseDevice,
  companyText, connectionRef, credentialPayload, delegationEnd, deliveryFailure, fieldsProblem, fieldsToAsk, hasChoiceFields,
  helpUrlOf, hintText, introspectChoices, isHttpsUrl, isQuestion, isSecondary, latestSeen, launcherState, missingRequired,
  nextField, normaliseCandidates, offerExpired, offerOf, ok2xx, outdatedVersion, payloadEngine, replyOf, requestExpired,
  sessionFailure, shouldDiscover, statusDevices, INSTR_FREE,
} from './logic.js';

/** @typedef {import('./logic.js').Descriptor} Descriptor */
/** @typedef {import('./logic.js').Field} Field */
/** @typedef {import('./logic.js').Message} Message */
/**
 * @typedef {object} DialogOptions
 * @property {string} orgId
 * @property {() => string} [getLang]
 * @property {() => void} [onActivated]       after every successful delivery
 * @property {(d: Descriptor) => void} [onDelegate]  opens the delegation picker
 * @property {string} [activationRequestId]   a delegated completion
 * @property {unknown} [expiresAt]            the delegated request's expiry, as the service sent it
 * @property {() => void} [onDelegationDone]
 */
/**
 * @typedef {{role: 'agent'|'user', text: string, shown: number, actions?: Array<{type: string, url?: string}>,
 *   attachments?: string[], el?: HTMLElement|null, textNode?: Text|null, chips?: boolean}} ChatMessage
 */

export const STATUS_POLL_MS = 10000;
export const TYPE_MS = 18;
export const TYPE_CHARS = 2;
/** Only the start of a reply is typed out; the rest appears at once. */
export const TYPE_PREFIX = 160;
export const CHAT_LIMIT_MS = 330000;
export const CHAT_FILES_LIMIT_MS = 90000;
/** Set-up chat attachments: at most 8, each from 1 byte to 20 MiB. */
export const MAX_ATTACHMENTS = 8;
export const MAX_FILE_BYTES = 20 * 1024 * 1024;
const KIND = 'connector-activation';
const PICKER = 'connector-delegate';
const PROGRESS = /** @type {const} */ (['session', 'sealing', 'delivering', 'introspect']);

/** @type {any} */
let current = null;

export const isActivationDialogOpen = () => current !== null;

/** Closes the dialog, abandoning what it was doing (workspace switch, sign-out). */
export function closeActivationDialog() {
  if (current) current.close();
  closeOverlay(PICKER);
}

/** A progress text from the worker channel, shown while the assistant prepares. @param {string} text */
export function connectorProgress(text) {
  if (current && typeof text === 'string' && text) current.progress(text);
}

/** What the dialog is doing, for tests. */
export function activationDialogState() {
  return current ? current.snapshot() : null;
}

/**
 * A relayed call that counts as status 0 after `ms`; the timer is kept in `timers` so that
 * closing the dialog stops it.
 * @param {Promise<import('./api.js').Relayed>} p @param {number} ms @param {Set<ReturnType<typeof setTimeout>>} timers
 */
function race(p, ms, timers) {
  /** @type {ReturnType<typeof setTimeout>|undefined} */
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ status: 0, body: {} }), ms);
    timers.add(timer);
  });
  return Promise.race([p, limit]).finally(() => {
    clearTimeout(timer);
    if (timer) timers.delete(timer);
  });
}

/** @param {number|null} ms */
function seenText(ms) {
  if (ms === null) return ct('connUnknownTime');
  try {
    return new Date(ms).toLocaleString(currentConnectorLang());
  } catch {
    return new Date(ms).toISOString();
  }
}

/**
 * Opens the activation dialog for a connector; ignored while one is open.
 * @param {Descriptor} d @param {DialogOptions} opts
 */
export function openActivationDialog(d, opts) {
  if (current) return;
  if (opts.getLang) setConnectorLangGetter(opts.getLang);
  const delegated = opts.activationRequestId || '';
  const canDelegate = !!opts.onDelegate && !delegated;
  const helpUrl = helpUrlOf(d);

  const s = {
    /** @type {Map<string, string>} */
    values: new Map(),
    /** @type {Set<string>} */
    autoFilled: new Set(),
    /** @type {import('./logic.js').Device[]|null} */
    devices: null,
    /** The last status call reached no device list (no answer, a refusal, an error page). */
    unreachable: false,
    deviceId: '',
    /** @type {'gate'|'form'|'session'|'oob'|'sealing'|'delivering'|'introspect'|'choose'|'result'} */
    phase: 'gate',
    busy: false,
    /** @type {{text: string, ok: boolean, detail?: string}|null} `detail`: what support needs of a failure */
    msg: null,
    /** A short line about a link that was not opened. */
    note: '',
    /** Waiting for the launcher after it dropped out of an attempt; `resume` is how to go on. */
    waiting: false,
    /** @type {{finalising: boolean}|null} */
    resume: null,
    /** @type {any} */
    pending: null,
    /** @type {{busy: boolean, evidence: string[], count: number}|null} */
    discovery: null,
    /** @type {{databases: string[], companies: Array<{code: string, name: string}>, db: string, company: string, ref: string}|null} */
    choose: null,
    /** @type {{kind: 'first'|'mismatch', number: string, ticked: boolean}|null} */
    oob: null,
    /** @type {ChatMessage[]} */
    chat: [],
    chatBusy: false,
    progress: '',
    searchShown: 0,
    /** @type {Set<string>} */
    asked: new Set(),
    /** @type {Array<{id: string, name: string, mediaType: string, size: number, key: string, status: 'uploading'|'ready'|'error'}>} */
    attachments: [],
    attCount: 0,
    valuesOpen: false,
    attempt: 0,
    closed: false,
  };
  /** @type {ReturnType<typeof setTimeout>|null} */
  let pollTimer = null;
  /** @type {ReturnType<typeof setInterval>|null} */
  let typeTimer = null;
  /** @type {Set<ReturnType<typeof setTimeout>>} */
  const chatTimers = new Set();

  /** @type {HTMLElement} */
  let card;
  /** @type {() => void} */
  let closeFn = () => {};
  const body = h('div', { class: 'conn-body' });
  const noteLine = h('p', { class: 'conn-note-line', role: 'status' });
  // One announcement per finished message; the typed text itself is not a live region.
  const announcer = h('p', { class: 'visually-hidden conn-announce', role: 'status' });
  const els = {
    /** @type {HTMLElement|null} */ log: null,
    /** @type {HTMLElement|null} */ searching: null,
    /** @type {HTMLElement|null} */ opening: null,
    /** @type {HTMLElement|null} */ evidence: null,
    evidenceShown: '',
    /** @type {HTMLElement|null} */ messages: null,
    /** @type {HTMLElement|null} */ typing: null,
    /** @type {HTMLElement|null} */ progress: null,
    /** @type {HTMLElement|null} */ inputArea: null,
    /** @type {HTMLInputElement|HTMLTextAreaElement|null} */ input: null,
    inputKind: '',
    /** @type {HTMLElement|null} */ values: null,
    /** @type {HTMLElement|null} */ msg: null,
    /** @type {HTMLElement|null} */ waiting: null,
    /** @type {HTMLButtonElement|null} */ activate: null,
    /** @type {HTMLElement|null} */ dot: null,
    /** @type {HTMLElement|null} */ atts: null,
    /** @type {HTMLButtonElement|null} */ send: null,
  };

  const alive = (/** @type {number} */ a) => !s.closed && s.attempt === a;
  const label = (/** @type {Field} */ f) => labelText(f.label);

  function wipeSecrets() {
    for (const f of d.fields) if (f.secret) s.values.delete(f.name);
  }

  function dropOffer() {
    s.pending = null;
    wipeSecrets();
  }

  /** Shows a message: in place in the gate and form phases, else as the result. @param {Message} m @param {boolean} [ok] */
  function message(m, ok = false) {
    s.msg = m.key === 'connErrSession' ? sessionFailureMessage(String(m.params?.code ?? '')) : { text: ct(m.key, m.params), ok, detail: '' };
    s.busy = false;
    if (s.phase !== 'gate' && s.phase !== 'form') s.phase = 'result';
    render();
  }

  /**
   * A secure session that could not be opened, worded by the failure mapping: the relay's status
   * ("502"; "0" when nothing answered) or the word of what failed, with it as the detail.
   * @param {string} code
   */
  function sessionFailureMessage(code) {
    const failure = code === '0' || code === 'network' ? LOST : /^\d{3}$/.test(code) ? `http_${code}` : code;
    const described = describeFailure(failure);
    return { text: ct('connErrSession', { code: described.sentence }), ok: false, detail: described.detail };
  }

  /** A short line about a link that was not opened. @param {string} key */
  function note(key) {
    if (s.closed) return;
    s.note = ct(key);
    noteLine.textContent = s.note;
  }

  /** Opens an https link in the system browser; anything else, or a refusal, is said in the dialog. @param {string|undefined} url */
  function openLink(url) {
    if (!isHttpsUrl(url)) {
      note('connLinkUnsafe');
      return;
    }
    invoke('open_external', { url }).catch((err) => {
      console.warn('[deptApi] open_external', String(err));
      if (s.closed) return;
      // Why it was not opened, in the words the page uses for every refused link.
      s.note = linkFailure(err, url).sentence;
      noteLine.textContent = s.note;
    });
  }

  /**
   * A refused session or delivery: the attempt ends with its message; for a launcher that
   * dropped out the dialog keeps the chat and waits for it; for an unlinked one the status is
   * asked again.
   * @param {Message & {recheck?: boolean}} f @param {boolean} finalising
   */
  function failed(f, finalising) {
    if (f.key === 'connOfflineTitle') {
      waitForLauncher(finalising);
      return;
    }
    dropOffer();
    message(f);
    if (f.recheck) void refreshStatus();
  }

  /** Back to the chat, waiting for the launcher; the wiped secrets will be asked again. @param {boolean} finalising */
  function waitForLauncher(finalising) {
    dropOffer();
    s.attempt += 1;
    s.busy = false;
    s.msg = null;
    s.phase = 'form';
    s.waiting = true;
    s.resume = { finalising };
    for (const f of d.fields) if (f.secret) s.asked.delete(f.name);
    render();
    void refreshStatus();
  }

  /** The launcher is back: ask what was wiped, or go on when nothing is missing. */
  function launcherBack() {
    s.waiting = false;
    render();
    if (s.phase !== 'form') return;
    if (missingRequired(d, s.values).length === 0) {
      agentSays(ct('connAskDoneConnect'));
      render();
      void activate(s.resume?.finalising ?? false);
    } else {
      void askNext();
    }
  }

  /**
   * The delegated request is over (expired, or completed by someone): the dialog ends saying so.
   * @param {'expired'|'completed'} kind
   */
  function requestEnded(kind) {
    abandon();
    s.waiting = false;
    stopPolling();
    s.phase = 'result';
    message({ key: kind === 'expired' ? 'connRequestExpired' : 'connRequestCompleted' });
    opts.onDelegationDone?.();
  }

  /** Whether a delegated call's answer says the request is over; if so the dialog ends. @param {import('./api.js').Relayed} r */
  function overForDelegation(r, statusCall = false) {
    if (!delegated || s.closed) return false;
    const end = delegationEnd(r, { statusCall, expiresAt: opts.expiresAt });
    if (!end) return false;
    requestEnded(end);
    return true;
  }

  /** Abandons the attempt in progress (cancel, close). */
  function abandon() {
    s.attempt += 1;
    dropOffer();
    s.busy = false;
    s.oob = null;
  }

  // ---- launcher status ------------------------------------------------------------------------

  function stopPolling() {
    if (pollTimer) clearTimeout(pollTimer);
    pollTimer = null;
  }

  /** @type {Promise<void>|null} */
  let statusRun = null;
  let statusAgain = false;

  /** Asks the launcher status; one call at a time, a request made meanwhile runs once after it. */
  function refreshStatus() {
    if (s.closed) return Promise.resolve();
    if (statusRun) {
      statusAgain = true;
      return statusRun;
    }
    statusRun = (async () => {
      try {
        do {
          statusAgain = false;
          await statusOnce();
        } while (statusAgain && !s.closed);
      } finally {
        statusRun = null;
      }
    })();
    return statusRun;
  }

  async function statusOnce() {
    stopPolling();
    if (s.closed) return;
    const extra = delegated ? { connectorId: d.key, activationRequestId: delegated } : {};
    const r = await relay('connector_launcher_status', opts.orgId, extra);
    if (s.closed || overForDelegation(r, true)) return;
    const devices = statusDevices(r);
    s.unreachable = devices === null;
    if (devices) {
      s.devices = devices;
      s.deviceId = chooseDevice(devices, s.deviceId);
    }
    const state = devices ? launcherState(devices) : 'unreachable';
    const poll = s.waiting ? state !== 'ready' : s.phase === 'gate' && (state === 'offline' || state === 'unreachable');
    if (poll) pollTimer = setTimeout(() => {
      pollTimer = null;
      void refreshStatus();
    }, STATUS_POLL_MS);
    if (state === 'ready' && s.phase === 'gate') {
      s.phase = 'form';
      s.msg = null;
      render();
      void discover();
      return;
    }
    if (state === 'ready' && s.waiting) {
      launcherBack();
      return;
    }
    render();
  }

  // ---- discovery and asking -------------------------------------------------------------------

  async function discover() {
    if (!shouldDiscover(d, s.deviceId)) {
      s.discovery = null;
      render();
      void askNext();
      return;
    }
    s.discovery = { busy: true, evidence: [], count: 0 };
    startTyping();
    render();
    const body = { connectorId: d.key, deviceId: s.deviceId, ...(delegated ? { activationRequestId: delegated } : {}) };
    const r = await relay('connector_discover', opts.orgId, { body });
    if (s.closed || overForDelegation(r)) return;
    const found = applyDiscovery(d, s.values, normaliseCandidates(r.body));
    // Discovery ends either way; only a form still showing takes the values it found.
    s.discovery = { busy: false, evidence: found.evidence, count: found.count };
    if (s.phase !== 'form') return;
    s.values = found.values;
    for (const n of found.filled) s.autoFilled.add(n);
    render();
    void askNext();
  }

  /** The field the chat is asking for now, or null. */
  function pendingField() {
    if (s.phase !== 'form' || s.discovery?.busy) return null;
    return nextField(d, s.values, s.autoFilled);
  }

  function pendingLabels() {
    return fieldsToAsk(d, s.autoFilled).filter((f) => blank(s.values, f.name));
  }

  function chatBody(/** @type {string} */ instr, /** @type {Record<string, any>} */ extra = {}) {
    return {
      connectorId: d.key,
      ...(s.deviceId ? { deviceId: s.deviceId } : {}),
      messages: chatMessages(s.chat),
      instr,
      evidence: s.discovery?.evidence ?? [],
      ...(helpUrl ? { helpUrl } : {}),
      ...(delegated ? { activationRequestId: delegated } : {}),
      ...extra,
    };
  }

  /** @param {string} text @param {Array<{type: string, url?: string}>} [actions] */
  function agentSays(text, actions = []) {
    s.chat.push({ role: 'agent', text, shown: 0, actions });
    startTyping();
  }

  async function askNext() {
    if (s.closed) return;
    const f = pendingField();
    // While the launcher is away nothing is asked; its return asks.
    if (!f || s.asked.has(f.name) || s.waiting) {
      render();
      return;
    }
    s.asked.add(f.name);
    s.chatBusy = true;
    s.progress = '';
    render();
    const instr = askInstr({
      field: f, pending: pendingLabels(), label: labelText, placeholder: placeholderText,
      discovery: s.discovery && !s.discovery.busy ? { count: s.discovery.count, evidence: s.discovery.evidence } : null,
    });
    /** @type {import('./api.js').Relayed} */
    let r;
    try {
      r = await race(relay('connector_setup_chat', opts.orgId, { body: chatBody(instr) }), CHAT_LIMIT_MS, chatTimers);
    } catch {
      r = { status: 0, body: {} };
    }
    if (s.closed) return;
    s.chatBusy = false;
    s.progress = '';
    if (overForDelegation(r)) return;
    // Answered while the assistant was preparing: the question is dropped.
    if (!blank(s.values, f.name) || s.phase !== 'form') {
      render();
      return;
    }
    const reply = replyOf(r);
    const secretActions = [{ type: 'delegate' }, { type: 'help' }];
    if (reply) agentSays(reply, f.secret ? secretActions : answerActions(r.body));
    else if (f.secret) agentSays(ct('connAskSecretPrompt', { label: label(f) }), secretActions);
    else if (f.placeholder) agentSays(ct('connAskPromptExample', { label: label(f), example: placeholderText(f.placeholder) }));
    else agentSays(ct('connAskPrompt', { label: label(f) }));
    render();
  }

  /** A free turn: a question, or files for the assistant. @param {string} text @param {typeof s.attachments} files */
  async function freeTurn(text, files) {
    s.chat.push({ role: 'user', text, shown: text.length, attachments: files.map((a) => a.name) });
    s.attachments = [];
    s.chatBusy = true;
    s.progress = '';
    render();
    const extra = files.length ? { attachments: files.map((a) => ({ key: a.key, name: a.name, mediaType: a.mediaType, size: a.size })) } : {};
    /** @type {import('./api.js').Relayed} */
    let r;
    try {
      r = await race(relay('connector_setup_chat', opts.orgId, { body: chatBody(INSTR_FREE, extra) }), files.length ? CHAT_FILES_LIMIT_MS : CHAT_LIMIT_MS, chatTimers);
    } catch {
      r = { status: 0, body: {} };
    }
    if (s.closed) return;
    s.chatBusy = false;
    s.progress = '';
    if (overForDelegation(r)) return;
    agentSays(replyOf(r) || ct('connSetupChatError'), answerActions(r.body));
    render();
  }

  function submit() {
    const input = els.input;
    if (!input || s.phase !== 'form') return;
    const text = input.value;
    const f = pendingField();
    if (s.attachments.length && (!f || !f.secret)) {
      if (s.chatBusy || s.attachments.some((a) => a.status !== 'ready')) return;
      input.value = '';
      void freeTurn(text.trim(), s.attachments.slice());
      return;
    }
    if (text.trim() && f && (f.secret || !isQuestion(text))) {
      s.values.set(f.name, f.secret ? text : text.trim());
      input.value = '';
      s.chat.push({ role: 'user', text: f.secret ? SECRET_MASK : text.trim(), shown: Infinity });
      if (s.waiting) {
        // Kept for when the launcher is back.
        render();
      } else if (missingRequired(d, s.values).length === 0) {
        agentSays(ct('connAskDoneConnect'));
        render();
        void activate(s.resume?.finalising ?? false);
      } else {
        render();
        void askNext();
      }
      return;
    }
    if (text.trim() && !s.chatBusy) {
      input.value = '';
      void freeTurn(text.trim(), []);
    }
  }

  // ---- typing effects -------------------------------------------------------------------------
  // Each tick appends two characters to a message's text node (its cost does not grow with the
  // reply); after the first TYPE_PREFIX characters the rest appears at once, then the chips and
  // one announcement. The timer stops while the page is hidden.

  const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

  function typingLeft() {
    return (s.discovery?.busy && s.chat.length === 0 && s.searchShown < ct('connSetupSearching').length)
      || s.chat.some((m) => m.shown < m.text.length);
  }

  function stopTyping() {
    if (typeTimer) clearInterval(typeTimer);
    typeTimer = null;
  }

  function startTyping() {
    if (typeTimer || s.closed || hidden()) return;
    typeTimer = setInterval(typeTick, TYPE_MS);
  }

  /** @param {ChatMessage} m */
  function typeStep(m) {
    const end = m.shown + TYPE_CHARS >= TYPE_PREFIX ? m.text.length : Math.min(m.text.length, m.shown + TYPE_CHARS);
    const piece = m.text.slice(m.shown, end);
    m.shown = end;
    if (m.textNode) m.textNode.appendData(piece);
    if (m.shown >= m.text.length) messageDone(m);
    followLog();
  }

  /** Keeps the newest line of the chat in view while it grows. */
  function followLog() {
    if (els.log && els.log.isConnected) els.log.scrollTop = els.log.scrollHeight;
  }

  function typeTick() {
    if (s.closed) return stopTyping();
    if (s.discovery?.busy && s.chat.length === 0) {
      const full = ct('connSetupSearching');
      if (s.searchShown < full.length) {
        s.searchShown = Math.min(full.length, s.searchShown + TYPE_CHARS);
        if (els.searching) els.searching.textContent = full.slice(0, s.searchShown);
      }
    }
    const m = s.chat.find((x) => x.shown < x.text.length);
    if (m) typeStep(m);
    if (!typingLeft()) stopTyping();
  }

  /** A message typed out: its chips and one announcement. @param {ChatMessage} m */
  function messageDone(m) {
    addChips(m);
    if (m.role === 'agent') announcer.textContent = m.text;
  }

  function onVisibility() {
    if (hidden()) stopTyping();
    else if (typingLeft()) startTyping();
  }
  document.addEventListener('visibilitychange', onVisibility);

  // ---- activation -----------------------------------------------------------------------------

  /** @param {boolean} finalising */
  async function activate(finalising) {
    if (s.busy || s.closed) return;
    if (d.status && d.status !== 'active') return message({ key: 'connPreparing' });
    const missing = missingRequired(d, s.values);
    if (missing.length) return message({ key: 'connRequired', params: { labels: missing.map(label).join(', ') } });
    const state = launcherState(s.devices);
    if (state !== 'ready') {
      const key = { loading: 'connStatusChecking', none: 'connNoBindingTitle', offline: 'connOfflineTitle', outdated: 'connOutdatedTitle' }[state];
      return message({ key });
    }
    const deviceId = s.deviceId || chooseDevice(s.devices ?? [], '');
    const device = (s.devices ?? []).find((x) => x.deviceId === deviceId);
    if (!device || !device.online || device.minVersionOk === false) return message({ key: device && device.online ? 'connOutdatedTitle' : 'connOfflineTitle' });
    const labels = envelopeLabels();
    if (!labels) return message({ key: 'connErrSession', params: { code: 'no_labels' } });

    const ref = finalising && s.choose ? s.choose.ref : connectionRef(d.key, s.values.get('alias') ?? '', Date.now());
    const engine = payloadEngine(d);
    s.attempt += 1;
    const a = s.attempt;
    s.busy = true;
    s.msg = null;
    s.phase = 'session';
    render();
    const sessionBody = { connectorId: d.key, deviceId, ...(delegated ? { activationRequestId: delegated } : {}) };
    const r = await relay('connector_credential_session', opts.orgId, { body: sessionBody });
    if (!alive(a) || overForDelegation(r)) return;
    if (!ok2xx(r)) return failed(sessionFailure(r), finalising);
    const offer = offerOf(r.body);
    if (!offer) {
      dropOffer();
      return message({ key: 'connErrSession', params: { code: 'bad_offer' } });
    }
    let bindingFpr;
    let kemJwkThumbprint;
    try {
      bindingFpr = await thumbprint(offer.bindingJwk);
      kemJwkThumbprint = await thumbprint(offer.kemJwk);
    } catch {
      if (!alive(a)) return;
      dropOffer();
      return message({ key: 'connErrSession', params: { code: 'bad_jwk' } });
    }
    if (!alive(a)) return;
    const fields = {
      orgId: opts.orgId, deviceId, connectorId: d.key, requestId: offer.requestId, launcherNonceB64url: offer.launcherNonce,
      bindingFpr, kemJwkThumbprint, exp: offer.exp,
    };
    s.pending = { fields, bindingJwk: offer.bindingJwk, kemJwk: offer.kemJwk, sig: offer.sigB64Url, requestId: offer.requestId, ref, engine, finalising, labels };

    const pin = readPin(opts.orgId, deviceId);
    if (pin === bindingFpr) {
      void sealAndDeliver(a);
      return;
    }
    let number = '';
    try {
      number = await safetyNumber(labels, bindingFpr);
    } catch {
      /* shown empty; the pin rule still holds */
    }
    if (!alive(a)) return;
    s.busy = false;
    s.phase = 'oob';
    if (pin !== null) {
      // Another key than the one accepted for this device: blocked.
      dropOffer();
      s.oob = { kind: 'mismatch', number, ticked: false };
    } else {
      s.oob = { kind: 'first', number, ticked: false };
    }
    render();
  }

  function confirmFirstUse() {
    if (!s.pending || !s.oob || s.oob.kind !== 'first' || !s.oob.ticked) return;
    writePin(opts.orgId, s.pending.fields.deviceId, s.pending.fields.bindingFpr);
    s.oob = null;
    void sealAndDeliver(s.attempt);
  }

  /** @param {number} a */
  async function sealAndDeliver(a) {
    const p = s.pending;
    if (!p || !alive(a)) return;
    s.busy = true;
    s.phase = 'sealing';
    render();
    let verified = false;
    try {
      verified = await verifyOffer({ bindingJwk: p.bindingJwk, offer: p.fields, sigB64Url: p.sig, labels: p.labels });
    } catch {
      verified = false;
    }
    if (!alive(a)) return;
    if (!verified) {
      dropOffer();
      return message({ key: 'connErrVerify' });
    }
    if (offerExpired(p.fields.exp)) {
      dropOffer();
      return message({ key: 'connErrExpired' });
    }
    try {
      const plaintext = credentialPayload({ orgId: opts.orgId, d, connectionRef: p.ref, values: s.values });
      const sealed = await seal({ kemJwk: p.kemJwk, offer: p.fields, plaintext, labels: p.labels });
      if (!alive(a)) return;
      s.phase = 'delivering';
      render();
      const more = !p.finalising && hasChoiceFields(d);
      const deliverBody = {
        requestId: p.requestId, ...sealed,
        ...(delegated ? { connectorId: d.key, activationRequestId: delegated, ...(more ? {} : { activationComplete: true }) } : {}),
      };
      const r = await relay('connector_credential_deliver', opts.orgId, { body: deliverBody });
      if (!alive(a) || overForDelegation(r)) return;
      if (!ok2xx(r)) return failed(deliveryFailure(r), p.finalising);
      opts.onActivated?.();
      const b = r.body && typeof r.body === 'object' ? r.body : {};
      const passed = b.connectionTest === 'pass';
      /** @type {Message} */
      const result = passed ? { key: 'connTestPass' } : { key: 'connTestFail', params: { hint: typeof b.errorHint === 'string' ? b.errorHint : '' } };
      if (passed && !p.finalising && hasChoiceFields(d)) {
        void introspect(a, p, result);
        return;
      }
      finish(result, passed);
    } catch {
      if (!alive(a)) return;
      dropOffer();
      message({ key: 'connErrSession', params: { code: 'network' } });
    }
  }

  /** The end of a successful run. @param {Message} result @param {boolean} ok */
  function finish(result, ok) {
    dropOffer();
    s.choose = null;
    s.resume = null;
    message(result, ok);
    if (delegated) opts.onDelegationDone?.();
  }

  /** @param {number} a @param {any} p @param {Message} result */
  async function introspect(a, p, result) {
    s.phase = 'introspect';
    render();
    const body = { requestId: p.requestId, deviceId: p.fields.deviceId, connectorId: d.key, ...(delegated ? { activationRequestId: delegated } : {}) };
    const r = await relay('connector_introspect', opts.orgId, { body });
    if (!alive(a) || overForDelegation(r)) return;
    const c = ok2xx(r) ? introspectChoices(d, r.body) : { databases: [], companies: [] };
    if (!c.databases.length && !c.companies.length) {
      finish(result, true);
      return;
    }
    // Secrets stay for the finalising run; the offer of this run is spent.
    s.pending = null;
    s.busy = false;
    s.msg = { text: ct(result.key, result.params), ok: true, detail: '' };
    s.choose = {
      databases: c.databases, companies: c.companies, ref: p.ref,
      db: c.databases.length === 1 ? c.databases[0] : '',
      company: c.companies.length === 1 ? c.companies[0].code : '',
    };
    s.phase = 'choose';
    render();
  }

  function applySelection() {
    if (!s.choose) return;
    s.values = applyChoice(d, s.values, { db: s.choose.db, company: s.choose.company });
    void activate(true);
  }

  function cancelProgress() {
    abandon();
    s.phase = 'form';
    s.msg = null;
    render();
    void askNext();
  }

  // ---- attachments ----------------------------------------------------------------------------

  /** @param {FileList|File[]} files */
  function addFiles(files) {
    for (const file of [...files]) {
      if (s.attachments.length >= MAX_ATTACHMENTS) break;
      s.attCount += 1;
      const a = { id: `att${s.attCount}`, name: file.name, mediaType: file.type || 'application/octet-stream', size: file.size, key: '', status: /** @type {'uploading'|'ready'|'error'} */ ('uploading'), why: '' };
      s.attachments.push(a);
      // An empty or too large file says which, not that an upload failed.
      if (file.size === 0 || file.size > MAX_FILE_BYTES) {
        a.status = 'error';
        a.why = file.size === 0 ? t('attachEmpty') : t('attachTooLarge', { mb: Math.round(MAX_FILE_BYTES / 1048576) });
        continue;
      }
      uploadAttachment(file, a.name, a.mediaType).then(
        (up) => {
          Object.assign(a, { key: up.key, name: up.name, mediaType: up.mediaType, size: up.size, status: 'ready' });
          if (!s.closed) renderInput(true);
        },
        () => {
          a.status = 'error';
          if (!s.closed) renderInput(true);
        },
      );
    }
    renderInput(true);
  }

  // ---- rendering ------------------------------------------------------------------------------

  function btn(/** @type {string} */ text, /** @type {() => void} */ fn, cls = 'btn', extra = {}) {
    return h('button', { type: 'button', class: cls, ...extra, on: { click: fn } }, [text]);
  }

  function cancelButton(/** @type {() => void} */ fn = () => closeFn()) {
    return btn(ct('connCancel'), fn, 'btn conn-cancel');
  }

  function msgLine() {
    const content = s.msg?.detail ? failureNodes({ sentence: s.msg.text, detail: s.msg.detail }) : [s.msg?.text ?? ''];
    return h('p', { class: `conn-msg${s.msg?.ok ? ' ok' : ''}`, role: s.msg && !s.msg.ok ? 'alert' : 'status' }, content);
  }

  /** The offline notice with the launcher's last-seen time. @param {string} cls */
  function offlineNotice(cls) {
    return h('div', { class: `conn-notice offline ${cls}`, role: 'status' }, [
      h('h3', { class: 'conn-notice-title' }, [ct('connOfflineTitle')]),
      h('p', {}, [ct('connOfflineBody', { time: seenText(latestSeen(s.devices ?? [])) })]),
    ]);
  }

  function unreachableNotice() {
    return h('div', { class: 'conn-notice unreachable', role: 'status' }, [
      h('h3', { class: 'conn-notice-title' }, [ct('connUnreachable')]),
      h('p', {}, [ct('connUnreachableBody')]),
    ]);
  }

  function gateView() {
    const problem = fieldsProblem(d);
    if (problem) {
      return [h('p', { class: 'conn-msg', role: 'alert' }, [ct('connFieldsBad')]), h('div', { class: 'dialog-actions' }, [cancelButton()])];
    }
    const state = s.unreachable ? 'unreachable' : launcherState(s.devices);
    const out = [];
    if (state === 'loading' || state === 'ready') {
      out.push(h('p', { class: 'conn-status', role: 'status' }, [h('span', { class: 'spinner', 'aria-hidden': 'true' }), ct('connStatusChecking')]));
    } else if (state === 'unreachable') {
      out.push(unreachableNotice());
    } else if (state === 'offline') {
      out.push(offlineNotice(''));
    } else {
      const devices = s.devices ?? [];
      const [title, text] = state === 'none'
        ? [ct('connNoBindingTitle'), ct('connNoBindingBody')]
        : [ct('connOutdatedTitle'), ct('connOutdatedBody', { v: outdatedVersion(devices) })];
      out.push(h('div', { class: `conn-notice ${state}`, role: 'status' }, [h('h3', { class: 'conn-notice-title' }, [title]), h('p', {}, [text])]));
    }
    if (s.msg) out.push(msgLine());
    const actions = [cancelButton()];
    if (state === 'unreachable') actions.push(btn(ct('connRetry'), () => void refreshStatus(), 'btn primary conn-retry'));
    out.push(h('div', { class: 'dialog-actions' }, actions));
    return out;
  }

  function progressView() {
    const key = { session: 'connSessionStarting', sealing: 'connSealing', delivering: 'connDelivering', introspect: 'connStatusChecking' }[s.phase];
    return [
      h('p', { class: 'conn-status', role: 'status' }, [h('span', { class: 'spinner', 'aria-hidden': 'true' }), ct(key)]),
      h('div', { class: 'dialog-actions' }, [cancelButton(cancelProgress)]),
    ];
  }

  /** The safety number as text, in its blocks. @param {string} number */
  function safetyBlock(number) {
    const groups = number.split(' ').filter(Boolean);
    const parts = [];
    groups.forEach((g, i) => {
      if (i) parts.push(' ');
      parts.push(h('span', { class: 'conn-safety-group' }, [g]));
    });
    return h('div', { class: 'conn-safety-box' }, [
      h('p', { class: 'conn-safety-label' }, [ct('connSafetyNumber')]),
      h('p', { class: 'conn-safety' }, parts),
    ]);
  }

  function oobView() {
    const o = /** @type {NonNullable<typeof s.oob>} */ (s.oob);
    if (o.kind === 'mismatch') {
      return [
        h('div', { class: 'conn-notice mismatch', role: 'alert' }, [h('h3', { class: 'conn-notice-title' }, [ct('connMismatchTitle')]), h('p', {}, [ct('connMismatchBody')])]),
        safetyBlock(o.number),
        h('div', { class: 'dialog-actions' }, [cancelButton()]),
      ];
    }
    const box = h('input', { type: 'checkbox', id: 'conn-safety-ok' });
    /** @type {HTMLInputElement} */ (box).checked = o.ticked;
    const proceed = btn(ct('connSafetyProceed'), confirmFirstUse, 'btn primary conn-proceed', { disabled: !o.ticked });
    box.addEventListener('change', () => {
      o.ticked = /** @type {HTMLInputElement} */ (box).checked;
      /** @type {HTMLButtonElement} */ (proceed).disabled = !o.ticked;
    });
    return [
      h('h3', { class: 'conn-notice-title' }, [ct('connSafetyTitle')]),
      h('p', { class: 'conn-safety-body' }, [ct('connSafetyBody')]),
      safetyBlock(o.number),
      h('label', { class: 'conn-check', for: 'conn-safety-ok' }, [box, ct('connSafetyConfirm')]),
      h('div', { class: 'dialog-actions' }, [cancelButton(), proceed]),
    ];
  }

  function chooseView() {
    const c = /** @type {NonNullable<typeof s.choose>} */ (s.choose);
    const select = (/** @type {string} */ id, /** @type {string} */ text, /** @type {Array<[string, string]>} */ options, /** @type {string} */ value, /** @type {(v: string) => void} */ set) => {
      const el = /** @type {HTMLSelectElement} */ (h('select', { id, class: 'conn-select' }, [
        h('option', { value: '' }, ['—']),
        ...options.map(([v, text]) => h('option', { value: v }, [text])),
      ]));
      el.value = value;
      el.addEventListener('change', () => set(el.value));
      return h('div', { class: 'conn-field' }, [h('label', { for: id, class: 'conn-label' }, [text]), el]);
    };
    return [
      s.msg ? msgLine() : null,
      h('h3', { class: 'conn-notice-title' }, [ct('connChooseTitle')]),
      c.databases.length ? select('conn-choose-db', ct('connChooseDb'), c.databases.map((x) => [x, x]), c.db, (v) => { c.db = v; }) : null,
      c.companies.length ? select('conn-choose-co', ct('connChooseCompany'), c.companies.map((x) => [x.code, companyText(x)]), c.company, (v) => { c.company = v; }) : null,
      h('div', { class: 'dialog-actions' }, [cancelButton(), btn(ct('connChooseApply'), applySelection, 'btn primary conn-apply')]),
    ];
  }

  function resultView() {
    return [msgLine(), h('div', { class: 'dialog-actions' }, [btn(t('connActDone'), () => closeFn(), 'btn primary conn-done')])];
  }

  /** @param {{type: string, url?: string}} a */
  function actionChip(a) {
    if (a.type === 'delegate' && canDelegate) return btn(ct('connDelegateAction'), () => opts.onDelegate?.(d), 'conn-chip-action');
    if (a.type === 'help') {
      // The answer's own link when it sent one (refused in words when it is not https), else the fields' help page.
      const url = typeof a.url === 'string' && a.url ? a.url : helpUrl;
      if (url) return btn(ct('connFindOnSite'), () => openLink(url), 'conn-chip-action');
    }
    return null;
  }

  /** Adds a finished message's chips once. @param {ChatMessage} m */
  function addChips(m) {
    if (m.chips || !m.el || m.shown < m.text.length) return;
    m.chips = true;
    const chips = (m.actions ?? []).map(actionChip).filter(Boolean);
    if (chips.length) m.el.append(h('span', { class: 'conn-actions' }, /** @type {HTMLElement[]} */ (chips)));
  }

  /** A message's element, built once per form view; its text grows in place. @param {ChatMessage} m */
  function messageEl(m) {
    const shown = m.text.slice(0, m.shown);
    m.textNode = document.createTextNode(shown);
    m.chips = false;
    m.el = h('div', { class: `conn-bubble ${m.role}` }, [
      h('span', { class: 'conn-bubble-text' }, [m.textNode]),
      m.attachments?.length ? h('span', { class: 'conn-bubble-files' }, [m.attachments.join(', ')]) : null,
    ]);
    addChips(m);
    return m.el;
  }

  function renderLog() {
    if (!els.log || !els.messages) return;
    const discovering = !!s.discovery?.busy;
    const searching = /** @type {HTMLElement} */ (els.searching);
    searching.hidden = !(discovering && !s.chat.length);
    let opening = '';
    if (!s.chat.length && !pendingField() && !discovering && !s.chatBusy) {
      if (s.discovery) opening = s.discovery.count > 0 ? ct('connDiscoverFound', { n: s.discovery.count }) : ct('connDiscoverNone');
      else if (d.fields.some((f) => f.secret)) opening = ct('connAssistantPwdHonest');
    }
    const open = /** @type {HTMLElement} */ (els.opening);
    if (open.textContent !== opening) open.textContent = opening;
    open.hidden = !opening;
    const evidence = s.discovery && !discovering ? s.discovery.evidence.slice(0, EVIDENCE_SHOWN) : [];
    const key = JSON.stringify(evidence);
    if (els.evidence && els.evidenceShown !== key) {
      els.evidenceShown = key;
      els.evidence.replaceChildren(...evidence.map((e) => h('li', {}, [e])));
      els.evidence.hidden = !evidence.length;
    }
    const before = els.messages.childElementCount;
    for (const m of s.chat) if (!m.el || !m.el.isConnected) els.messages.append(messageEl(m));
    const typing = /** @type {HTMLElement} */ (els.typing);
    typing.hidden = !s.chatBusy;
    const progress = /** @type {HTMLElement} */ (els.progress);
    if (progress.textContent !== s.progress) progress.textContent = s.progress;
    progress.hidden = !s.progress;
    if (els.messages.childElementCount !== before) followLog();
    if (els.dot) els.dot.hidden = !discovering;
  }

  /** @param {boolean} [keep] rebuild only the attachment list and the send button when the kind is unchanged */
  function renderInput(keep = false) {
    const area = els.inputArea;
    if (!area) return;
    const f = pendingField();
    const kind = f?.secret ? 'secret' : 'plain';
    const hadFocus = !!els.input && document.activeElement === els.input;
    if (!keep || kind !== els.inputKind || !els.input) {
      const value = els.input && els.inputKind === kind ? els.input.value : '';
      els.inputKind = kind;
      /** @type {HTMLInputElement|HTMLTextAreaElement} */
      let input;
      const parts = [];
      if (kind === 'secret') {
        input = /** @type {HTMLInputElement} */ (h('input', {
          type: 'password', class: 'conn-input secret', autocomplete: 'new-password', spellcheck: 'false',
          'aria-label': label(/** @type {Field} */ (f)), 'data-lpignore': 'true',
        }));
      } else {
        input = /** @type {HTMLTextAreaElement} */ (h('textarea', {
          class: 'conn-input', rows: '1', placeholder: ct('connSetupChatPlaceholder'), 'aria-label': f ? label(f) : ct('connSetupChatPlaceholder'),
        }));
        input.addEventListener('input', () => {
          input.style.height = 'auto';
          input.style.height = `${Math.min(input.scrollHeight, 132)}px`;
        });
      }
      input.value = value;
      input.addEventListener('keydown', (e) => {
        const k = /** @type {KeyboardEvent} */ (e);
        if (k.key === 'Enter' && !k.shiftKey && !k.isComposing) {
          e.preventDefault();
          submit();
        }
      });
      els.input = input;
      const send = /** @type {HTMLButtonElement} */ (btn(ct('connSend'), submit, 'btn primary conn-send'));
      els.send = send;
      const row = [input, send];
      if (kind === 'plain') {
        const file = /** @type {HTMLInputElement} */ (h('input', { type: 'file', multiple: true, hidden: true, tabindex: '-1', 'aria-hidden': 'true', 'aria-label': ct('connAttachAria') }));
        file.addEventListener('change', () => {
          if (file.files) addFiles(file.files);
          file.value = '';
        });
        row.unshift(file, btn('+', () => file.click(), 'icon-btn conn-attach', { 'aria-label': ct('connAttachAria'), title: ct('connAttachAria') }));
      }
      els.atts = h('ul', { class: 'conn-atts' });
      parts.push(els.atts, h('div', { class: 'conn-input-row' }, row));
      if (kind === 'plain') parts.push(h('p', { class: 'conn-hint' }, [ct('connAskQuestionHint')]));
      else {
        const links = [];
        if (canDelegate) links.push(btn(ct('connDelegateInline'), () => opts.onDelegate?.(d), 'link-btn conn-delegate-link'));
        if (helpUrl) links.push(btn(ct('connCredHelpLink'), () => openLink(helpUrl), 'link-btn conn-help-link'));
        if (links.length) parts.push(h('div', { class: 'conn-links' }, links));
      }
      area.replaceChildren(...parts);
      if (hadFocus) input.focus();
    }
    if (els.atts) {
      els.atts.hidden = kind === 'secret' || !s.attachments.length;
      els.atts.replaceChildren(...s.attachments.map((a) => h('li', { class: `conn-att ${a.status}` }, [
        a.status === 'uploading' ? h('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
        h('span', { class: 'conn-att-name' }, [a.name]),
        a.status === 'error' ? h('span', { class: 'conn-att-failed' }, [a.why || ct('connAttachFailed')]) : null,
        btn('×', () => {
          s.attachments = s.attachments.filter((x) => x !== a);
          renderInput(true);
        }, 'icon-btn conn-att-remove', { 'aria-label': `${ct('connRemoveAttachment')}: ${a.name}` }),
      ])));
    }
    if (els.send) {
      const notReady = kind === 'plain' && s.attachments.some((a) => a.status !== 'ready');
      els.send.disabled = (s.chatBusy && !f) || notReady;
    }
  }

  function fieldInput(/** @type {Field} */ f) {
    const id = `conn-f-${d.fields.indexOf(f)}`;
    const input = /** @type {HTMLInputElement} */ (h('input', {
      id, class: 'conn-field-input', type: f.secret ? 'password' : f.type === 'number' ? 'number' : 'text',
      autocomplete: f.secret ? 'new-password' : 'off', placeholder: f.placeholder ? placeholderText(f.placeholder) : undefined,
    }));
    input.value = s.values.get(f.name) ?? '';
    input.addEventListener('input', () => {
      s.values.set(f.name, input.value);
      s.autoFilled.delete(f.name);
    });
    const hint = hintText(f, currentConnectorLang());
    return h('div', { class: 'conn-field' }, [
      h('label', { for: id, class: 'conn-label' }, [label(f), f.required ? ' *' : '']),
      input,
      hint ? h('p', { class: 'conn-hint' }, [hint]) : null,
      f.helpUrl ? btn(ct('connAssistantHelpLink'), () => openLink(f.helpUrl), 'link-btn') : null,
    ]);
  }

  function renderValues() {
    const el = els.values;
    if (!el || el.contains(document.activeElement)) return;
    const shown = d.fields.filter((f) => !f.secret && !isSecondary(f) && !blank(s.values, f.name));
    if (!shown.length) {
      el.replaceChildren();
      el.hidden = true;
      return;
    }
    el.hidden = false;
    const toggle = h('button', { type: 'button', class: 'conn-values-toggle', 'aria-expanded': String(s.valuesOpen) }, [ct('connValuesRow', { n: shown.length })]);
    toggle.addEventListener('click', () => {
      s.valuesOpen = !s.valuesOpen;
      renderValues();
    });
    el.replaceChildren(
      toggle,
      s.valuesOpen
        ? h('div', { class: 'conn-values-edit' }, [h('p', { class: 'conn-hint' }, [ct('connAutoDetectedNote')]), ...shown.map(fieldInput)])
        : h('p', { class: 'conn-values-summary' }, [shown.map((f) => s.values.get(f.name)).join(' · ')]),
    );
  }

  function formView() {
    els.dot = h('span', { class: 'conn-live-dot', 'aria-hidden': 'true', hidden: true });
    els.searching = h('p', { class: 'conn-searching', hidden: true }, [ct('connSetupSearching').slice(0, s.searchShown)]);
    els.opening = h('p', { class: 'conn-opening', hidden: true });
    els.evidence = h('ul', { class: 'conn-evidence', hidden: true });
    els.evidenceShown = '';
    els.messages = h('div', { class: 'conn-messages' });
    els.progress = h('span', { class: 'conn-progress', hidden: true });
    els.typing = h('div', { class: 'conn-bubble agent typing', hidden: true }, [
      h('span', { class: 'conn-wave', 'aria-hidden': 'true' }, [h('i'), h('i'), h('i')]),
      els.progress,
    ]);
    for (const m of s.chat) m.el = null;
    els.log = h('div', { class: 'conn-log', role: 'group', 'aria-label': ct('connHelperTitle') }, [els.searching, els.opening, els.evidence, els.messages, els.typing]);
    els.inputArea = h('div', { class: 'conn-input-area' });
    els.input = null;
    els.inputKind = '';
    els.values = h('div', { class: 'conn-values' });
    els.msg = h('div', { class: 'conn-msg-slot' });
    els.waiting = h('div', { class: 'conn-waiting-slot' });
    els.activate = /** @type {HTMLButtonElement} */ (btn(t('connActivate'), () => void activate(s.resume?.finalising ?? false), 'btn primary wide conn-activate'));
    const panel = h('section', { class: 'conn-assistant', 'aria-label': ct('connHelperTitle') }, [
      h('h3', { class: 'conn-assistant-head' }, [els.dot, ct('connHelperTitle')]),
      els.log,
      els.inputArea,
    ]);
    return [
      els.waiting,
      d.fields.length ? panel : h('p', { class: 'conn-notice' }, [ct('connPreparing')]),
      els.values,
      els.msg,
      els.activate,
    ];
  }

  let waitingShown = '';
  function updateForm() {
    renderLog();
    renderInput(true);
    renderValues();
    if (els.msg && els.waiting) {
      // Rebuilt only when their text changes (the waiting notice holds a button); the waiting
      // notice stands above the chat so that it is seen first.
      const waiting = s.waiting ? `${s.unreachable}|${latestSeen(s.devices ?? [])}` : '';
      const msgText = s.msg ? `${s.msg.ok}|${s.msg.text}|${s.msg.detail ?? ''}` : '';
      const shownKey = `${waiting}#${msgText}`;
      if (waitingShown !== shownKey) {
        waitingShown = shownKey;
        els.waiting.replaceChildren(...(s.waiting ? [h('div', { class: 'conn-waiting' }, [
          s.unreachable ? unreachableNotice() : offlineNotice('waiting'),
          h('div', { class: 'dialog-actions' }, [cancelButton()]),
        ])] : []));
        els.msg.replaceChildren(...(s.msg ? [msgLine()] : []));
      }
    }
    if (els.activate) {
      els.activate.disabled = s.busy || s.waiting;
      els.activate.textContent = s.busy ? ct('connSessionStarting') : t('connActivate');
    }
  }

  let shownPhase = '';
  function render() {
    if (s.closed) return;
    if (s.phase === 'form' && shownPhase === 'form') {
      updateForm();
      return;
    }
    shownPhase = s.phase;
    waitingShown = '';
    card.dataset.phase = s.phase;
    const view = s.phase === 'gate' ? gateView()
      : s.phase === 'form' ? formView()
        : PROGRESS.includes(/** @type {any} */ (s.phase)) ? progressView()
          : s.phase === 'oob' ? oobView()
            : s.phase === 'choose' ? chooseView()
              : resultView();
    body.replaceChildren(...view.filter(Boolean));
    if (s.phase === 'form') {
      updateForm();
      els.input?.focus();
    } else {
      const target = /** @type {HTMLElement|null} */ (body.querySelector('.conn-proceed:not([disabled]), input, select, .conn-done, .conn-retry, .conn-cancel'));
      target?.focus();
    }
  }

  function close() {
    if (s.closed) return;
    s.closed = true;
    abandon();
    s.values = new Map();
    s.attachments = [];
    s.waiting = false;
    stopPolling();
    stopTyping();
    document.removeEventListener('visibilitychange', onVisibility);
    for (const timer of chatTimers) clearTimeout(timer);
    chatTimers.clear();
    current = null;
  }

  const overlay = openOverlay({
    kind: KIND,
    label: d.label || d.key,
    cardClass: 'overlay-card conn-card',
    ifOpen: 'keep',
    build(c, closeOverlayFn) {
      card = c;
      closeFn = closeOverlayFn;
      c.append(h('h2', { class: 'dialog-title conn-title' }, [d.label || d.key]), body, noteLine, announcer);
      render();
    },
    onClose: close,
  });
  if (!overlay) {
    document.removeEventListener('visibilitychange', onVisibility);
    return;
  }
  current = {
    close: () => closeFn(),
    progress(/** @type {string} */ text) {
      if (!s.chatBusy) return;
      s.progress = text;
      renderLog();
    },
    snapshot: () => ({
      phase: s.phase, deviceId: s.deviceId, busy: s.busy, msg: s.msg, chatBusy: s.chatBusy, waiting: s.waiting,
      unreachable: s.unreachable, discovering: !!s.discovery?.busy, note: s.note, polling: pollTimer !== null,
      typing: typeTimer !== null,
      // Names only: values never leave the dialog.
      valueNames: [...s.values.keys()].sort(), asked: [...s.asked], autoFilled: [...s.autoFilled],
    }),
  };
  if (fieldsProblem(d)) return;
  if (delegated && requestExpired({ expiresAt: opts.expiresAt })) {
    requestEnded('expired');
    return;
  }
  void refreshStatus();
}

/**
 * The delegation picker: choose a member who knows the password.
 * @param {Descriptor} d @param {{orgId: string, getLang?: () => string, onSent?: () => void}} opts
 */
export function openDelegationPicker(d, opts) {
  if (opts.getLang) setConnectorLangGetter(opts.getLang);
  let done = false;
  openOverlay({
    kind: PICKER,
    label: ct('connDelegatePickTitle'),
    cardClass: 'overlay-card conn-card conn-picker',
    build(card, close) {
      const list = h('ul', { class: 'conn-members', 'aria-busy': 'true' }, [h('li', { class: 'conn-status', role: 'status' }, [ct('connStatusChecking')])]);
      const line = h('p', { class: 'conn-msg', role: 'status' });
      card.append(
        h('h2', { class: 'dialog-title' }, [ct('connDelegatePickTitle')]),
        h('p', { class: 'dialog-desc' }, [ct('connDelegatePickBody')]),
        list,
        line,
        h('div', { class: 'dialog-actions' }, [h('button', { type: 'button', class: 'btn', on: { click: () => close() } }, [ct('connCancel')])]),
      );
      void listMembers(opts.orgId).then((members) => {
        if (done) return;
        list.removeAttribute('aria-busy');
        const rows = members ?? [];
        if (!rows.length) {
          list.replaceChildren(h('li', { class: 'conn-empty' }, [ct('connDelegateNoMembers')]));
          return;
        }
        const buttons = rows.map((m) => {
          const b = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'conn-member' }, [
            h('span', { class: 'conn-member-who' }, [
              h('span', { class: 'conn-member-name' }, [m.name || m.email || m.userId]),
              m.name && m.email ? h('span', { class: 'conn-member-email' }, [m.email]) : null,
            ]),
            m.role ? h('span', { class: 'conn-member-role' }, [m.role]) : null,
          ]));
          b.addEventListener('click', async () => {
            for (const x of buttons) x.disabled = true;
            const r = await relay('connector_activation_delegate', opts.orgId, { body: { connectorId: d.key, assigneeUserId: m.userId } });
            if (done) return;
            for (const x of buttons) x.disabled = false;
            if (ok2xx(r) && r.body?.ok) {
              line.className = 'conn-msg ok';
              line.textContent = ct('connDelegateSent');
              opts.onSent?.();
            } else {
              line.className = 'conn-msg';
              const described = describeFailure(relayedFailure(r));
              line.replaceChildren(...failureNodes({ sentence: ct('connDelegateFail', { error: described.sentence }), detail: described.detail }));
            }
          });
          return b;
        });
        list.replaceChildren(...buttons.map((b) => h('li', {}, [b])));
      });
    },
    onClose: () => {
      done = true;
    },
  });
}

// The connector activation dialog: the launcher gate, discovery on the launcher's PC, the set-up
// chat that asks for each value, the launcher's identity check (safety number and pin), sealing
// in the page and delivery through the service, the connection test, the database or company
// choice and its finalising run; and the delegation picker. Only one activation dialog exists.
//
// Secret values live only in the dialog's value map: they are shown as a mask in the chat, sent
// to the assistant as that mask, sealed for the launcher and wiped whenever an attempt ends.

import { h } from '../../core/dom.js';
import { t } from '../../core/i18n.js';
import { invoke } from '../../core/bridge.js';
import { envelopeLabels } from '../../core/config.js';
import { openOverlay, closeOverlay } from '../../core/overlay.js';
import { uploadAttachment } from '../../core/hooks.js';
import { thumbprint, verifyOffer, seal, safetyNumber, readPin, writePin } from '../envelope.js';
import { relay, listMembers } from './api.js';
import { ct, currentConnectorLang, labelText, placeholderText, setConnectorLangGetter } from './texts.js';
import {
  SECRET_MASK, EVIDENCE_SHOWN, answerActions, applyChoice, applyDiscovery, askInstr, chatMessages, chooseDevice,
  companyText, connectionRef, credentialPayload, deliveryFailure, fieldsToAsk, hasChoiceFields, helpUrlOf,
  hintText, introspectChoices, isHttpsUrl, isQuestion, isSecondary, latestSeen, launcherState, missingRequired,
  nextField, normaliseCandidates, normaliseDevices, offerExpired, offerOf, ok2xx, outdatedVersion, payloadEngine,
  replyOf, sessionFailure, shouldDiscover, INSTR_FREE,
} from './logic.js';

/** @typedef {import('./logic.js').Descriptor} Descriptor */
/** @typedef {import('./logic.js').Field} Field */
/**
 * @typedef {object} DialogOptions
 * @property {string} orgId
 * @property {() => string} [getLang]
 * @property {() => void} [onActivated]       after every successful delivery
 * @property {(d: Descriptor) => void} [onDelegate]  opens the delegation picker
 * @property {string} [activationRequestId]   a delegated completion
 * @property {() => void} [onDelegationDone]
 */

export const STATUS_POLL_MS = 10000;
export const TYPE_MS = 18;
export const TYPE_CHARS = 2;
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

/** Opens an https link in the system browser. @param {string} url */
function openLink(url) {
  if (!isHttpsUrl(url)) return;
  invoke('open_external', { url }).catch((err) => console.warn('[deptApi] open_external', String(err)));
}

/** @param {number|null} ms */
function seenText(ms) {
  if (ms === null) return ct('unknownTime');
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
    /** @type {Record<string, string>} */
    values: {},
    /** @type {Set<string>} */
    autoFilled: new Set(),
    /** @type {import('./logic.js').Device[]|null} */
    devices: null,
    deviceId: '',
    /** @type {'gate'|'form'|'session'|'oob'|'sealing'|'delivering'|'introspect'|'choose'|'result'} */
    phase: 'gate',
    busy: false,
    /** @type {{text: string, ok: boolean}|null} */
    msg: null,
    /** Set after an offline failure: the dialog goes on by itself once the launcher is back. */
    resumeWhenReady: false,
    /** @type {any} */
    pending: null,
    /** @type {{busy: boolean, evidence: string[], count: number}|null} */
    discovery: null,
    /** @type {{databases: string[], companies: Array<{code: string, name: string}>, db: string, company: string, ref: string}|null} */
    choose: null,
    /** @type {{kind: 'first'|'mismatch', number: string, ticked: boolean}|null} */
    oob: null,
    /** @type {Array<{role: 'agent'|'user', text: string, shown: number, actions?: Array<{type: string, url?: string}>, attachments?: string[], el?: HTMLElement}>} */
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
  const els = {
    /** @type {HTMLElement|null} */ log: null,
    /** @type {HTMLElement|null} */ inputArea: null,
    /** @type {HTMLInputElement|HTMLTextAreaElement|null} */ input: null,
    inputKind: '',
    /** @type {HTMLElement|null} */ values: null,
    /** @type {HTMLElement|null} */ msg: null,
    /** @type {HTMLButtonElement|null} */ activate: null,
    /** @type {HTMLElement|null} */ dot: null,
    /** @type {HTMLElement|null} */ atts: null,
    /** @type {HTMLButtonElement|null} */ send: null,
  };

  const alive = (/** @type {number} */ a) => !s.closed && s.attempt === a;
  const label = (/** @type {Field} */ f) => labelText(f.label);

  function wipeSecrets() {
    for (const f of d.fields) if (f.secret) delete s.values[f.name];
  }

  function dropOffer() {
    s.pending = null;
    wipeSecrets();
  }

  /** Shows a message: in place in the gate and form phases, else as the result. @param {{key: string, args?: any[]}} m @param {boolean} [ok] */
  function message(m, ok = false) {
    s.msg = { text: ct(m.key, ...(m.args ?? [])), ok };
    s.busy = false;
    if (s.phase !== 'gate' && s.phase !== 'form') s.phase = 'result';
    render();
  }

  /**
   * A refused session or delivery: the attempt ends with its message; for a launcher that is
   * offline or unlinked the status is asked again (and the dialog goes on once it is back).
   * @param {{key: string, args?: any[], recheck?: boolean}} f
   */
  function failed(f) {
    dropOffer();
    message(f);
    if (f.recheck) {
      s.resumeWhenReady = f.key === 'offlineTitle';
      void refreshStatus();
    }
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

  async function refreshStatus() {
    stopPolling();
    const extra = delegated ? { connectorId: d.key, activationRequestId: delegated } : {};
    const r = await relay('connector_launcher_status', opts.orgId, extra);
    if (s.closed) return;
    s.devices = normaliseDevices(r.body);
    s.deviceId = chooseDevice(s.devices, s.deviceId);
    const state = launcherState(s.devices);
    if (state === 'offline') pollTimer = setTimeout(() => void refreshStatus(), STATUS_POLL_MS);
    if (state === 'ready' && s.phase === 'gate') {
      s.phase = 'form';
      s.msg = null;
      render();
      void discover();
      return;
    }
    if (state === 'ready' && s.resumeWhenReady && s.phase === 'result') {
      // The launcher came back after an attempt failed for being offline: carry on.
      s.resumeWhenReady = false;
      s.phase = 'form';
      s.msg = null;
      render();
      void askNext();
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
    if (s.closed || s.phase !== 'form') return;
    const found = applyDiscovery(d, s.values, normaliseCandidates(r.body));
    s.values = found.values;
    for (const n of found.filled) s.autoFilled.add(n);
    s.discovery = { busy: false, evidence: found.evidence, count: found.count };
    render();
    void askNext();
  }

  /** The field the chat is asking for now, or null. */
  function pendingField() {
    if (s.phase !== 'form' || s.discovery?.busy) return null;
    return nextField(d, s.values, s.autoFilled);
  }

  function pendingLabels() {
    return fieldsToAsk(d, s.autoFilled).filter((f) => !String(s.values[f.name] ?? '').trim());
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
    const f = pendingField();
    if (!f || s.asked.has(f.name)) {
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
    // Answered while the assistant was preparing: the question is dropped.
    if (String(s.values[f.name] ?? '').trim() || s.phase !== 'form') {
      render();
      return;
    }
    const reply = replyOf(r);
    const secretActions = [{ type: 'delegate' }, { type: 'help' }];
    if (reply) agentSays(reply, f.secret ? secretActions : answerActions(r.body));
    else if (f.secret) agentSays(ct('askSecretPrompt', label(f)), secretActions);
    else agentSays(ct('askPrompt', label(f), f.placeholder ? placeholderText(f.placeholder) : ''));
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
    agentSays(replyOf(r) || ct('setupChatError'), answerActions(r.body));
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
      s.values[f.name] = f.secret ? text : text.trim();
      input.value = '';
      s.chat.push({ role: 'user', text: f.secret ? SECRET_MASK : text.trim(), shown: Infinity });
      if (missingRequired(d, s.values).length === 0) {
        agentSays(ct('askDoneConnect'));
        render();
        void activate(false);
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

  function startTyping() {
    if (typeTimer) return;
    typeTimer = setInterval(() => {
      let more = false;
      if (s.discovery?.busy && s.chat.length === 0) {
        const full = ct('setupSearching');
        if (s.searchShown < full.length) {
          s.searchShown += TYPE_CHARS;
          const line = body.querySelector('.conn-searching');
          if (line) line.textContent = full.slice(0, s.searchShown);
          more = true;
        }
      }
      for (const m of s.chat) {
        if (m.shown >= m.text.length) continue;
        m.shown += TYPE_CHARS;
        if (m.el) m.el.textContent = m.text.slice(0, m.shown);
        if (m.shown >= m.text.length) renderLog();
        else more = true;
      }
      if (!more && typeTimer) {
        clearInterval(typeTimer);
        typeTimer = null;
      }
    }, TYPE_MS);
  }

  // ---- activation -----------------------------------------------------------------------------

  /** @param {boolean} finalising */
  async function activate(finalising) {
    if (s.busy) return;
    if (d.status && d.status !== 'active') return message({ key: 'preparing' });
    const missing = missingRequired(d, s.values);
    if (missing.length) return message({ key: 'required', args: [missing.map(label).join(', ')] });
    const state = launcherState(s.devices);
    if (state !== 'ready') {
      const key = { loading: 'statusChecking', none: 'noBindingTitle', offline: 'offlineTitle', outdated: 'outdatedTitle' }[state];
      return message({ key });
    }
    const deviceId = s.deviceId || chooseDevice(s.devices ?? [], '');
    const device = (s.devices ?? []).find((x) => x.deviceId === deviceId);
    if (!device || !device.online || device.minVersionOk === false) return message({ key: device && device.online ? 'outdatedTitle' : 'offlineTitle' });
    const labels = envelopeLabels();
    if (!labels) return message({ key: 'errSession', args: ['no_labels'] });

    const ref = finalising && s.choose ? s.choose.ref : connectionRef(d.key, s.values.alias ?? '', Date.now());
    const engine = payloadEngine(d);
    s.attempt += 1;
    const a = s.attempt;
    s.busy = true;
    s.msg = null;
    s.phase = 'session';
    render();
    const sessionBody = { connectorId: d.key, deviceId, ...(delegated ? { activationRequestId: delegated } : {}) };
    const r = await relay('connector_credential_session', opts.orgId, { body: sessionBody });
    if (!alive(a)) return;
    if (!ok2xx(r)) return failed(sessionFailure(r));
    const offer = offerOf(r.body);
    if (!offer) {
      dropOffer();
      return message({ key: 'errSession', args: ['bad_offer'] });
    }
    let bindingFpr;
    let kemJwkThumbprint;
    try {
      bindingFpr = await thumbprint(offer.bindingJwk);
      kemJwkThumbprint = await thumbprint(offer.kemJwk);
    } catch {
      if (!alive(a)) return;
      dropOffer();
      return message({ key: 'errSession', args: ['bad_jwk'] });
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
      return message({ key: 'errVerify' });
    }
    if (offerExpired(p.fields.exp)) {
      dropOffer();
      return message({ key: 'errExpired' });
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
      if (!alive(a)) return;
      if (!ok2xx(r)) return failed(deliveryFailure(r));
      opts.onActivated?.();
      const b = r.body && typeof r.body === 'object' ? r.body : {};
      const passed = b.connectionTest === 'pass';
      const result = passed ? { key: 'testPass' } : { key: 'testFail', args: [typeof b.errorHint === 'string' ? b.errorHint : ''] };
      if (passed && !p.finalising && hasChoiceFields(d)) {
        void introspect(a, p, result);
        return;
      }
      finish(result, passed);
    } catch {
      if (!alive(a)) return;
      dropOffer();
      message({ key: 'errSession', args: ['network'] });
    }
  }

  /** The end of a successful run. @param {{key: string, args?: any[]}} result @param {boolean} ok */
  function finish(result, ok) {
    dropOffer();
    s.choose = null;
    message(result, ok);
    if (delegated) opts.onDelegationDone?.();
  }

  /** @param {number} a @param {any} p @param {{key: string, args?: any[]}} result */
  async function introspect(a, p, result) {
    s.phase = 'introspect';
    render();
    const body = { requestId: p.requestId, deviceId: p.fields.deviceId, connectorId: d.key, ...(delegated ? { activationRequestId: delegated } : {}) };
    const r = await relay('connector_introspect', opts.orgId, { body });
    if (!alive(a)) return;
    const c = ok2xx(r) ? introspectChoices(d, r.body) : { databases: [], companies: [] };
    if (!c.databases.length && !c.companies.length) {
      finish(result, true);
      return;
    }
    // Secrets stay for the finalising run; the offer of this run is spent.
    s.pending = null;
    s.busy = false;
    s.msg = { text: ct(result.key, ...(result.args ?? [])), ok: true };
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
  }

  // ---- attachments ----------------------------------------------------------------------------

  /** @param {FileList|File[]} files */
  function addFiles(files) {
    for (const file of [...files]) {
      if (s.attachments.length >= MAX_ATTACHMENTS) break;
      s.attCount += 1;
      const a = { id: `att${s.attCount}`, name: file.name, mediaType: file.type || 'application/octet-stream', size: file.size, key: '', status: /** @type {'uploading'|'ready'|'error'} */ ('uploading') };
      s.attachments.push(a);
      if (file.size === 0 || file.size > MAX_FILE_BYTES) {
        a.status = 'error';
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
    return btn(ct('cancel'), fn, 'btn conn-cancel');
  }

  function msgLine() {
    const el = h('p', { class: `conn-msg${s.msg?.ok ? ' ok' : ''}`, role: s.msg && !s.msg.ok ? 'alert' : 'status' }, [s.msg?.text ?? '']);
    return el;
  }

  function gateView() {
    const state = launcherState(s.devices);
    const out = [];
    if (state === 'loading' || state === 'ready') {
      out.push(h('p', { class: 'conn-status', role: 'status' }, [h('span', { class: 'spinner', 'aria-hidden': 'true' }), ct('statusChecking')]));
    } else {
      const devices = s.devices ?? [];
      const [title, text] = state === 'none'
        ? [ct('noBindingTitle'), ct('noBindingBody')]
        : state === 'offline'
          ? [ct('offlineTitle'), ct('offlineBody', seenText(latestSeen(devices)))]
          : [ct('outdatedTitle'), ct('outdatedBody', outdatedVersion(devices))];
      out.push(h('div', { class: `conn-notice ${state}`, role: 'status' }, [h('h3', { class: 'conn-notice-title' }, [title]), h('p', {}, [text])]));
    }
    if (s.msg) out.push(msgLine());
    out.push(h('div', { class: 'dialog-actions' }, [cancelButton()]));
    return out;
  }

  function progressView() {
    const key = { session: 'sessionStarting', sealing: 'sealing', delivering: 'delivering', introspect: 'statusChecking' }[s.phase];
    return [
      h('p', { class: 'conn-status', role: 'status' }, [h('span', { class: 'spinner', 'aria-hidden': 'true' }), ct(key)]),
      h('div', { class: 'dialog-actions' }, [cancelButton(cancelProgress)]),
    ];
  }

  function oobView() {
    const o = /** @type {NonNullable<typeof s.oob>} */ (s.oob);
    const number = h('p', { class: 'conn-safety', 'aria-label': o.number }, o.number.split(' ').map((g) => h('span', {}, [g])));
    if (o.kind === 'mismatch') {
      return [
        h('div', { class: 'conn-notice mismatch', role: 'alert' }, [h('h3', { class: 'conn-notice-title' }, [ct('mismatchTitle')]), h('p', {}, [ct('mismatchBody')])]),
        number,
        h('div', { class: 'dialog-actions' }, [cancelButton()]),
      ];
    }
    const box = h('input', { type: 'checkbox', id: 'conn-safety-ok' });
    /** @type {HTMLInputElement} */ (box).checked = o.ticked;
    const proceed = btn(ct('safetyProceed'), confirmFirstUse, 'btn primary conn-proceed', { disabled: !o.ticked });
    box.addEventListener('change', () => {
      o.ticked = /** @type {HTMLInputElement} */ (box).checked;
      /** @type {HTMLButtonElement} */ (proceed).disabled = !o.ticked;
    });
    return [
      h('h3', { class: 'conn-notice-title' }, [ct('safetyTitle')]),
      h('p', { class: 'conn-safety-body' }, [ct('safetyBody')]),
      number,
      h('label', { class: 'conn-check', for: 'conn-safety-ok' }, [box, ct('safetyConfirm')]),
      h('div', { class: 'dialog-actions' }, [cancelButton(), proceed]),
    ];
  }

  function chooseView() {
    const c = /** @type {NonNullable<typeof s.choose>} */ (s.choose);
    const select = (/** @type {string} */ id, /** @type {string} */ text, /** @type {Array<[string, string]>} */ options, /** @type {string} */ value, /** @type {(v: string) => void} */ set) => {
      const el = /** @type {HTMLSelectElement} */ (h('select', { id, class: 'conn-select' }, [
        h('option', { value: '' }, ['—']),
        ...options.map(([v, label]) => h('option', { value: v }, [label])),
      ]));
      el.value = value;
      el.addEventListener('change', () => set(el.value));
      return h('div', { class: 'conn-field' }, [h('label', { for: id, class: 'conn-label' }, [text]), el]);
    };
    return [
      s.msg ? msgLine() : null,
      h('h3', { class: 'conn-notice-title' }, [ct('chooseTitle')]),
      c.databases.length ? select('conn-choose-db', ct('chooseDb'), c.databases.map((x) => [x, x]), c.db, (v) => { c.db = v; }) : null,
      c.companies.length ? select('conn-choose-co', ct('chooseCompany'), c.companies.map((x) => [x.code, companyText(x)]), c.company, (v) => { c.company = v; }) : null,
      h('div', { class: 'dialog-actions' }, [cancelButton(), btn(ct('chooseApply'), applySelection, 'btn primary conn-apply')]),
    ];
  }

  function resultView() {
    return [msgLine(), h('div', { class: 'dialog-actions' }, [btn(t('connActDone'), () => closeFn(), 'btn primary conn-done')])];
  }

  /** @param {{type: string, url?: string}} a */
  function actionChip(a) {
    if (a.type === 'delegate' && canDelegate) return btn(ct('delegateAction'), () => opts.onDelegate?.(d), 'conn-chip-action');
    if (a.type === 'help') {
      const url = isHttpsUrl(a.url) ? /** @type {string} */ (a.url) : helpUrl;
      if (url && isHttpsUrl(url)) return btn(ct('findOnSite'), () => openLink(url), 'conn-chip-action');
    }
    return null;
  }

  function renderLog() {
    const log = els.log;
    if (!log) return;
    const items = [];
    const discovering = !!s.discovery?.busy;
    if (!s.chat.length && discovering) {
      items.push(h('p', { class: 'conn-searching' }, [ct('setupSearching').slice(0, s.searchShown)]));
    }
    if (!s.chat.length && !pendingField() && !discovering && !s.chatBusy) {
      let opening = '';
      if (s.discovery) opening = s.discovery.count > 0 ? ct('discoverFound', s.discovery.count) : ct('discoverNone');
      else if (d.fields.some((f) => f.secret)) opening = ct('assistantPwdHonest');
      if (opening) items.push(h('p', { class: 'conn-opening' }, [opening]));
    }
    if (s.discovery && !discovering && s.discovery.evidence.length) {
      items.push(h('ul', { class: 'conn-evidence' }, s.discovery.evidence.slice(0, EVIDENCE_SHOWN).map((e) => h('li', {}, [e]))));
    }
    for (const m of s.chat) {
      const text = h('span', { class: 'conn-bubble-text' }, [m.text.slice(0, m.shown)]);
      m.el = text;
      const done = m.shown >= m.text.length;
      const chips = done && m.actions ? m.actions.map(actionChip).filter(Boolean) : [];
      items.push(h('div', { class: `conn-bubble ${m.role}` }, [
        text,
        m.attachments?.length ? h('span', { class: 'conn-bubble-files' }, [m.attachments.join(', ')]) : null,
        chips.length ? h('span', { class: 'conn-actions' }, chips) : null,
      ]));
    }
    if (s.chatBusy) {
      items.push(h('div', { class: 'conn-bubble agent typing', role: 'status' }, [
        h('span', { class: 'conn-wave', 'aria-hidden': 'true' }, [h('i'), h('i'), h('i')]),
        s.progress ? h('span', { class: 'conn-progress' }, [s.progress]) : null,
      ]));
    }
    log.replaceChildren(...items);
    log.scrollTop = log.scrollHeight;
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
          class: 'conn-input', rows: '1', placeholder: ct('setupChatPlaceholder'), 'aria-label': f ? label(f) : ct('setupChatPlaceholder'),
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
      const send = /** @type {HTMLButtonElement} */ (btn(ct('send'), submit, 'btn primary conn-send'));
      els.send = send;
      const row = [input, send];
      if (kind === 'plain') {
        const file = /** @type {HTMLInputElement} */ (h('input', { type: 'file', multiple: true, hidden: true, tabindex: '-1', 'aria-hidden': 'true' }));
        file.addEventListener('change', () => {
          if (file.files) addFiles(file.files);
          file.value = '';
        });
        row.unshift(file, btn('+', () => file.click(), 'icon-btn conn-attach', { 'aria-label': ct('attachAria'), title: ct('attachAria') }));
      }
      els.atts = h('ul', { class: 'conn-atts' });
      parts.push(els.atts, h('div', { class: 'conn-input-row' }, row));
      if (kind === 'plain') parts.push(h('p', { class: 'conn-hint' }, [ct('askQuestionHint')]));
      else {
        const links = [];
        if (canDelegate) links.push(btn(ct('delegateInline'), () => opts.onDelegate?.(d), 'link-btn conn-delegate-link'));
        if (helpUrl && isHttpsUrl(helpUrl)) links.push(btn(ct('credHelpLink'), () => openLink(helpUrl), 'link-btn conn-help-link'));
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
        a.status === 'error' ? h('span', { class: 'conn-att-failed' }, [ct('attachFailed')]) : null,
        btn('×', () => {
          s.attachments = s.attachments.filter((x) => x !== a);
          renderInput(true);
        }, 'icon-btn conn-att-remove', { 'aria-label': `${ct('removeAttachment')}: ${a.name}` }),
      ])));
    }
    if (els.send) {
      const notReady = kind === 'plain' && s.attachments.some((a) => a.status !== 'ready');
      els.send.disabled = (s.chatBusy && !f) || notReady;
    }
  }

  function fieldInput(/** @type {Field} */ f) {
    const id = `conn-f-${f.name}`;
    const input = /** @type {HTMLInputElement} */ (h('input', {
      id, class: 'conn-field-input', type: f.secret ? 'password' : f.type === 'number' ? 'number' : 'text',
      autocomplete: f.secret ? 'new-password' : 'off', placeholder: f.placeholder ? placeholderText(f.placeholder) : undefined,
    }));
    input.value = s.values[f.name] ?? '';
    input.addEventListener('input', () => {
      s.values[f.name] = input.value;
      s.autoFilled.delete(f.name);
    });
    const hint = hintText(f, currentConnectorLang());
    return h('div', { class: 'conn-field' }, [
      h('label', { for: id, class: 'conn-label' }, [label(f), f.required ? ' *' : '']),
      input,
      hint ? h('p', { class: 'conn-hint' }, [hint]) : null,
      f.helpUrl && isHttpsUrl(f.helpUrl) ? btn(ct('assistantHelpLink'), () => openLink(/** @type {string} */ (f.helpUrl)), 'link-btn') : null,
    ]);
  }

  function renderValues() {
    const el = els.values;
    if (!el || el.contains(document.activeElement)) return;
    const shown = d.fields.filter((f) => !f.secret && !isSecondary(f) && String(s.values[f.name] ?? '').trim());
    if (!shown.length) {
      el.replaceChildren();
      el.hidden = true;
      return;
    }
    el.hidden = false;
    const toggle = h('button', { type: 'button', class: 'conn-values-toggle', 'aria-expanded': String(s.valuesOpen) }, [ct('valuesRow', shown.length)]);
    toggle.addEventListener('click', () => {
      s.valuesOpen = !s.valuesOpen;
      renderValues();
    });
    el.replaceChildren(
      toggle,
      s.valuesOpen
        ? h('div', { class: 'conn-values-edit' }, [h('p', { class: 'conn-hint' }, [ct('autoDetectedNote')]), ...shown.map(fieldInput)])
        : h('p', { class: 'conn-values-summary' }, [shown.map((f) => s.values[f.name]).join(' · ')]),
    );
  }

  function formView() {
    els.dot = h('span', { class: 'conn-live-dot', 'aria-hidden': 'true', hidden: true });
    els.log = h('div', { class: 'conn-log', 'aria-live': 'polite' });
    els.inputArea = h('div', { class: 'conn-input-area' });
    els.input = null;
    els.inputKind = '';
    els.values = h('div', { class: 'conn-values' });
    els.msg = h('div', { class: 'conn-msg-slot' });
    els.activate = /** @type {HTMLButtonElement} */ (btn(t('connActivate'), () => void activate(false), 'btn primary wide conn-activate'));
    const panel = h('section', { class: 'conn-assistant', 'aria-label': ct('helperTitle') }, [
      h('h3', { class: 'conn-assistant-head' }, [els.dot, ct('helperTitle')]),
      els.log,
      els.inputArea,
    ]);
    return [
      d.fields.length ? panel : h('p', { class: 'conn-notice' }, [ct('preparing')]),
      els.values,
      els.msg,
      els.activate,
    ];
  }

  function updateForm() {
    renderLog();
    renderInput(true);
    renderValues();
    if (els.msg) els.msg.replaceChildren(...(s.msg ? [msgLine()] : []));
    if (els.activate) {
      els.activate.disabled = s.busy;
      els.activate.textContent = s.busy ? ct('sessionStarting') : t('connActivate');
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
      const target = /** @type {HTMLElement|null} */ (body.querySelector('.conn-proceed:not([disabled]), input, select, .conn-done, .conn-cancel'));
      target?.focus();
    }
  }

  function close() {
    if (s.closed) return;
    s.closed = true;
    abandon();
    s.values = {};
    s.attachments = [];
    stopPolling();
    if (typeTimer) clearInterval(typeTimer);
    typeTimer = null;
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
      c.append(h('h2', { class: 'dialog-title conn-title' }, [d.label || d.key]), body);
      render();
    },
    onClose: close,
  });
  if (!overlay) return;
  current = {
    close: () => closeFn(),
    progress(/** @type {string} */ text) {
      if (!s.chatBusy) return;
      s.progress = text;
      renderLog();
    },
    snapshot: () => ({
      phase: s.phase, deviceId: s.deviceId, busy: s.busy, msg: s.msg, chatBusy: s.chatBusy,
      // Names only: values never leave the dialog.
      valueNames: Object.keys(s.values).sort(), asked: [...s.asked], autoFilled: [...s.autoFilled],
    }),
  };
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
    label: ct('delegatePickTitle'),
    cardClass: 'overlay-card conn-card conn-picker',
    build(card, close) {
      const list = h('ul', { class: 'conn-members', 'aria-busy': 'true' }, [h('li', { class: 'conn-status', role: 'status' }, [ct('statusChecking')])]);
      const line = h('p', { class: 'conn-msg', role: 'status' });
      card.append(
        h('h2', { class: 'dialog-title' }, [ct('delegatePickTitle')]),
        h('p', { class: 'dialog-desc' }, [ct('delegatePickBody')]),
        list,
        line,
        h('div', { class: 'dialog-actions' }, [h('button', { type: 'button', class: 'btn', on: { click: () => close() } }, [ct('cancel')])]),
      );
      void listMembers(opts.orgId).then((members) => {
        if (done) return;
        list.removeAttribute('aria-busy');
        const rows = members ?? [];
        if (!rows.length) {
          list.replaceChildren(h('li', { class: 'conn-empty' }, [ct('delegateNoMembers')]));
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
              line.textContent = ct('delegateSent');
              opts.onSent?.();
            } else {
              line.className = 'conn-msg';
              line.textContent = ct('delegateFail', typeof r.body?.error === 'string' && r.body.error ? r.body.error : String(r.status));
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

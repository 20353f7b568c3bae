// The organisation-design chat's client: its own WebSocket to the worker (separate from the worker
// channel), bound to one workspace and one conversation. It keeps the messages, the streamed
// answer, the outbound queue, the proposals and the steps, reconnects three times, and applies a
// proposal through the native commands. It draws nothing; the view listens to `onChange`.

import {
  ONBOARDING_DEPT, RETRY_DELAYS, STREAM_TIMEOUT_MS, KEEPALIVE_MS, newConversationId, readStructureProposal,
  readEditProposal, stepLabel, pushStep, applyCommand, applyFailure,
} from './orgchat-logic.js';

/**
 * @typedef {{role: 'user'|'assistant', text: string, images?: any[], docs?: any[]}} Message
 * @typedef {{text: string, images: any[], attachments: any[]}} Outbound
 * @typedef {{
 *   orgId: string,
 *   origin: () => string,
 *   workerToken: () => Promise<string>,
 *   invoke: (cmd: string, args: Record<string, any>) => Promise<any>,
 *   jwt: () => string,
 *   random?: () => number,
 * }} ClientDeps
 */

export class OrgChatClient {
  /** @param {ClientDeps} deps */
  constructor(deps) {
    this.deps = deps;
    this.orgId = deps.orgId;
    /** @type {WebSocket|null} */
    this.socket = null;
    this.closed = true;
    /** @type {ReturnType<typeof setTimeout>|null} */
    this.retryTimer = null;
    this.retryCount = 0;
    /** A token is being fetched for an attempt. */
    this.attempting = false;
    /** Bumped by every attempt and close: a late step of an older attempt sees it changed. */
    this.gen = 0;
    this.conversationId = '';
    /** @type {Message[]} */
    this.messages = [];
    /** @type {{streamId: string, index: number}|null} */
    this.active = null;
    /** @type {Outbound[]} */
    this.queue = [];
    /** @type {ReturnType<typeof setTimeout>|null} */
    this.streamTimer = null;
    /** @type {ReturnType<typeof setInterval>|null} */
    this.keepAlive = null;
    /** @type {string[]} */
    this.steps = [];
    this.streaming = false;
    this.connected = false;
    /** @type {import('./orgchat-logic.js').StructureProposal|null} */
    this.proposal = null;
    /** @type {{edits: import('./orgchat-logic.js').DeptEdit[]}|null} */
    this.editProposal = null;
    /** Called after every change the view shows. */
    this.onChange = () => {};
  }

  changed() {
    try {
      this.onChange();
    } catch (err) {
      console.warn('[orgChat] redraw failed', err);
    }
  }

  // ---- connection ------------------------------------------------------------------------

  connect() {
    this.closed = false;
    const s = this.socket;
    if ((s && (s.readyState === 0 || s.readyState === 1)) || this.retryTimer || this.attempting) return;
    this.retryCount = 0;
    if (!this.conversationId) this.conversationId = newConversationId(this.deps.random);
    this.attempt();
  }

  async attempt() {
    const gen = ++this.gen;
    this.attempting = true;
    let token = '';
    try {
      token = await this.deps.workerToken();
    } catch {
      token = '';
    }
    if (gen !== this.gen) return;
    this.attempting = false;
    if (this.closed) return;
    if (typeof token !== 'string' || !token) {
      this.scheduleRetry();
      return;
    }
    /** @type {WebSocket} */
    let ws;
    try {
      ws = new WebSocket(`${this.deps.origin()}/ws/v2?token=${encodeURIComponent(token)}`);
    } catch {
      this.scheduleRetry();
      return;
    }
    this.socket = ws;
    ws.onopen = () => {
      if (this.socket !== ws) return;
      this.retryCount = 0;
      this.connected = true;
      this.stopKeepAlive();
      this.keepAlive = setInterval(() => {
        if (ws.readyState === 1) ws.send('{"type":"ping"}');
      }, KEEPALIVE_MS);
      const queued = this.queue;
      this.queue = [];
      for (const m of queued) this.sendChat(m);
      this.changed();
    };
    ws.onmessage = (ev) => {
      if (this.socket === ws) this.receive(ev.data);
    };
    ws.onerror = () => {
      try {
        ws.close();
      } catch {
        /* the close handler runs anyway */
      }
    };
    ws.onclose = () => {
      if (this.socket !== ws) return;
      this.socket = null;
      this.connected = false;
      this.stopKeepAlive();
      this.changed();
      if (!this.closed) this.scheduleRetry();
    };
  }

  scheduleRetry() {
    if (this.closed || this.retryTimer || this.retryCount >= RETRY_DELAYS.length) return;
    const delay = RETRY_DELAYS[this.retryCount];
    this.retryCount += 1;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      if (!this.closed) this.attempt();
    }, delay);
  }

  stopKeepAlive() {
    if (this.keepAlive) clearInterval(this.keepAlive);
    this.keepAlive = null;
  }

  clearStreamTimer() {
    if (this.streamTimer) clearTimeout(this.streamTimer);
    this.streamTimer = null;
  }

  close() {
    this.closed = true;
    this.gen += 1;
    this.attempting = false;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.stopKeepAlive();
    this.clearStreamTimer();
    const ws = this.socket;
    this.socket = null;
    this.connected = false;
    if (!ws) return;
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    try {
      ws.close();
    } catch {
      /* already closed */
    }
  }

  isOpen() {
    return !!this.socket && this.socket.readyState === 1;
  }

  /** @param {Record<string, any>} frame */
  sendFrame(frame) {
    if (!this.isOpen()) return false;
    try {
      /** @type {WebSocket} */ (this.socket).send(JSON.stringify(frame));
      return true;
    } catch {
      return false;
    }
  }

  /** @param {Outbound} m */
  sendChat(m) {
    /** @type {Record<string, any>} */
    const frame = { type: 'chat', deptId: ONBOARDING_DEPT, text: m.text, conversationId: this.conversationId };
    if (m.images.length) frame.images = m.images;
    if (m.attachments.length) frame.attachments = m.attachments;
    return this.sendFrame(frame);
  }

  // ---- sending ---------------------------------------------------------------------------

  /**
   * Shows the user's message and sends it, or queues it until the socket opens.
   * @param {string} text
   * @param {{images?: any[], attachments?: any[], echoImages?: any[], echoDocs?: any[]}} [lists]
   */
  send(text, lists = {}) {
    /** @type {Message} */
    const msg = { role: 'user', text };
    if (lists.echoImages?.length) msg.images = lists.echoImages;
    if (lists.echoDocs?.length) msg.docs = lists.echoDocs;
    this.messages.push(msg);
    this.steps = [];
    this.changed();
    const out = { text, images: lists.images ?? [], attachments: lists.attachments ?? [] };
    if (this.isOpen() && this.sendChat(out)) return;
    this.queue.push(out);
    if (!this.closed && (!this.socket || this.socket.readyState === 3)) this.connect();
  }

  // ---- receiving -------------------------------------------------------------------------

  /** @param {unknown} data */
  receive(data) {
    let f;
    try {
      f = JSON.parse(typeof data === 'string' ? data : '');
    } catch {
      return;
    }
    if (!f || typeof f !== 'object' || Array.isArray(f) || typeof f.type !== 'string') return;
    if (f.type === 'ping' || f.type === 'pong') return;
    if (f.conversationId !== this.conversationId) return;
    switch (f.type) {
      case 'chat_chunk':
        this.onChunk(f);
        break;
      case 'onboarding_proposal': {
        this.clearStreamTimer();
        const p = readStructureProposal(f);
        if (p) this.proposal = p;
        this.endStream();
        break;
      }
      case 'onboarding_edit_proposal': {
        this.clearStreamTimer();
        const p = readEditProposal(f);
        if (p) this.editProposal = p;
        this.endStream();
        break;
      }
      case 'agent_step': {
        const label = stepLabel(f);
        if (label) this.steps = pushStep(this.steps, label);
        break;
      }
      default:
        break;
    }
  }

  endStream() {
    this.streaming = false;
    this.changed();
  }

  /** @param {Record<string, any>} f */
  onChunk(f) {
    const streamId = typeof f.streamId === 'string' ? f.streamId : '';
    if (f.done === true) {
      this.clearStreamTimer();
      if (this.active && this.active.streamId === streamId) this.active = null;
      this.endStream();
      return;
    }
    if (typeof f.delta !== 'string' || f.delta === '') return;
    this.streaming = true;
    const a = this.active;
    const target = a && a.streamId === streamId ? this.messages[a.index] : null;
    if (target && target.role === 'assistant') {
      target.text += f.delta;
    } else {
      this.messages.push({ role: 'assistant', text: f.delta });
      this.active = { streamId, index: this.messages.length - 1 };
    }
    this.clearStreamTimer();
    this.streamTimer = setTimeout(() => {
      this.streamTimer = null;
      this.active = null;
      this.endStream();
    }, STREAM_TIMEOUT_MS);
    this.changed();
  }

  // ---- proposals -------------------------------------------------------------------------

  clearProposal() {
    this.proposal = null;
    this.changed();
  }

  clearEditProposal() {
    this.editProposal = null;
    this.changed();
  }

  /** Applies the structure proposal. @returns {Promise<string|null>} the error text, or null */
  confirmProposal() {
    return this.apply('structure');
  }

  /** Applies the edit list. @returns {Promise<string|null>} the error text, or null */
  applyEdits() {
    return this.apply('edits');
  }

  /**
   * Applies a proposal through its native command. On success the proposal goes, the worker is
   * told to resync, and the answer is null; a failure answers its text and keeps the proposal.
   * @param {'structure'|'edits'} kind @returns {Promise<string|null>}
   */
  async apply(kind) {
    const proposal = kind === 'structure' ? this.proposal : this.editProposal;
    if (!proposal) return null;
    const { cmd, args } = applyCommand(kind, proposal, { jwt: this.deps.jwt(), orgId: this.orgId });
    let failure;
    try {
      failure = applyFailure(await this.deps.invoke(cmd, args));
    } catch (err) {
      failure = err instanceof Error ? err.message : String(err);
    }
    if (failure !== null) return failure;
    // Only the proposal that was applied goes; one that arrived meanwhile stays.
    if (kind === 'structure' && this.proposal === proposal) this.proposal = null;
    if (kind === 'edits' && this.editProposal === proposal) this.editProposal = null;
    this.sendFrame({ type: 'resync' });
    this.changed();
    return null;
  }
}

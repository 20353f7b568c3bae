// The organisation-design chat in the frame's `agent` view: the managers-only gate, the messages
// with the streamed answer and its typing dots, the structure and edit proposal cards with their
// confirm-to-apply, the composer's send in this view, and when the client opens, closes and goes.

import { h } from '../core/dom.js';
import { t, onRerender } from '../core/i18n.js';
import { invoke } from '../core/bridge.js';
import { workerOrigin } from '../core/config.js';
import { getJwt, getOrgId, isManager } from '../core/session.js';
import { onWorkspaceReset } from '../core/lifecycle.js';
import {
  getViewMode, onViewMode, onFrameRender, onFrameLeave, setFrameAction, sizeComposer, refreshEmptyState,
} from '../core/frame.js';
import { setOnboardingStreaming } from '../core/settings.js';
import { announceStructureChanged } from '../core/hooks.js';
import { composer } from './composer.js';
import { markViewable } from './file-viewer.js';
import { docIcon } from './doc-icon.js';
import { OrgChatClient } from './orgchat-client.js';
import { INDENT_PX, ancestorCounts, pinnedToBottom } from './orgchat-logic.js';
import { LOST, describeFailure, failureNodes } from '../core/failures.js';

/** @typedef {'structure'|'edits'} CardKind */

/** @type {OrgChatClient|null} */
let client = null;

/** What the cards show besides their proposal: an apply in flight and the last failure's text. */
const cards = {
  busy: { structure: false, edits: false },
  error: { structure: '', edits: '' },
  /** The proposal each card was drawn for: a card is rebuilt only when it changes. */
  /** @type {{structure: object|null, edits: object|null}} */
  drawn: { structure: null, edits: null },
};

const $ = (/** @type {string} */ id) => document.getElementById(id);
const input = () => /** @type {HTMLTextAreaElement|null} */ ($('inp'));
const CARD_HOST = { structure: 'agentproposal', edits: 'agenteditproposal' };

/** Read-only view of the chat's state (tests). */
export function orgChatState() {
  return client
    ? {
      exists: true,
      orgId: client.orgId,
      conversationId: client.conversationId,
      messages: structuredClone(client.messages),
      proposal: structuredClone(client.proposal),
      editProposal: structuredClone(client.editProposal),
      streaming: client.streaming,
      connected: client.connected,
      closed: client.closed,
      queued: client.queue.length,
      steps: [...client.steps],
    }
    : { exists: false };
}

/** Whether the assistant is streaming an answer (the quiet update install waits for it). */
export function isOnboardingStreaming() {
  return !!client && client.streaming;
}

// ---- the client's life ----------------------------------------------------------------------

/** @param {string} orgId */
function createClient(orgId) {
  const c = new OrgChatClient({
    orgId,
    origin: workerOrigin,
    jwt: getJwt,
    invoke,
    workerToken: () => invoke('get_worker_token', { jwt: getJwt(), orgId }),
  });
  // The cards follow at once (they change on a whole frame or a click); the messages follow
  // once per animation frame, however many chunks arrive in between.
  c.onChange = () => {
    if (client !== c) return;
    drawCard('structure', false);
    drawCard('edits', false);
    drawSoon();
  };
  return c;
}

/** Closes and forgets the client: the next entry starts a new conversation. */
function discard() {
  client?.close();
  client = null;
  cards.busy = { structure: false, edits: false };
  cards.error = { structure: '', edits: '' };
  draw();
}

/** Entering the view, or the frame drawn anew while it shows. @param {boolean} fresh */
function activate(fresh) {
  if (fresh) composer.attachments.clear(true);
  if (!isManager()) {
    discard();
    showGate(true);
    return;
  }
  showGate(false);
  const orgId = getOrgId();
  if (!client || client.orgId !== orgId) {
    client?.close();
    client = createClient(orgId);
  }
  if (!client.connected) client.connect();
  draw(true);
  input()?.focus();
}

/** The gate line and the composer for members who may not use the assistant. @param {boolean} on */
function showGate(on) {
  const gate = $('agentgate');
  if (gate) {
    gate.hidden = !on;
    gate.className = 'ob-gate';
    gate.replaceChildren(...(on ? [h('p', { text: t('deptTuningMemberOnly') })] : []));
  }
  const inp = input();
  if (inp && on) {
    inp.value = '';
    sizeComposer();
  }
  if (inp) inp.disabled = on;
  const attach = /** @type {HTMLButtonElement|null} */ ($('attach'));
  if (attach) attach.disabled = on;
  composer.updateSendButton();
}

// ---- sending --------------------------------------------------------------------------------

/** The composer's send in the `agent` view. */
export function sendDesign() {
  if (getViewMode() !== 'agent' || !isManager()) return;
  const inp = input();
  if (!inp) return;
  const text = inp.value.trim();
  if (!text || !composer.attachments.allReady()) return;
  if (!client) activate(false);
  if (!client) return;
  client.send(text, composer.attachments.sendLists());
  drawMessages(false);  // the user's own message shows at once
  composer.attachments.clear(false);
  inp.value = '';
  sizeComposer();
  composer.updateSendButton();
}

// ---- drawing --------------------------------------------------------------------------------

/**
 * A message's text with bold between pairs of "**" (an unpaired one dropped), kept up to date as
 * the text grows: everything before the last "**" can no longer change and stays as it is; only
 * the text after it (plain for now) grows, so each update costs what was added. The DOM holds
 * what `boldRuns` gives, except that the plain text at the end may be a text node of its own.
 */
export class BoldText {
  constructor(/** @type {Element} */ el) {
    this.el = el;
    this.text = '';
    /** Where the text after the last "**" starts, and how many "**" came before it. */
    this.from = 0;
    this.pairs = 0;
    /** The last node of the settled runs (text or <strong>), and the plain text after them. */
    /** @type {Text | HTMLElement | null} */ this.last = null;
    /** @type {Text | null} */ this.tail = null;
  }

  /** @param {string} text  the text so far (the old text followed by more) */
  update(text) {
    if (text.length < this.text.length) {
      this.el.replaceChildren();
      Object.assign(this, { text: '', from: 0, pairs: 0, last: null, tail: null });
    }
    const old = this.text.length;
    let at = Math.max(this.from, old - 1);
    for (let j = text.indexOf('**', at); j >= 0; j = text.indexOf('**', at)) {
      this.settle(text.slice(this.from, j), this.pairs % 2 === 1);
      this.from = at = j + 2;
      this.pairs++;
    }
    const tail = text.slice(Math.max(this.from, this.tail ? old : this.from));
    if (this.tail && tail) this.tail.appendData(tail);
    else if (tail) this.tail = /** @type {Text} */ (this.el.appendChild(document.createTextNode(tail)));
    this.text = text;
  }

  /** A run that can no longer change: joins the run before it when both are bold or both plain. */
  settle(/** @type {string} */ run, /** @type {boolean} */ bold) {
    this.tail?.remove();
    this.tail = null;
    if (!run) return;
    const last = this.last;
    if (last && (last.nodeType === 1) === bold) {
      if (bold) last.append(run);
      else /** @type {Text} */ (last).appendData(run);
      return;
    }
    this.last = bold ? h('strong', { text: run }) : document.createTextNode(run);
    this.el.append(this.last);
  }
}

/** A message's element and the text in it, still empty. @param {import('./orgchat-client.js').Message} m */
function messageEl(m) {
  const user = m.role === 'user';
  const el = h('div', { class: `msg ${user ? 'user' : 'bot'} ob-msg` });
  const images = m.images ?? [];
  const docs = m.docs ?? [];
  if (images.length || docs.length) {
    const att = h('div', { class: 'msg-attachments' });
    for (const img of images) {
      att.append(markViewable(h('img', { class: 'msg-img', src: img.src, alt: img.name || '', tabindex: '0', role: 'button' }), { ...img, src: '' }));
    }
    for (const d of docs) {
      att.append(markViewable(h('span', { class: 'msg-doc', role: 'button', tabindex: '0' }, [docIcon(16), h('span', { text: d.name })]), d));
    }
    el.append(att);
  }
  const body = h('div', { class: user ? 'msg-text' : 'msg-body ob-text' });
  el.append(body);
  return { el, text: new BoldText(body) };
}

function typingEl() {
  return h('div', { class: 'ob-typing', role: 'img', 'aria-label': t('obTyping') }, [h('i'), h('i'), h('i')]);
}

/**
 * What the message list shows: each message's object, the text it was drawn with, its element
 * and the element holding its text; the typing dots and the placeholder when shown; the list
 * element they are in, and the animation frame of a pending redraw.
 */
const shown = {
  /** @type {{ msg: import('./orgchat-client.js').Message, el: HTMLElement, text: BoldText }[]} */
  items: [],
  /** @type {HTMLElement | null} */ typing: null,
  /** @type {HTMLElement | null} */ placeholder: null,
  /** @type {HTMLElement | null} */ box: null,
  frame: 0,
};

/** Redraws the messages in the next animation frame: a burst of chunks makes one redraw. */
function drawSoon() {
  if (!shown.frame) shown.frame = requestAnimationFrame(() => drawMessages(false));
}

/** Redraws the messages and the cards that changed. @param {boolean} [force] rebuild the cards */
function draw(force = false) {
  drawMessages(force);
  drawCard('structure', force);
  drawCard('edits', force);
}

/**
 * Brings the list in line with the messages. The result is what drawing every message anew
 * gives, but a message already shown keeps its element (and a selection or focus in it); only a
 * message whose text changed (the streaming answer) gets its text drawn again. `anew` draws
 * everything again (a new language).
 * @param {boolean} anew
 */
function drawMessages(anew) {
  if (shown.frame) cancelAnimationFrame(shown.frame);
  shown.frame = 0;
  const box = $('agentmsgs');
  if (!box) return;
  if (shown.box !== box || anew) {
    shown.box = box;
    shown.items = [];
    shown.typing = shown.placeholder = null;
    box.replaceChildren();
  }
  const scroller = /** @type {HTMLElement|null} */ (box.closest('.conversation'));
  const pinned = !scroller || pinnedToBottom(scroller.scrollTop, scroller.clientHeight, scroller.scrollHeight);
  const messages = client ? client.messages : [];
  const items = shown.items;
  let k = 0;
  for (; k < messages.length && k < items.length && items[k].msg === messages[k]; k++) {
    const it = items[k];
    if (it.text.text !== it.msg.text) it.text.update(it.msg.text);
  }
  for (const it of items.splice(k)) it.el.remove();
  const streaming = !!client && client.streaming;
  if (!streaming && shown.typing) {
    shown.typing.remove();
    shown.typing = null;
  }
  const empty = messages.length === 0 && getViewMode() !== 'agent';
  if (!empty && shown.placeholder) {
    shown.placeholder.remove();
    shown.placeholder = null;
  }
  for (; k < messages.length; k++) {
    const { el, text } = messageEl(messages[k]);
    text.update(messages[k].text);
    box.insertBefore(el, shown.typing ?? shown.placeholder);
    items.push({ msg: messages[k], el, text });
  }
  if (streaming && !shown.typing) shown.typing = box.appendChild(typingEl());
  if (empty && !shown.placeholder) shown.placeholder = box.appendChild(h('p', { class: 'ob-placeholder', text: t('deptChatPlaceholder') }));
  box.setAttribute('aria-busy', String(streaming));
  refreshEmptyState();
  if (pinned && scroller) scroller.scrollTop = scroller.scrollHeight;
}

/** @param {CardKind} kind */
function proposalOf(kind) {
  if (!client) return null;
  return kind === 'structure' ? client.proposal : client.editProposal;
}

/** @param {CardKind} kind @param {boolean} force */
function drawCard(kind, force) {
  const host = $(CARD_HOST[kind]);
  if (!host) return;
  const p = proposalOf(kind);
  if (!p) {
    cards.drawn[kind] = null;
    cards.error[kind] = '';
    host.hidden = true;
    host.replaceChildren();
    return;
  }
  if (!force && cards.drawn[kind] === p && host.firstChild) return;
  if (cards.drawn[kind] !== p) cards.error[kind] = '';
  cards.drawn[kind] = p;
  host.hidden = false;
  host.replaceChildren(kind === 'structure'
    ? structureCard(/** @type {import('./orgchat-logic.js').StructureProposal} */ (p))
    : editCard(/** @type {{edits: import('./orgchat-logic.js').DeptEdit[]}} */ (p)));
  syncCard(kind);
}

/** @param {import('./orgchat-logic.js').StructureProposal} p */
function structureCard(p) {
  const depth = ancestorCounts(p.departments);
  const rows = p.departments.map((d, i) => {
    const row = h('li', { class: 'ob-row' }, [
      h('span', { class: 'ob-name', text: d.name }),
      h('span', { class: 'ob-meta', text: t('obAgentCount', { n: d.agents.length }) }),
    ]);
    row.style.marginInlineStart = `${depth[i] * INDENT_PX}px`;
    return row;
  });
  return h('section', { class: 'ob-card', 'aria-labelledby': 'ob-structure-title' }, [
    h('p', { class: 'ob-industry', text: t('obIndustryPrefix') + p.industry }),
    h('h2', { class: 'ob-title', id: 'ob-structure-title', text: t('obDepartmentsTitle') }),
    h('ul', { class: 'ob-rows' }, rows),
    ...cardFoot('structure', t('deptProposalClear'), t('deptProposalConfirm')),
  ]);
}

/**
 * A card's error line and buttons: the secondary one only hides the card locally, the primary one
 * applies it. @param {CardKind} kind @param {string} secondary @param {string} primary
 */
function cardFoot(kind, secondary, primary) {
  const hide = h('button', { type: 'button', class: 'btn ob-secondary', 'data-role': 'secondary', text: secondary });
  hide.addEventListener('click', () => {
    if (kind === 'structure') client?.clearProposal();
    else client?.clearEditProposal();
    input()?.focus();
  });
  const go = h('button', { type: 'button', class: 'btn primary', 'data-role': 'apply', text: primary });
  go.addEventListener('click', () => apply(kind));
  return [h('p', { class: 'ob-error', role: 'alert' }), h('div', { class: 'ob-actions' }, [hide, go])];
}

/** @param {import('./orgchat-logic.js').DeptEdit} e */
function editLabel(e) {
  return e.op === 'rename' ? t('obEditOpRename') : e.op === 'move' ? t('obEditOpMove') : t('obEditOpDelete');
}

/** @param {{edits: import('./orgchat-logic.js').DeptEdit[]}} p */
function editCard(p) {
  const rows = p.edits.map((e) => h('li', { class: `ob-row${e.op === 'delete' ? ' danger' : ''}` }, [
    h('span', { class: 'ob-op', text: editLabel(e) }),
    h('span', { class: 'ob-name', text: e.op === 'rename' && e.newName ? `${e.deptName} → ${e.newName}` : e.deptName }),
  ]));
  return h('section', { class: 'ob-card', 'aria-labelledby': 'ob-edits-title' }, [
    h('h2', { class: 'ob-title', id: 'ob-edits-title', text: t('obEditTitle') }),
    h('ul', { class: 'ob-rows' }, rows),
    ...cardFoot('edits', t('obEditCancel'), t('obEditApply')),
  ]);
}

/** Puts a card's buttons, label and error line in line with its state. @param {CardKind} kind */
function syncCard(kind) {
  const host = $(CARD_HOST[kind]);
  if (!host) return;
  const busy = cards.busy[kind];
  const applyBtn = /** @type {HTMLButtonElement|null} */ (host.querySelector('[data-role=apply]'));
  const other = /** @type {HTMLButtonElement|null} */ (host.querySelector('[data-role=secondary]'));
  if (applyBtn) {
    applyBtn.disabled = busy;
    applyBtn.textContent = busy ? t('obConfirming') : kind === 'structure' ? t('deptProposalConfirm') : t('obEditApply');
  }
  if (other) other.disabled = busy;
  const err = host.querySelector('.ob-error');
  if (err) {
    // The failure is kept as it came and worded here, so a language change words it anew.
    const failure = cards.error[kind];
    const described = failure ? describeFailure(failure) : null;
    err.replaceChildren(...(described ? failureNodes({ sentence: t('obErrorPrefix') + described.sentence, detail: described.detail }) : []));
    /** @type {HTMLElement} */ (err).hidden = !failure;
  }
}

/** Confirms a proposal: the native command applies it, then the chart reloads. @param {CardKind} kind */
async function apply(kind) {
  if (cards.busy[kind]) return;
  const c = client;
  if (!c) {
    cards.error[kind] = LOST;
    syncCard(kind);
    return;
  }
  cards.busy[kind] = true;
  cards.error[kind] = '';
  syncCard(kind);
  const failure = kind === 'structure' ? await c.confirmProposal() : await c.applyEdits();
  // A workspace switch, sign-out or another screen discarded the client meanwhile.
  if (client !== c) return;
  cards.busy[kind] = false;
  if (failure === null) {
    announceStructureChanged();
    draw();
    if (getViewMode() === 'agent') input()?.focus();
    return;
  }
  cards.error[kind] = failure;
  syncCard(kind);
  /** @type {HTMLElement|null} */ ($(CARD_HOST[kind])?.querySelector('[data-role=apply]') ?? null)?.focus();
}

// ---- installation ---------------------------------------------------------------------------

/** @param {import('../core/frame.js').ViewMode} mode @param {import('../core/frame.js').ViewMode} previous */
function onMode(mode, previous) {
  if (mode === 'agent') {
    activate(previous !== 'agent');
    return;
  }
  // The chat view closes the client and keeps it: back in this view the conversation goes on.
  if (mode === 'chat') {
    client?.close();
    const attach = /** @type {HTMLButtonElement|null} */ ($('attach'));
    if (attach) attach.disabled = false;
    composer.updateSendButton();
  }
  draw();
}

let installed = false;

/** Hooks the organisation-design chat into the frame, the session and the update prompt. Idempotent. */
export function installOrgChat() {
  if (installed) return;
  installed = true;
  setFrameAction('designSend', sendDesign);
  setOnboardingStreaming(isOnboardingStreaming);
  onViewMode(onMode);
  onFrameLeave(discard);
  onWorkspaceReset(discard);
  onFrameRender(() => {
    cards.drawn = { structure: null, edits: null };
    if (getViewMode() === 'agent') activate(false);
    else draw(true);
  });
  onRerender(() => {
    if (getViewMode() === 'agent' && !isManager()) showGate(true);
    draw(true);
  });
}

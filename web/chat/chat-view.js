// The agent chat in the main frame: the conversation list with its sections and menu, opening
// a conversation from the cache, new chat, sending, streamed and revealed replies, the step
// line, the frame handlers of the worker channel, desktop notices and the empty state.

import { countWhileAway } from '../core/unread.js';
import { noticesPaused } from '../core/notice-pause.js';
import { registerLinkTarget } from '../core/app-links.js';
import { h } from '../core/dom.js';
import { t, onRerender } from '../core/i18n.js';
import { cacheRead, cacheWrite, cacheWriteSoon } from '../core/cache.js';
import { readCollapsedSections, writeCollapsedSections } from '../core/storage.js';
import { onFrame, sendFrame, isChannelOpen, onChannelStatus, onChannelOpen, channelStatus } from '../core/channel.js';
import { describeFailure, detailText } from '../core/failures.js';
import { showToast } from '../core/toast.js';
import { getOrgId, getUserId, getWsName } from '../core/session.js';
import { onWorkspaceReset } from '../core/lifecycle.js';
import {
  onFrameRender, onViewMode, setFrameAction, getViewMode, setViewMode, refreshEmptyState, sizeComposer,
} from '../core/frame.js';
import { openOverlay, closeOverlay } from '../core/overlay.js';
import { showWindow } from '../core/shell.js';
import { watchPageActivity } from '../core/activity.js';
import { renderMarkdown } from './markdown.js';
import { LiveMarkdown } from './live-markdown.js';
import { MessageWindow } from './message-window.js';
import { installFind } from './find.js';
import {
  messageId, namesAnotherUser, belongsToOpen, adoptsCreated, normaliseChunk, senderLabel, parseConvoList,
  restoreConvoList, listSections, historyEntries, revealStep, nearBottom, noticeFor, resultText,
  NEW_CONVERSATION_MS, HISTORY_KEPT,
} from './chat-logic.js';
import { composer, installComposer } from './composer.js';
import { ACK_MS, answeredBy, dueNow } from './outbox.js';
import { readDraft, writeDraft } from '../core/drafts.js';
import { docIcon } from './doc-icon.js';
import { markViewable } from './file-viewer.js';
import { replyElement, setReplySource, addCodeCopy, copyText } from './reply-actions.js';

/** The worker's word for a conversation it no longer has. */
const CONVERSATION_GONE = 'conversation_not_found';
const MENU_MARGIN = 8;

const state = {
  currentConversation: '',
  awaitedHistory: '',
  deadline: 0,
  /** @type {string | null} */
  cachedSnapshot: null,
  /** @type {{ id: string, title: string }[]} */
  list: [],
  listLoaded: false,
  /** @type {Map<string, { text: string, target: HTMLElement, live: LiveMarkdown, entry: Shown }>} */
  streams: new Map(),
  /** @type {Map<HTMLElement, { raf: number, text: string, live: LiveMarkdown }>} */
  reveals: new Map(),
  /** The last message sent, so that one the service could not take can be given back. */
  lastSent: { conversationId: '', text: '' },
  /**
   * Messages the worker has not shown it received, in the order typed, with their bubbles.
   * @type {(import('./outbox.js').Outgoing & { el: HTMLElement, timer: ReturnType<typeof setTimeout> | null })[]}
   */
  outbox: [],
};

/** How long a sent message waits for its answer to begin (tests shorten it). */
let ackWait = ACK_MS;
/** @param {number} ms */
export function setAckWait(ms) {
  ackWait = Number.isFinite(ms) && ms > 0 ? ms : ACK_MS;
}

/** Read-only view of the chat's state (tests and the other features). */
export function chatState() {
  return {
    currentConversation: state.currentConversation,
    awaitedHistory: state.awaitedHistory,
    deadline: state.deadline,
    listLoaded: state.listLoaded,
    streams: state.streams.size,
    outbox: state.outbox.map((i) => ({ id: i.id, text: i.text, conversationId: i.conversationId, state: i.state })),
  };
}

const $ = (id) => document.getElementById(id);
const msgsEl = () => $('msgs');

// ---- step line ----------------------------------------------------------------------------

/** Shows the step text with animated dots, or clears the line for an empty text. */
export function showStep(text) {
  const step = $('step');
  if (!step) return;
  if (!text) {
    // Every chunk of a reply clears the line: an empty line is left alone.
    if (!step.firstChild && !step.classList.contains('thinking')) return;
    step.classList.remove('thinking');
    step.replaceChildren();
    return;
  }
  step.classList.add('thinking');
  step.replaceChildren(
    h('span', { class: 'step-text', text }),
    h('span', { class: 'step-dots', 'aria-hidden': 'true' }, [h('i'), h('i'), h('i')]),
  );
}

// ---- messages -----------------------------------------------------------------------------

function scrollBox() {
  return /** @type {HTMLElement | null} */ (msgsEl()?.closest('.conversation') ?? null);
}

function scrollToBottom() {
  const box = scrollBox();
  if (box) box.scrollTop = box.scrollHeight;
}

function followsBottom() {
  const box = scrollBox();
  return !box || nearBottom(box.scrollTop, box.clientHeight, box.scrollHeight);
}

/**
 * A bot message element (the service's notices; the agents' replies are `replyElement`s);
 * answers it and where its rendered text goes.
 * @param {string} label  sender label ('' for none)
 */
function botMessage(label) {
  const el = h('div', { class: 'msg bot' });
  if (!label) {
    el.classList.add('msg-body');
    return { el, target: el };
  }
  const body = h('div', { class: 'msg-body' });
  el.append(h('div', { class: 'msg-from', text: label }), body);
  return { el, target: body };
}

/**
 * Adds a message at the end of the open conversation; the entry builds it again should it be
 * dropped far above the view and scrolled back to.
 * @param {HTMLElement} el @param {Shown} entry
 */
function appendMessage(el, entry) {
  const box = msgsEl();
  if (!box) return;
  shown.push(entry);
  windowFor(box).append(el, build);
  refreshEmptyState();
}

/** Lets the window drop messages far above the view, once the view has settled at the end. */
function settleWindow() {
  if (historyWindow?.box === msgsEl()) historyWindow?.fill();
}

/**
 * The user's bubble: text with its line breaks, echoed images and document chips.
 * @param {string} text
 * @param {{ src: string, name: string, mediaType?: string, size?: number, key?: string }[]} [images]
 * @param {{ name: string, mediaType?: string, size?: number, key?: string }[]} [docs]
 * Both open the file viewer on a click.
 */
export function appendUserMessage(text, images = [], docs = []) {
  const el = userBubble(text, images, docs);
  appendMessage(el, { role: 'user', text, images, docs });
  scrollToBottom();
  settleWindow();
  return el;
}

/** @param {string} text @param {any[]} images @param {any[]} docs */
function userBubble(text, images, docs) {
  const el = h('div', { class: 'msg user' });
  if (images.length || docs.length) {
    const att = h('div', { class: 'msg-attachments' });
    for (const img of images) att.append(markViewable(h('img', { class: 'msg-img', src: img.src, alt: img.name || '' }), { ...img, src: '' }));
    for (const d of docs) {
      att.append(markViewable(h('span', { class: 'msg-doc', role: 'button', tabindex: '0' }, [docIcon(16), h('span', { text: d.name })]), d));
    }
    el.append(att);
  }
  el.append(h('div', { class: 'msg-text', text }));
  return el;
}

/** Appends a bot message rendered at once. */
function appendBotMessage(text, label = '') {
  const entry = { role: 'notice', text, fromLabel: label };
  appendMessage(messageElement(entry), entry);
  scrollToBottom();
  settleWindow();
}

/**
 * Appends a bot message revealed over animation frames (which a hidden page does not get: the
 * reveal waits while the window is hidden).
 */
export function revealBotMessage(text) {
  const { el, target } = replyElement('');
  const full = String(text);
  appendMessage(el, { role: 'bot', text: full });
  setReplySource(el, full);
  const step = revealStep(full.length);
  let shown = 0;
  const live = new LiveMarkdown(target);
  const entry = { raf: 0, text: full, live };
  const frame = () => {
    const follow = followsBottom();
    const next = Math.min(full.length, shown + step);
    live.append(full.slice(shown, next));
    live.flush();
    shown = next;
    if (follow) scrollToBottom();
    if (shown >= full.length) {
      state.reveals.delete(target);
      addCodeCopy(target);
      settleWindow();
      return;
    }
    entry.raf = requestAnimationFrame(frame);
  };
  state.reveals.set(target, entry);
  entry.raf = requestAnimationFrame(frame);
}

/** Cancels every running reveal and shows each full text at once. */
export function finishReveals() {
  for (const [target, r] of state.reveals) {
    cancelAnimationFrame(r.raf);
    r.live.cancel();
    target.innerHTML = renderMarkdown(r.text);
    addCodeCopy(target);
  }
  state.reveals.clear();
}

export function clearLiveStreams() {
  for (const s of state.streams.values()) s.live.cancel();
  state.streams.clear();
}

/**
 * A message of the open conversation as kept to build its element: 'user', a reply ('bot'), or
 * the service's own 'notice'; a user's message with the attachments it was sent with.
 * @typedef {{ role: string, text: string, fromLabel?: string, images?: any[], docs?: any[] }} Shown
 */

/**
 * The open conversation's messages (its history, then those added since), oldest first. The
 * pane builds the newest ones, older ones on the way up, and drops those far above the view
 * again once many are built, so a long session's element count stays bounded.
 * @type {Shown[]}
 */
let shown = [];
let historyWindow = /** @type {MessageWindow | null} */ (null);
/** Built messages beyond which those far above the view are dropped. */
const BUILT_CAP = 120;
const build = (/** @type {number} */ i) => messageElement(shown[i]);

/** @param {HTMLElement} box */
function windowFor(box) {
  if (historyWindow?.box !== box) {
    historyWindow?.detach();
    historyWindow = new MessageWindow(box, scrollBox, BUILT_CAP);
    historyWindow.pinned = isLive;
  }
  return historyWindow;
}

/** A message still being written to or waiting for its answer is never dropped. @param {Node} node */
function isLive(node) {
  for (const s of state.streams.values()) if (s.target.parentNode === node) return true;
  for (const target of state.reveals.keys()) if (target.parentNode === node) return true;
  return state.outbox.some((i) => i.el === node);
}

function clearMessages() {
  historyWindow?.detach();
  shown = [];
  msgsEl()?.replaceChildren();
  refreshEmptyState();
}

/** @param {Shown} e */
function messageElement(e) {
  if (e.role === 'user') return userBubble(e.text, e.images ?? [], e.docs ?? []);
  if (e.role === 'notice') {
    const { el, target } = botMessage(e.fromLabel ?? '');
    target.innerHTML = renderMarkdown(e.text);
    return el;
  }
  const { el, target } = replyElement(senderLabel(e.fromLabel));
  target.innerHTML = renderMarkdown(e.text);
  setReplySource(el, e.text);
  addCodeCopy(target);
  return el;
}

/** @param {{ role: string, text: string, fromLabel?: string }[]} entries */
function drawHistory(entries) {
  finishReveals();
  clearMessages();
  const box = msgsEl();
  if (!box) return;
  shown = entries.slice();
  windowFor(box).draw(shown.length, build);
  appendPending();
  refreshEmptyState();
  scrollToBottom();
  historyWindow.fill();
}

function showLoadingPlaceholder() {
  const box = msgsEl();
  if (!box) return;
  const ph = h('div', { class: 'msg-loading', 'aria-busy': 'true' }, [h('i'), h('i'), h('i')]);
  clearMessages();
  box.replaceChildren(ph);
  appendPending();
  refreshEmptyState();
}

// ---- conversation list --------------------------------------------------------------------

/** The title a conversation row shows. @param {{title: string}} c */
export function convoTitle(c) {
  return c.title.trim() || t('newChat');
}

/** The conversation list as the sidebar has it (from the cache before the first list arrives). */
export function conversationList() {
  if (state.list.length || state.listLoaded) return state.list;
  return restoreConvoList(cacheRead(getOrgId(), 'convos')) ?? [];
}

export function renderList() {
  const nav = $('convos');
  if (!nav) return;
  closeMenu();
  if (state.list.length === 0) {
    if (state.listLoaded) nav.replaceChildren(h('p', { class: 'convos-empty', text: t('noChats') }));
    else nav.replaceChildren(h('div', { class: 'convos-loading', 'aria-hidden': 'true' }, Array.from({ length: 6 }, () => h('i'))));
    return;
  }
  const collapsed = readCollapsedSections();
  const out = [];
  for (const section of listSections(state.list)) {
    const rows = h('ul', { class: 'convo-rows' }, section.rows.map(rowFor));
    if (!section.key) {
      out.push(rows);
      continue;
    }
    const closed = collapsed.has(section.key);
    const label = t(section.key === 'reports' ? 'sectionReports' : 'sectionChats');
    const head = h('button', {
      type: 'button',
      class: 'convo-section',
      'aria-expanded': String(!closed),
      dataset: { section: section.key },
    }, [h('span', { class: 'chev', 'aria-hidden': 'true' }), h('span', { text: label })]);
    head.addEventListener('click', () => {
      const set = readCollapsedSections();
      if (set.has(section.key)) set.delete(section.key);
      else set.add(section.key);
      writeCollapsedSections(set);
      renderList();
      /** @type {HTMLElement | null} */ (document.querySelector(`.convo-section[data-section="${section.key}"]`))?.focus();
    });
    rows.hidden = closed;
    out.push(h('div', { class: 'convo-group' }, [head, rows]));
  }
  nav.replaceChildren(...out);
}

/**
 * Whether the pane shows conversation `id`, which the list then marks: not while the
 * organisation-design chat or the chart is over it. @param {string} id
 */
const shownInPane = (id) => id === state.currentConversation && getViewMode() === 'chat';

function rowFor(c) {
  const title = convoTitle(c);
  const shown = shownInPane(c.id);
  const btn = h('button', {
    type: 'button',
    class: 'convo-row' + (shown ? ' active' : ''),
    title,
    dataset: { id: c.id },
    'aria-current': shown ? 'page' : undefined,
    'aria-haspopup': 'menu',
    text: title,
  });
  btn.addEventListener('click', () => openConversation(c.id));
  btn.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    openMenu(c, e.clientX, e.clientY);
  });
  btn.addEventListener('keydown', (e) => {
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const r = btn.getBoundingClientRect();
      openMenu(c, r.left + 16, r.bottom);
    }
  });
  return h('li', {}, [btn]);
}

// ---- context menu and dialogs -------------------------------------------------------------

/** @type {null | { el: HTMLElement, off: () => void }} */
let menu = null;

function closeMenu() {
  if (!menu) return;
  const m = menu;
  menu = null;
  m.off();
  m.el.remove();
}

function openMenu(c, x, y) {
  closeMenu();
  const rename = h('button', { type: 'button', role: 'menuitem', class: 'menu-item', text: t('convoRename') });
  const del = h('button', { type: 'button', role: 'menuitem', class: 'menu-item danger', text: t('convoDelete') });
  const el = h('div', { class: 'ctx-menu', role: 'menu', 'aria-label': convoTitle(c) }, [rename, del]);
  const opener = /** @type {HTMLElement | null} */ (document.activeElement);
  rename.addEventListener('click', () => {
    closeMenu();
    openRenameDialog(c);
  });
  del.addEventListener('click', () => {
    closeMenu();
    openDeleteDialog(c);
  });
  document.body.append(el);
  const w = el.offsetWidth;
  const ht = el.offsetHeight;
  el.style.left = `${Math.max(MENU_MARGIN, Math.min(x, window.innerWidth - w - MENU_MARGIN))}px`;
  el.style.top = `${Math.max(MENU_MARGIN, Math.min(y, window.innerHeight - ht - MENU_MARGIN))}px`;
  const onDown = (e) => {
    if (!el.contains(/** @type {Node} */ (e.target))) closeMenu();
  };
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeMenu();
      opener?.focus();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      (document.activeElement === rename ? del : rename).focus();
    } else if (e.key === 'Tab') {
      closeMenu();
    }
  };
  const onScroll = () => closeMenu();
  const list = $('convos');
  document.addEventListener('pointerdown', onDown, true);
  document.addEventListener('keydown', onKey, true);
  list?.addEventListener('scroll', onScroll);
  menu = {
    el,
    off: () => {
      document.removeEventListener('pointerdown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
      list?.removeEventListener('scroll', onScroll);
    },
  };
  rename.focus();
}

function openRenameDialog(c) {
  openOverlay({
    kind: 'convo-rename',
    label: t('convoRenameTitle'),
    build(card, close) {
      const field = /** @type {HTMLInputElement} */ (h('input', {
        class: 'field', type: 'text', maxlength: '120', placeholder: t('convoRenamePlaceholder'), 'aria-label': t('convoRenamePlaceholder'),
      }));
      field.value = c.title;
      const save = () => {
        const title = field.value.trim();
        if (!title) return;
        sendFrame({ type: 'convo_rename', conversationId: c.id, title });
        close();
      };
      field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          save();
        }
      });
      const cancel = h('button', { type: 'button', class: 'btn', text: t('dmCancel') });
      cancel.addEventListener('click', close);
      const ok = h('button', { type: 'button', class: 'btn primary', text: t('convoRenameSave') });
      ok.addEventListener('click', save);
      card.append(h('h2', { class: 'dialog-title', text: t('convoRenameTitle') }), h('div', { class: 'dialog-field' }, [field]), h('div', { class: 'dialog-actions' }, [cancel, ok]));
      queueMicrotask(() => field.select());
      return field;
    },
  });
}

function openDeleteDialog(c) {
  const name = convoTitle(c);
  openOverlay({
    kind: 'convo-delete',
    label: t('convoDeleteTitle'),
    role: 'alertdialog',
    build(card, close) {
      const cancel = h('button', { type: 'button', class: 'btn', text: t('dmCancel') });
      cancel.addEventListener('click', close);
      const ok = h('button', { type: 'button', class: 'btn danger', text: t('convoDelete') });
      ok.addEventListener('click', () => {
        sendFrame({ type: 'convo_delete', conversationId: c.id });
        close();
        if (c.id === state.currentConversation) leaveConversation();
      });
      card.append(h('h2', { class: 'dialog-title', text: t('convoDeleteTitle') }), h('p', { class: 'dialog-desc', text: t('convoDeleteConfirm', { name }) }), h('div', { class: 'dialog-actions' }, [cancel, ok]));
      return cancel;
    },
  });
}

// ---- operations ---------------------------------------------------------------------------

/** Opens a conversation: the cached history at once, then the service's. */
export function openConversation(id) {
  if (!isChannelOpen()) return;
  if (getViewMode() !== 'chat') setViewMode('chat');
  const switched = state.currentConversation !== id;
  state.currentConversation = id;
  state.awaitedHistory = id;
  state.deadline = 0;
  finishReveals();
  showStep('');
  const cached = cacheRead(getOrgId(), `hist:${id}`);
  if (Array.isArray(cached) && cached.length > 0) {
    const entries = historyEntries(cached);
    drawHistory(entries);
    state.cachedSnapshot = JSON.stringify(entries);
  } else {
    state.cachedSnapshot = null;
    showLoadingPlaceholder();
  }
  renderList();
  if (switched) showDraft();
  sendFrame({ type: 'convo_history', conversationId: id });
}

/**
 * The frame was drawn again (back from the direct messages or the apps) with a conversation open:
 * its messages come back, from the cache at once and then from the service, as when it was
 * opened. When neither can be had the conversation is let go, so that the sidebar never marks a
 * row over an empty pane.
 */
function restoreOpenConversation() {
  const id = state.currentConversation;
  if (!id) return;
  const cached = cacheRead(getOrgId(), `hist:${id}`);
  const entries = Array.isArray(cached) ? historyEntries(cached) : [];
  if (entries.length) drawHistory(entries);
  if (!isChannelOpen()) {
    if (!entries.length) {
      state.currentConversation = '';
      state.awaitedHistory = '';
    }
    return;
  }
  state.cachedSnapshot = entries.length ? JSON.stringify(entries) : null;
  if (!entries.length) showLoadingPlaceholder();
  state.awaitedHistory = id;
  sendFrame({ type: 'convo_history', conversationId: id });
}

/** Empties the pane for a conversation not yet created; a late history or announcement is then ignored. */
function leaveConversation() {
  const switched = state.currentConversation !== '';
  state.currentConversation = '';
  state.awaitedHistory = '';
  state.deadline = 0;
  finishReveals();
  clearMessages();
  appendPending();
  showStep('');
  renderList();
  if (switched) showDraft();
}

/** Starts a new, not yet created conversation. */
export function newChat() {
  if (getViewMode() !== 'chat') setViewMode('chat');
  leaveConversation();
  $('inp')?.focus();
}

/** Sends the composer's text with its attachments; offline it waits, drawn, for the channel. */
export function send() {
  if (getViewMode() !== 'chat') return;
  const inp = /** @type {HTMLTextAreaElement | null} */ ($('inp'));
  if (!inp) return;
  const text = inp.value.trim();
  if (!text || !composer.attachments.allReady()) return;
  const lists = composer.attachments.sendLists();
  const deptId = composer.departmentFor(text);
  const now = Date.now();
  if (!state.currentConversation) state.deadline = now + NEW_CONVERSATION_MS;
  /** @type {any} */
  const frame = {
    type: 'chat',
    id: messageId(now),
    text,
    orgId: getOrgId(),
    deptId,
    conversationId: state.currentConversation,
    issuedAt: now,
  };
  if (lists.images.length) frame.images = lists.images;
  if (lists.attachments.length) frame.attachments = lists.attachments;
  const el = appendUserMessage(text, lists.echoImages, lists.echoDocs);
  state.outbox.push({ id: frame.id, text, conversationId: state.currentConversation, frame, state: 'queued', sent: false, el, timer: null });
  drawOutgoing(state.outbox[state.outbox.length - 1]);
  state.lastSent = { conversationId: state.currentConversation, text };
  composer.attachments.clear(false);
  inp.value = '';
  writeDraft(getOrgId(), 'chat', state.currentConversation, '');
  composer.closeMentions();
  sizeComposer();
  composer.updateSendButton();
  sendDue();
}

// ---- messages on their way ----------------------------------------------------------------

/** Sends every queued message whose turn it is, while the channel is open. */
function sendDue() {
  if (!isChannelOpen()) return;
  for (const item of dueNow(state.outbox)) {
    item.frame.conversationId = item.conversationId;
    // A new conversation sent later than typed is still awaited.
    if (!item.conversationId && !state.currentConversation) state.deadline = Date.now() + NEW_CONVERSATION_MS;
    if (!sendFrame(item.frame)) {
      notSent(item);
      continue;
    }
    item.sent = true;
    item.state = 'sending';
    if (item.timer) clearTimeout(item.timer);
    item.timer = setTimeout(() => notSent(item), ackWait);
    drawOutgoing(item);
    if (item.conversationId === state.currentConversation) showStep(t('thinking'));
  }
}

/** @param {(typeof state.outbox)[number]} item */
function notSent(item) {
  if (item.timer) clearTimeout(item.timer);
  item.timer = null;
  if (!state.outbox.includes(item)) return;
  item.state = 'failed';
  drawOutgoing(item);
  if (item.conversationId === state.currentConversation) showStep('');
}

/** @param {(typeof state.outbox)[number]} item */
function retry(item) {
  if (item.state !== 'failed') return;
  item.state = 'queued';
  drawOutgoing(item);
  sendDue();
}

/**
 * A frame answers a message on its way: the worker has it. The bubble becomes an ordinary one
 * (also when it was marked not sent meanwhile: it is not drawn twice). A new conversation's
 * first answer names it for the messages typed after it.
 * @param {any} f
 */
function settle(f) {
  const known = f.type === 'chat_chunk' && typeof f.streamId === 'string' && state.streams.has(f.streamId);
  const item = answeredBy(state.outbox, f, getUserId(), known);
  if (!item) return;
  if (item.timer) clearTimeout(item.timer);
  state.outbox = state.outbox.filter((i) => i !== item);
  if (f.type === 'convo_created' && item.conversationId === '') {
    const id = typeof f.id === 'string' ? f.id.trim() : '';
    if (id && !id.startsWith('nc_')) for (const i of state.outbox) if (i.conversationId === '') i.conversationId = id;
  }
  item.el.classList.remove('pending', 'failed');
  item.el.querySelector('.msg-status')?.remove();
  sendDue();
}

/** Draws a message's state under its bubble: waiting, sending, or not sent with its actions. */
function drawOutgoing(item) {
  const el = item.el;
  el.classList.add('pending');
  el.classList.toggle('failed', item.state === 'failed');
  let status = /** @type {HTMLElement | null} */ (el.querySelector('.msg-status'));
  if (!status) {
    status = h('div', { class: 'msg-status', role: 'status' });
    el.append(status);
  }
  if (item.state !== 'failed') {
    status.replaceChildren(h('span', { text: t(item.state === 'queued' ? 'msgQueued' : 'msgSending') }));
    return;
  }
  const again = h('button', { type: 'button', class: 'msg-action msg-retry', text: t('msgRetry') });
  again.addEventListener('click', () => retry(item));
  const copy = h('button', { type: 'button', class: 'msg-action msg-copy', text: t('msgCopyText') });
  copy.addEventListener('click', async () => showToast(t((await copyText(item.text)) ? 'replyCopied' : 'replyCopyFailed')));
  status.replaceChildren(h('span', { class: 'msg-status-text', text: t('msgNotSent') }), again, copy);
}

/** The bubbles of the open conversation's messages on their way go back under its history. */
function appendPending() {
  const box = msgsEl();
  if (!box) return;
  for (const item of state.outbox) if (item.conversationId === state.currentConversation) box.append(item.el);
}

// ---- drafts -------------------------------------------------------------------------------

/** The composer shows the open conversation's unsent text (empty when it has none). */
function showDraft() {
  const inp = /** @type {HTMLTextAreaElement | null} */ ($('inp'));
  if (!inp || getViewMode() !== 'chat') return;
  inp.value = readDraft(getOrgId(), 'chat', state.currentConversation);
  sizeComposer();
  composer.updateSendButton();
}

/** @param {Event} e */
function keepDraft(e) {
  const inp = /** @type {HTMLTextAreaElement} */ (e.target);
  if (inp.id !== 'inp' || getViewMode() !== 'chat') return;
  writeDraft(getOrgId(), 'chat', state.currentConversation, inp.value);
}

// ---- frames -------------------------------------------------------------------------------

function onConvoList(f) {
  const list = parseConvoList(f);
  if (!list) return;
  state.list = list;
  state.listLoaded = true;
  cacheWrite(getOrgId(), 'convos', list);
  renderList();
}

function onConvoCreated(f) {
  // The list is asked for again after every creation that names one, adopted or not.
  if (typeof f.id === 'string' && f.id.trim()) sendFrame({ type: 'convo_list' });
  if (!adoptsCreated(f, getUserId(), state.deadline)) return;
  state.currentConversation = f.id.trim();
  state.awaitedHistory = state.currentConversation;
  state.deadline = 0;
  // What was typed meanwhile belongs to the conversation it now is.
  const org = getOrgId();
  const typed = readDraft(org, 'chat', '');
  writeDraft(org, 'chat', '', '');
  if (typed) writeDraft(org, 'chat', state.currentConversation, typed);
}

function onConvoHistory(f) {
  if (typeof f.conversationId !== 'string' || !state.awaitedHistory || f.conversationId !== state.awaitedHistory) return;
  const entries = historyEntries(f.messages);
  // Stored once the page is idle: the messages are drawn first.
  cacheWriteSoon(getOrgId(), `hist:${f.conversationId}`, entries.slice(-HISTORY_KEPT));
  // The cache holds at most HISTORY_KEPT entries: a longer history is never the same, and is
  // not written out as text to find that.
  const same = state.cachedSnapshot !== null && entries.length <= HISTORY_KEPT && state.cachedSnapshot === JSON.stringify(entries);
  // The list is drawn again only when its mark of the open conversation is not right, and
  // before the messages, whose drawing reads the layout.
  if (!listMarksOpen()) renderList();
  if (!same) drawHistory(entries);
  state.cachedSnapshot = null;
  refreshEmptyState();
}

/** Whether the conversation list marks the open conversation, and only it, as the pane shows it. */
function listMarksOpen() {
  const nav = $('convos');
  if (!nav) return true;
  const marked = [...nav.querySelectorAll('.convo-row[aria-current]')].map((b) => /** @type {HTMLElement} */ (b).dataset.id);
  const open = state.list.filter((c) => shownInPane(c.id)).map((c) => c.id);
  return marked.length === open.length && marked.every((id, i) => id === open[i]);
}

function onChunk(raw) {
  const c = normaliseChunk(raw);
  if (!c || !belongsToOpen(c, getUserId(), state.currentConversation)) return;
  showStep('');
  if (c.done) {
    // A finished stream lets go of its text; a later reply with the same id gets its own bubble.
    const done = state.streams.get(c.streamId);
    if (done) {
      done.live.flush();  // the last chunks are drawn before the code blocks get their buttons
      addCodeCopy(done.target);
    }
    state.streams.delete(c.streamId);
    settleWindow();
    return;
  }
  let s = state.streams.get(c.streamId);
  if (!s || !s.target.isConnected) {
    // A new stream, or one whose bubble went with a redraw: it gets a bubble (with its text so far).
    s?.live.cancel();
    const { el, target } = replyElement(senderLabel(c.from));
    const text = s ? s.text : '';
    const entry = { role: 'bot', text, fromLabel: c.from };
    appendMessage(el, entry);
    const live = new LiveMarkdown(target, scrollToBottom);
    s = { text, target, live, entry };
    live.append(s.text);
    state.streams.set(c.streamId, s);
  }
  // The bubble follows once per animation frame, however many chunks arrive in between.
  s.text += c.delta;
  s.entry.text = s.text;
  if (s.target.parentElement) setReplySource(s.target.parentElement, s.text);
  s.live.append(c.delta);
}

function onChat(f) {
  if (!belongsToOpen(f, getUserId(), state.currentConversation)) return;
  showStep('');
  revealBotMessage(typeof f.text === 'string' ? f.text : '');
}

function onAgentStep(f) {
  if (belongsToOpen(f, getUserId(), state.currentConversation) && typeof f.text === 'string' && f.text) showStep(f.text);
}

function onResult(f) {
  if (namesAnotherUser(f, getUserId())) return;
  showStep('');
  const text = resultText(f);
  if (text) revealBotMessage(text);
}

function onError(f) {
  showStep('');
  if (f.message === undefined || f.message === null) return;
  const word = String(f.message).trim();
  if (word === CONVERSATION_GONE && typeof f.conversationId === 'string' && f.conversationId) {
    conversationGone(f.conversationId);
    return;
  }
  // The worker writes its own sentences to the user (in the workspace's language): one of no
  // form the page knows is shown as written, shortened; codes and technical lines become the
  // page's sentence.
  const described = describeFailure(word);
  appendBotMessage(described.unknown ? detailText(word) : described.sentence);
}

/**
 * The service no longer has a conversation (it lost it, or it was deleted elsewhere): it leaves
 * the list and its cached history; when it was the open one, the user lands on a new chat with a
 * short note, and the message that was refused goes back into an empty composer.
 * @param {string} id
 */
function conversationGone(id) {
  state.list = state.list.filter((c) => c.id !== id);
  cacheWrite(getOrgId(), 'convos', state.list);
  cacheWrite(getOrgId(), `hist:${id}`, []);
  if (id !== state.currentConversation) {
    renderList();
    return;
  }
  const refused = state.lastSent.conversationId === id ? state.lastSent.text : '';
  leaveConversation();
  const inp = /** @type {HTMLTextAreaElement | null} */ ($('inp'));
  if (inp && refused && inp.value.trim() === '') {
    inp.value = refused;
    sizeComposer();
    composer.updateSendButton();
  }
  refreshEmptyState();
  showToast(t('convoGone'));
}

function onQuota() {
  showStep('');
  appendBotMessage(t('quotaExceeded'));
}

/** While the channel is lost, the composer says that it sends once connected; its text stays. */
function drawOfflineNote() {
  const row = document.querySelector('.composer-row');
  if (!row) return;
  let note = $('composer-note');
  if (!channelStatus().offline) {
    note?.remove();
  } else if (!note) {
    note = h('p', { id: 'composer-note', class: 'composer-note', role: 'status', text: t('composerOfflineQueued') });
    row.before(note);
  } else {
    note.textContent = t('composerOfflineQueued');
  }
  composer.updateSendButton();
}

/**
 * Raises a desktop notice for a reply when the window has no focus. While notices are paused the
 * reply is still counted, but nothing is shown and nothing sounds.
 */
async function maybeNotify(f) {
  const notice = noticeFor(f, getUserId(), state.currentConversation);
  if (!notice) return;
  try {
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted' || document.hasFocus()) return;
    countWhileAway('agent');
    if (await noticesPaused()) return;
    const n = new Notification(getWsName() || 'TESSEL', { body: notice.body, tag: notice.tag });
    n.onclick = () => {
      showWindow();
      try {
        window.focus();
      } catch {
        /* not allowed everywhere */
      }
      openConversation(notice.tag);
      n.close();
    };
  } catch {
    /* notices that cannot be built are not reported */
  }
}

function reset() {
  finishReveals();
  clearLiveStreams();
  state.currentConversation = '';
  state.awaitedHistory = '';
  state.deadline = 0;
  state.cachedSnapshot = null;
  state.list = [];
  state.listLoaded = false;
  state.lastSent = { conversationId: '', text: '' };
  // Messages the worker never showed it had go back to their conversation's draft.
  for (const item of state.outbox) {
    if (item.timer) clearTimeout(item.timer);
    const org = item.frame.orgId;
    const before = readDraft(org, 'chat', item.conversationId);
    writeDraft(org, 'chat', item.conversationId, before ? `${before}\n${item.text}` : item.text);
  }
  state.outbox = [];
  closeMenu();
  closeOverlay('convo-rename');
  closeOverlay('convo-delete');
}

let installed = false;

/** Hooks the chat into the frame, the channel and the session. Idempotent. */
export function installChat() {
  if (installed) return;
  installed = true;
  watchPageActivity();
  installFind();

  registerLinkTarget('chat', (id) => openConversation(id));
  // Before the view's own handlers: an answer settles its message first.
  for (const type of ['agent_step', 'chat_chunk', 'chat', 'result', 'task_result', 'error', 'quota_exceeded', 'convo_created', 'approval_request']) onFrame(type, settle);
  document.addEventListener('input', keepDraft);
  onFrame('convo_list', onConvoList);
  onFrame('convo_created', onConvoCreated);
  onFrame('convo_history', onConvoHistory);
  onFrame('chat_chunk', onChunk);
  for (const type of ['chat', 'result', 'task_result']) onFrame(type, maybeNotify);
  onFrame('chat', onChat);
  onFrame('agent_step', onAgentStep);
  onFrame('result', onResult);
  onFrame('task_result', () => showStep(''));
  onFrame('error', onError);
  onFrame('quota_exceeded', onQuota);


  onChannelStatus(drawOfflineNote);
  onChannelOpen(() => {
    composer.updateSendButton();
    sendDue();
  });
  onRerender(drawOfflineNote);

  setFrameAction('send', send);
  setFrameAction('newChat', newChat);
  installComposer();
  onWorkspaceReset(() => {
    reset();
    composer.reset();
  });
  onFrameRender(() => {
    if (!state.listLoaded) {
      const restored = restoreConvoList(cacheRead(getOrgId(), 'convos'));
      if (restored) {
        state.list = restored;
        state.listLoaded = true;
      }
    }
    restoreOpenConversation();
    const inp = /** @type {HTMLTextAreaElement | null} */ ($('inp'));
    if (inp && inp.value === '') showDraft();
    renderList();
    // The message pane scrolls; keyboard users reach it too.
    const pane = msgsEl()?.closest('.conversation');
    if (pane && !pane.hasAttribute('tabindex')) pane.setAttribute('tabindex', '0');
    composer.attach();
    drawOfflineNote();
  });
  onRerender(renderList);
  onViewMode(() => renderList());
}

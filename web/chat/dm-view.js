// The direct-message screen: the thread rail and the open thread, sending, deleting, the voice
// players, blocking and reporting, group management (dm-dialogs.js), the unread count and badge,
// `dm_event`, the polls, and the reset on workspace switch and sign-out.

import { h, showScreen } from '../core/dom.js';
import { t, onRerender } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { showToast } from '../core/toast.js';
import { cacheRead, cacheWrite } from '../core/cache.js';
import { closeOverlay } from '../core/overlay.js';
import { getOrgId } from '../core/session.js';
import { readDraft, writeDraft } from '../core/drafts.js';
import { docIcon } from './doc-icon.js';
import { dmCall, q, fetchUnread } from './dm-api.js';
import { cachedImage, loadImage, resetImages, forgetCredentials } from './dm-media.js';
import { VoicePlayer } from './voice-player.js';
import { markViewable } from './file-viewer.js';
import { MessageWindow } from './message-window.js';
import { findButton } from './find.js';
import { withOpenRead } from './dm-read.js';
import {
  directoryAvatar, formatSize, formatTime, initialOf, isGroup, isLocal, mergeMessages, messageImageSource,
  readDirectory, readMessages, readThreads, runStarts, sameReads, threadAvatarSource, threadName, unreadTotal,
  unreadBy, confirmSent, badgeText, readThread,
} from './dm-logic.js';

export const THREADS_POLL_MS = 45000;
export const THREAD_POLL_MS = 12000;
export const MENU_MARGIN = 8;

/** @typedef {import('./dm-logic.js').Thread} Thread @typedef {import('./dm-logic.js').Message} Message */

/** What the screen is given at start. */
let hooks = { onBack: () => {}, onUnread: (/** @type {number} */ _n) => {} };

/** @param {{onBack: () => void, onUnread: (n: number) => void}} h */
export function configureDmScreen(h) {
  hooks = h;
}

const S = {
  shown: false,
  /** Bumped on entering, leaving and every change of the open thread. */
  gen: 0,
  /** @type {Thread[]|null} */
  threads: null,
  /** @type {string|null} */
  open: null,
  /** @type {Message[]} */
  messages: [],
  /** @type {Array<{at: string}>} */
  reads: [],
  /** @type {string|null} */
  cursor: null,
  /** Whether the open thread's first load has answered. */
  loaded: false,
  sending: false,
  /** @type {Set<string>} */
  blocked: new Set(),
  blockedWs: '',
  /** @type {Array<{userId: string, name: string, email: string}>|null} */
  directory: null,
  /** @type {Promise<Array<{userId: string, name: string, email: string}>|null>|null} */
  directoryLoad: null,
  /** @type {Map<string, VoicePlayer>} */
  players: new Map(),
  renaming: false,
  /** The armed delete button's message id. @type {string|null} */
  armed: null,
  /**
   * A thread opened by a link from outside: its messages are not fetched (fetching marks them
   * read at the service) until the user does something in it.
   * @type {string|null}
   */
  held: null,
  /** The open thread's composer text (kept per thread in the drafts store too). */
  draft: '',
  reqThreads: 0,
  reqMessages: 0,
  reqBlocked: 0,
  /** @type {ReturnType<typeof setInterval>|null} */
  listTimer: null,
  /** @type {ReturnType<typeof setInterval>|null} */
  threadTimer: null,
};

/** The module's state, for tests. */
export function dmState() {
  return S;
}

const ws = () => getOrgId();
const $ = (/** @type {string} */ id) => document.getElementById(id);

// ---- entering and leaving ------------------------------------------------------------------

function onVisible() {
  if (!S.shown) return;
  if (document.visibilityState !== 'visible') {
    // Nothing is looked at: the polls rest until the window is shown again.
    clearPolls();
    return;
  }
  loadThreads();
  if (S.open) loadMessages(false);
  startPolls();
}

/** Opens the screen (the sidebar's message button). */
export function enterDmScreen() {
  S.gen++;
  S.shown = true;
  if (!S.threads) {
    const cached = readThreads({ threads: cacheRead(ws(), 'dm_threads') });
    if (cached) S.threads = cached;
  }
  showScreen(buildScreen());
  drawList();
  const reopen = S.open;
  S.open = null;
  if (reopen) openThread(reopen);
  else drawPane();
  loadBlocked();
  loadThreads();
  stopTimers();
  if (document.visibilityState === 'visible') startPolls();
  document.addEventListener('visibilitychange', onVisible);
}

function startPolls() {
  if (S.listTimer) clearInterval(S.listTimer);
  S.listTimer = setInterval(() => {
    if (document.visibilityState === 'visible') loadThreads();
  }, THREADS_POLL_MS);
  if (S.open && S.held !== S.open) startThreadPoll();
}

function clearPolls() {
  if (S.listTimer) clearInterval(S.listTimer);
  if (S.threadTimer) clearInterval(S.threadTimer);
  S.listTimer = S.threadTimer = null;
}

function stopTimers() {
  clearPolls();
  document.removeEventListener('visibilitychange', onVisible);
}

function startThreadPoll() {
  if (S.threadTimer) clearInterval(S.threadTimer);
  S.threadTimer = setInterval(() => {
    if (document.visibilityState === 'visible' && S.open) loadMessages(false);
  }, THREAD_POLL_MS);
}

function disposePlayers() {
  for (const p of S.players.values()) p.dispose();
  S.players.clear();
}

/** Leaves the screen (back): timers and players stop, the main frame is drawn again. */
export function leaveDmScreen() {
  if (!S.shown) return;
  S.gen++;
  S.shown = false;
  stopTimers();
  disposePlayers();
  closeMenu();
  hooks.onBack();
  refreshUnread();
}

/** Whether the screen is on show. */
export function isDmShown() {
  return S.shown && !!document.querySelector('#app > .dm-screen');
}

/** Forgets everything of the workspace (switch, sign-out). */
export function resetDm() {
  S.gen++;
  stopTimers();
  disposePlayers();
  closeMenu();
  for (const k of ['dm-new', 'dm-members', 'dm-report', 'dm-confirm']) closeOverlay(k);
  Object.assign(S, {
    shown: false, threads: null, open: null, messages: [], reads: [], cursor: null, loaded: false, sending: false,
    blocked: new Set(), blockedWs: '', directory: null, directoryLoad: null, renaming: false, armed: null, draft: '',
    held: null,
  });
  S.reqThreads++;
  S.reqMessages++;
  S.reqBlocked++;
  resetImages();
  forgetCredentials();
}

// ---- layout -----------------------------------------------------------------------------------

function buildScreen() {
  const back = h('button', { type: 'button', id: 'dmback', class: 'icon-btn dm-back', title: t('dmBack'), 'aria-label': t('dmBack') }, [
    icon('back'),
  ]);
  back.addEventListener('click', leaveDmScreen);
  const newChat = h('button', { type: 'button', id: 'dmnew', class: 'icon-btn', title: t('dmNewChat'), 'aria-label': t('dmNewChat') }, [icon('edit')]);
  newChat.addEventListener('click', () => dialogs().openNewChat());
  return h('div', { class: 'dm-screen' }, [
    h('aside', { class: 'dm-rail', 'aria-labelledby': 'dmtitle' }, [
      h('div', { class: 'dm-rail-head' }, [back, h('h1', { id: 'dmtitle', class: 'dm-title', text: t('dmTitle') }), newChat]),
      h('div', { id: 'dmthreads', class: 'dm-threads' }),
    ]),
    h('section', { id: 'dmpane', class: 'dm-pane', 'aria-labelledby': 'dmtitle' }),
  ]);
}

// ---- avatars and images -----------------------------------------------------------------------

/**
 * Fills an avatar element from a source once its image is there (the placeholder stays on failure).
 * @param {HTMLElement} el @param {{token: string, path: string}|null} src
 */
function fillAvatar(el, src) {
  if (!src) return;
  const put = (/** @type {string} */ url) => {
    if (!url || !el.isConnected) return;
    el.replaceChildren(h('img', { src: url, alt: '' }));
    el.classList.add('has-img');
  };
  const have = cachedImage(src.token);
  if (have !== undefined) {
    put(have);
    return;
  }
  loadImage(src.token, src.path).then(put);
}

/** @param {Thread} th */
function threadAvatar(th) {
  const el = h('span', { class: `dm-av${isGroup(th) ? ' group' : ''}`, 'aria-hidden': 'true', text: initialOf(threadName(th, t)) });
  const src = threadAvatarSource(th);
  const have = src ? cachedImage(src.token) : undefined;
  if (have) {
    el.replaceChildren(h('img', { src: have, alt: '' }));
    el.classList.add('has-img');
  } else if (src && have === undefined) queueMicrotask(() => fillAvatar(el, src));
  return el;
}

const PERSON = 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4.5 20a7.5 7.5 0 0 1 15 0';

/** @param {Message} m */
function senderAvatar(m) {
  const svgNs = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNs, 'svg');
  for (const [k, v] of Object.entries({ viewBox: '0 0 24 24', width: 18, height: 18, fill: 'none', stroke: 'currentColor', 'stroke-width': '1.75', 'aria-hidden': 'true' })) {
    svg.setAttribute(k, String(v));
  }
  const p = document.createElementNS(svgNs, 'path');
  p.setAttribute('d', PERSON);
  svg.append(p);
  const el = h('span', { class: 'dm-av small', 'aria-hidden': 'true' }, [svg]);
  if (m.senderAvatarUrl) {
    const src = directoryAvatar(m.senderAvatarUrl);
    const have = cachedImage(src.token);
    if (have) {
      el.replaceChildren(h('img', { src: have, alt: '' }));
      el.classList.add('has-img');
    } else if (have === undefined) queueMicrotask(() => fillAvatar(el, src));
  }
  return el;
}

// ---- the thread list --------------------------------------------------------------------------

/** @param {Thread} th */
function threadRow(th) {
  const name = threadName(th, t);
  const unread = badgeText(th.unread);
  const row = h('button', {
    type: 'button',
    class: `dm-row${th.id === S.open ? ' active' : ''}`,
    dataset: { id: th.id },
    'aria-current': th.id === S.open ? 'true' : null,
  }, [
    threadAvatar(th),
    h('span', { class: 'dm-row-main' }, [
      h('span', { class: 'dm-row-top' }, [
        h('span', { class: 'dm-row-name', text: name }),
        isGroup(th) ? h('span', { class: 'dm-row-count', text: t('dmMembersN', { n: th.memberCount }) }) : null,
        h('span', { class: 'dm-row-time', text: formatTime(th.lastMsgAt) }),
      ]),
      h('span', { class: 'dm-row-bottom' }, [
        h('span', { class: 'dm-row-preview', text: th.lastMsgPreview ? (th.lastMine ? t('dmYou') : '') + th.lastMsgPreview : '' }),
        unread ? h('span', { class: 'dm-unread', text: unread }) : null,
      ]),
    ]),
  ]);
  row.addEventListener('click', () => openThread(th.id));
  return row;
}

function drawList() {
  const list = $('dmthreads');
  if (!list) return;
  if (!S.threads) {
    list.setAttribute('aria-busy', 'true');
    list.replaceChildren(...Array.from({ length: 5 }, () => h('div', { class: 'dm-row placeholder', 'aria-hidden': 'true' }, [h('span', { class: 'dm-av' }), h('span', { class: 'dm-ph-line' })])));
    return;
  }
  list.removeAttribute('aria-busy');
  if (S.threads.length === 0) {
    list.replaceChildren(h('p', { class: 'dm-none', text: t('dmNoThreads') }));
    return;
  }
  list.replaceChildren(...S.threads.map(threadRow));
}

/** @param {string} id */
export function threadById(id) {
  return S.threads?.find((x) => x.id === id) ?? null;
}

/** Reloads the thread list; stores it, reports the unread sum and redraws. */
export async function loadThreads() {
  const req = ++S.reqThreads;
  const at = ws();
  const a = await dmCall('GET', '/api/dm/threads');
  if (req !== S.reqThreads || at !== ws()) return;
  const got = a.ok ? readThreads(a.body) : null;
  if (!got) return;
  const list = S.shown ? withOpenRead(got, S.open) : got;
  S.threads = list;
  cacheWrite(at, 'dm_threads', a.body.threads);
  hooks.onUnread(unreadTotal(list));
  if (isDmShown()) {
    drawList();
    if (S.open) drawHead();
  }
}

async function loadBlocked() {
  const req = ++S.reqBlocked;
  const at = ws();
  const a = await dmCall('GET', '/api/dm/block');
  if (req !== S.reqBlocked || at !== ws() || !a.ok || !a.body || !Array.isArray(a.body.blocked)) return;
  S.blocked = new Set(a.body.blocked.filter((x) => typeof x === 'string'));
  S.blockedWs = at;
  if (isDmShown() && S.open) drawPane(true);
}

/** Whether the open direct thread's peer is blocked in this workspace. @param {Thread|null} th */
function isBlocked(th) {
  return !!th && !isGroup(th) && S.blockedWs === ws() && S.blocked.has(th.peerUid);
}

// ---- the open thread --------------------------------------------------------------------------

/** Opens a thread (nothing when it is already open). @param {string} id */
export function openThread(id) {
  if (S.open === id) return;
  if (S.held !== id) S.held = null;
  S.gen++;
  disposePlayers();
  closeMenu();
  S.open = id;
  S.messages = [];
  S.reads = [];
  S.cursor = null;
  S.loaded = false;
  S.renaming = false;
  S.armed = null;
  S.draft = readDraft(ws(), 'dm', id);
  markOpenRead();
  if (!isDmShown()) return;
  drawList();
  drawPane();
  if (S.held === id) return;
  loadMessages(false);
  startThreadPoll();
}

/**
 * Opens a thread a link named. A link can come from any web page, so it must not act for the
 * user: the thread shows without its messages (fetching them would mark them read and tell the
 * sender the user is there) until the user clicks or types in it. A thread already open stays.
 * @param {string} id
 */
export function openThreadFromLink(id) {
  if (S.open === id) return;
  S.held = id;
  openThread(id);
}

/** The user acted in a thread a link opened: it is read and loaded as if they had opened it. */
function releaseHeld() {
  if (!S.held || S.held !== S.open) return;
  S.held = null;
  markOpenRead();
  drawList();
  drawMessages(false);
  loadMessages(false);
  startThreadPoll();
}

/** The open thread is read from the moment it opens: its badge and the sidebar total drop. */
function markOpenRead() {
  if (!S.threads || S.held === S.open) return;
  const list = withOpenRead(S.threads, S.open);
  if (list === S.threads) return;
  S.threads = list;
  hooks.onUnread(unreadTotal(list));
}

/** Closes the open thread (after leaving a group). */
function closeThread() {
  S.gen++;
  disposePlayers();
  S.open = null;
  S.messages = [];
  S.reads = [];
  S.cursor = null;
  S.loaded = false;
  if (S.threadTimer) clearInterval(S.threadTimer);
  S.threadTimer = null;
  drawList();
  drawPane();
}

/**
 * Loads the open thread's messages (incremental with the cursor). `full`: an empty answer makes
 * a whole fetch without cursor that replaces the list (a `dm_event` for the open thread).
 * @param {boolean} full
 */
export async function loadMessages(full) {
  const id = S.open;
  if (!id || S.held === id) return;
  const gen = S.gen;
  const req = ++S.reqMessages;
  const cursor = S.cursor;
  const path = `/api/dm/messages?thread=${q(id)}${cursor ? `&after=${q(cursor)}` : ''}`;
  const a = await dmCall('GET', path);
  if (gen !== S.gen || req !== S.reqMessages || S.open !== id) return;
  const got = a.ok ? readMessages(a.body) : null;
  if (!got) return;
  const readsChanged = !sameReads(S.reads, got.reads);
  S.reads = got.reads;
  if (got.messages.length > 0) {
    const merged = mergeMessages(S.messages, got.messages, cursor !== null);
    S.messages = merged.messages;
    S.cursor = merged.cursor;
    S.loaded = true;
    drawMessages(true);
    return;
  }
  if (!S.loaded) {
    S.loaded = true;
    drawMessages(true);
    return;
  }
  if (full && cursor !== null) {
    const req2 = ++S.reqMessages;
    const b = await dmCall('GET', `/api/dm/messages?thread=${q(id)}`);
    if (gen !== S.gen || req2 !== S.reqMessages || S.open !== id) return;
    const all = b.ok ? readMessages(b.body) : null;
    if (!all) return;
    S.messages = all.messages.concat(S.messages.filter((m) => isLocal(m)));
    S.reads = all.reads;
    S.cursor = all.messages.length ? all.messages[all.messages.length - 1].at : null;
    drawMessages(false);
    return;
  }
  if (readsChanged) drawMessages(false);
}

/** The open thread, or null. */
const openThreadData = () => (S.open ? threadById(S.open) : null);

/**
 * The arrow keys in the message list go from message to message (the last one first), so that a
 * message's menu (Shift+F10, the menu key) is in the keyboard's reach as it is in the mouse's;
 * Page Up, Page Down, Home and End still scroll.
 * @param {KeyboardEvent} e
 */
function stepMessageFocus(e) {
  if ((e.key !== 'ArrowUp' && e.key !== 'ArrowDown') || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const box = /** @type {HTMLElement|null} */ ($('dmmsgs'));
  if (!box) return;
  const rows = /** @type {HTMLElement[]} */ ([...box.querySelectorAll('.dm-msg')]);
  if (!rows.length) return;
  const at = rows.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  if (at < 0 && document.activeElement !== box) return;
  e.preventDefault();
  const up = e.key === 'ArrowUp';
  const next = at < 0 ? (up ? rows.length - 1 : 0) : Math.max(0, Math.min(rows.length - 1, at + (up ? -1 : 1)));
  const row = rows[next];
  if (!row.hasAttribute('tabindex')) row.tabIndex = -1;
  row.focus();
  if (typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'nearest' });
}

/** @param {boolean} [keepMessages] redraws the head, banner and composer; the list too unless kept */
function drawPane(keepMessages = false) {
  const pane = $('dmpane');
  if (!pane) return;
  if (!S.open) {
    pane.replaceChildren(h('div', { class: 'dm-empty' }, [
      h('h2', { class: 'dm-empty-title', text: t('dmEmptyTitle') }),
      h('p', { class: 'dm-empty-desc', text: t('dmEmptyDesc') }),
    ]));
    return;
  }
  if (keepMessages && $('dmmsgs')) {
    drawHead();
    drawComposerState();
    return;
  }
  pane.replaceChildren(
    h('header', { id: 'dmhead', class: 'dm-head' }),
    h('div', { id: 'dmbanner', class: 'dm-banner', role: 'status', hidden: true }),
    h('div', { id: 'dmmsgs', class: 'dm-msgs', tabindex: '0', 'aria-label': t('dmTitle') }),
    buildComposer(),
  );
  $('dmmsgs')?.addEventListener('scroll', closeMenu);
  $('dmmsgs')?.addEventListener('keydown', stepMessageFocus);
  // Any click or key in the pane of a thread a link opened counts as the user opening it.
  pane.addEventListener('pointerdown', releaseHeld);
  pane.addEventListener('keydown', releaseHeld);
  drawHead();
  drawComposerState();
  drawMessages(false);
}

function drawHead() {
  const head = $('dmhead');
  const th = openThreadData();
  if (!head) return;
  if (!th) {
    head.replaceChildren(h('h2', { class: 'dm-head-name', text: '' }));
    return;
  }
  if (S.renaming && isGroup(th)) {
    head.replaceChildren(...dialogs().renameControls(th));
    return;
  }
  const name = threadName(th, t);
  /** @type {Array<Node|null>} */
  const parts = [];
  if (isGroup(th)) {
    const pic = h('button', { type: 'button', class: 'dm-head-pic', title: t('dmChangeImage'), 'aria-label': t('dmChangeImage') }, [threadAvatar(th)]);
    pic.addEventListener('click', () => dialogs().pickGroupImage(th));
    const members = h('button', { type: 'button', class: 'dm-chip', 'aria-label': `${t('dmMembers')}: ${th.memberCount}` }, [t('dmMembersN', { n: th.memberCount })]);
    members.addEventListener('click', () => dialogs().openMembers(th));
    const rename = h('button', { type: 'button', class: 'icon-btn', title: t('dmRename'), 'aria-label': t('dmRename') }, [icon('edit', 18)]);
    rename.addEventListener('click', () => {
      S.renaming = true;
      drawHead();
    });
    parts.push(pic, h('h2', { class: 'dm-head-name', text: name }), members, rename, h('span', { class: 'dm-head-spacer' }), findButton());
  } else {
    const more = h('button', { type: 'button', id: 'dmmore', class: 'icon-btn dm-more', title: t('dmMore'), 'aria-label': t('dmMore'), 'aria-haspopup': 'menu' }, [
      h('span', { 'aria-hidden': 'true', text: '⋯' }),
    ]);
    more.addEventListener('click', () => {
      const r = more.getBoundingClientRect();
      openPeerMenu(th, r.left, r.bottom + 4);
    });
    parts.push(threadAvatar(th), h('h2', { class: 'dm-head-name', text: name }), h('span', { class: 'dm-head-spacer' }), findButton(), more);
  }
  head.replaceChildren(...parts.filter((x) => x !== null));
}

function buildComposer() {
  const inp = /** @type {HTMLTextAreaElement} */ (h('textarea', {
    id: 'dminp', rows: '1', maxlength: '4000', placeholder: t('dmComposerPh'), 'aria-label': t('dmComposerPh'),
  }));
  inp.value = S.draft;
  const size = () => {
    inp.style.height = 'auto';
    inp.style.height = `${Math.min(inp.scrollHeight, 120)}px`;
  };
  inp.addEventListener('input', () => {
    S.draft = inp.value;
    if (S.open) writeDraft(ws(), 'dm', S.open, inp.value);
    size();
  });
  inp.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      sendMessage();
    }
  });
  const send = h('button', { type: 'button', id: 'dmsend', class: 'send-btn', title: t('dmSend'), 'aria-label': t('dmSend') }, [h('span', { 'aria-hidden': 'true', text: '↑' })]);
  send.addEventListener('click', () => sendMessage());
  queueMicrotask(size);
  return h('div', { class: 'dm-composer' }, [inp, send]);
}

function drawComposerState() {
  const th = openThreadData();
  const blocked = isBlocked(th);
  const banner = $('dmbanner');
  if (banner) {
    banner.hidden = !blocked;
    banner.textContent = blocked ? t('dmBlockedBanner') : '';
  }
  const inp = /** @type {HTMLTextAreaElement|null} */ ($('dminp'));
  const send = /** @type {HTMLButtonElement|null} */ ($('dmsend'));
  if (inp) inp.disabled = blocked;
  if (send) send.disabled = blocked;
}

// ---- messages ---------------------------------------------------------------------------------

/** @param {Message} m */
function fileCard(m, fallback) {
  const name = m.att?.name || fallback;
  return h('div', { class: 'dm-file' }, [
    docIcon(22),
    h('span', { class: 'dm-file-text' }, [h('span', { class: 'dm-file-name', text: name }), h('span', { class: 'dm-file-size', text: formatSize(m.att?.size ?? 0) })]),
  ]);
}

/** @param {Message} m */
function imageAttachment(m) {
  const src = messageImageSource(m.id);
  const have = cachedImage(src.token);
  if (have === '') return fileCard(m, 'image');
  const name = m.att?.name || 'image';
  const frame = h('span', { class: 'dm-img-frame' });
  const show = (/** @type {string} */ url) => {
    const img = h('img', { class: 'dm-img', src: url, alt: name });
    markViewable(img, { name, mediaType: 'image/*', size: m.att?.size ?? 0 });
    frame.replaceChildren(img);
    frame.classList.add('loaded');
  };
  if (have) show(have);
  else {
    const gen = S.gen;
    queueMicrotask(() => {
      loadImage(src.token, src.path).then((url) => {
        if (!frame.isConnected && gen !== S.gen) return;
        if (url) show(url);
        else frame.replaceWith(fileCard(m, 'image'));
      });
    });
  }
  return frame;
}

/** @param {Message} m */
function voiceSlot(m) {
  let p = S.players.get(m.id);
  if (!p) {
    p = new VoicePlayer({
      msgId: m.id,
      durationMs: m.att?.durationMs ?? 0,
      peaks: m.att?.peaks,
      name: m.att?.name ?? '',
      onStart: (me) => {
        for (const other of S.players.values()) if (other !== me) other.pause();
      },
      toast: showToast,
    });
    S.players.set(m.id, p);
  }
  return h('div', { class: 'dm-voice-slot' }, [p.el]);
}

/** @param {Message} m */
function contentOf(m) {
  switch (m.kind) {
    case 'deleted':
      return h('div', { class: 'dm-bubble deleted', text: t('dmDeletedMsg') });
    case 'audio':
      return voiceSlot(m);
    case 'image':
      return imageAttachment(m);
    case 'video':
      return fileCard(m, 'video');
    case 'file':
      return fileCard(m, 'file');
    case 'card':
      return h('div', { class: 'dm-bubble card' }, [icon('card', 18), h('span', { text: m.card?.title || m.body })]);
    default:
      return h('div', { class: 'dm-bubble', text: m.body });
  }
}

/** @param {Message} m */
function deleteButton(m) {
  const armed = S.armed === m.id;
  const btn = h('button', {
    type: 'button',
    class: `dm-del${armed ? ' armed' : ''}`,
    title: armed ? t('dmDeleteConfirm') : t('dmDelete'),
    'aria-label': armed ? t('dmDeleteConfirm') : t('dmDelete'),
    text: t('dmDelete'),
  });
  btn.addEventListener('click', () => {
    if (S.armed !== m.id) {
      S.armed = m.id;
      btn.classList.add('armed');
      btn.title = t('dmDeleteConfirm');
      btn.setAttribute('aria-label', t('dmDeleteConfirm'));
      return;
    }
    deleteMessage(m.id);
  });
  return btn;
}

/** The open thread's list: its newest messages are built first, older ones on the way up. */
let msgWindow = /** @type {MessageWindow | null} */ (null);
/** Built rows beyond which the oldest, far above the view, are dropped (built again on the way up). */
const BUILT_CAP = 200;
/** A number per message object: a message that changed is a new object, so its row is built anew. */
const serials = new WeakMap();
let lastSerial = 0;
/** @param {Message} m */
function messageSerial(m) {
  let n = serials.get(m);
  if (n === undefined) serials.set(m, (n = ++lastSerial));
  return n;
}
/** How many have not read a message yet: the digit, with its meaning as tip and for screen readers. @param {number} n */
function readCount(n) {
  const says = t('dmUnreadBy', { n });
  return h('span', { class: 'dm-read-n', title: says }, [
    h('span', { 'aria-hidden': 'true', text: String(n) }),
    h('span', { class: 'visually-hidden', text: says }),
  ]);
}

/** @param {boolean} scroll draws the open thread's messages; players persist by message id */
function drawMessages(scroll) {
  const box = $('dmmsgs');
  if (!box) return;
  const th = openThreadData();
  const group = !!th && isGroup(th);
  // A redraw disarms a delete that waited for its confirming click.
  if (S.armed !== null) {
    S.armed = null;
    for (const btn of box.querySelectorAll('.dm-del.armed')) {
      btn.classList.remove('armed');
      btn.setAttribute('title', t('dmDelete'));
      btn.setAttribute('aria-label', t('dmDelete'));
    }
  }
  if (S.held && S.held === S.open) {
    msgWindow?.detach();
    const show = h('button', { type: 'button', class: 'btn', text: t('dmLinkShow') });
    show.addEventListener('click', releaseHeld);
    box.replaceChildren(h('div', { class: 'dm-status dm-held' }, [h('p', { text: t('dmLinkHeld') }), show]));
    return;
  }
  if (!S.loaded) {
    msgWindow?.detach();
    box.replaceChildren(h('p', { class: 'dm-status', role: 'status', text: t('dmLoading') }));
    return;
  }
  if (S.messages.length === 0) {
    msgWindow?.detach();
    disposePlayers();
    box.replaceChildren(h('p', { class: 'dm-status', text: t('dmNoMsgs') }));
    return;
  }
  // A redraw of the same list builds at least what was built, so the view does not move.
  const keep = msgWindow?.box === box ? msgWindow.built + Math.max(0, S.messages.length - msgWindow.count) : 0;
  if (msgWindow?.box !== box) {
    msgWindow?.detach();
    msgWindow = new MessageWindow(box, () => box, BUILT_CAP);
  }
  const starts = runStarts(S.messages);
  /** What row i shows besides its message: it starts a run, the sender line, the unread count. */
  const unreadAt = (/** @type {number} */ i) => (S.messages[i].kind === 'deleted' ? 0 : unreadBy(S.reads, S.messages[i].at));
  const keyAt = (/** @type {number} */ i) => `${messageSerial(S.messages[i])} ${starts[i] ? 1 : 0}${group ? 1 : 0} ${unreadAt(i)}`;
  const rowAt = (/** @type {number} */ i) => {
    const m = S.messages[i];
    const start = starts[i];
    const meta = h('span', { class: 'dm-meta' }, [
      (() => {
        const n = unreadAt(i);
        return n > 0 ? readCount(n) : null;
      })(),
      h('span', { class: 'dm-time', text: formatTime(m.at) }),
    ]);
    const content = contentOf(m);
    const line = h('div', { class: 'dm-line' }, m.mine ? [meta, content] : [content, meta]);
    if (m.mine && !isLocal(m) && m.kind !== 'deleted') line.prepend(deleteButton(m));
    const col = h('div', { class: 'dm-col' }, [
      !m.mine && group && start ? h('div', { class: 'dm-sender', text: m.senderName || m.senderEmail || m.senderUid }) : null,
      line,
    ]);
    const row = h('div', { class: `dm-msg ${m.mine ? 'mine' : 'theirs'}${start ? ' run-start' : ''}${isLocal(m) ? ' local' : ''}`, dataset: { id: m.id } }, [
      m.mine ? null : start ? senderAvatar(m) : h('span', { class: 'dm-av gap', 'aria-hidden': 'true' }),
      col,
    ]);
    if (!m.mine && !isLocal(m) && m.kind !== 'deleted') {
      row.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        openMessageMenu(m, e.clientX, e.clientY);
      });
      row.addEventListener('keydown', (e) => {
        if (e.target === row && (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey))) {
          e.preventDefault();
          const r = row.getBoundingClientRect();
          openMessageMenu(m, r.left + 24, r.top + 8);
        }
      });
      row.tabIndex = -1;
    }
    return row;
  };
  msgWindow.sync(S.messages.length, rowAt, keyAt, keep);
  const shown = new Set();
  for (let i = S.messages.length - msgWindow.built; i < S.messages.length; i++) if (S.messages[i].kind === 'audio') shown.add(S.messages[i].id);
  for (const [id, p] of [...S.players]) {
    if (!shown.has(id)) {
      p.dispose();
      S.players.delete(id);
    }
  }
  if (scroll) box.scrollTop = box.scrollHeight;
  msgWindow.fill();
}

// ---- sending and deleting ---------------------------------------------------------------------

/** Sends the composer's text to the open thread. */
export async function sendMessage() {
  const inp = /** @type {HTMLTextAreaElement|null} */ ($('dminp'));
  const id = S.open;
  if (!inp || !id || S.sending || isBlocked(openThreadData())) return;
  const text = inp.value.trim();
  if (!text) return;
  S.sending = true;
  const gen = S.gen;
  const localId = `tmp-${Date.now()}`;
  /** @type {Message} */
  const local = {
    id: localId, mine: true, body: text, at: new Date().toISOString(), kind: 'text', card: null, att: null,
    senderUid: '', senderEmail: '', senderName: '', senderAvatarUrl: '',
  };
  S.messages = S.messages.concat(local);
  if (!S.loaded) S.loaded = true;
  inp.value = '';
  S.draft = '';
  inp.dispatchEvent(new Event('input'));
  drawMessages(true);
  const a = await dmCall('POST', '/api/dm/messages', { threadId: id, body: text });
  if (gen !== S.gen || S.open !== id || !S.shown) {
    if (gen === S.gen) S.sending = false;
    return;
  }
  S.sending = false;
  if (a.ok && a.body && typeof a.body.id === 'string' && a.body.id) {
    S.messages = confirmSent(S.messages, localId, a.body.id, typeof a.body.at === 'string' ? a.body.at : '');
    drawMessages(true);
    loadThreads();
    return;
  }
  S.messages = S.messages.filter((m) => m.id !== localId);
  drawMessages(false);
  const box = /** @type {HTMLTextAreaElement|null} */ ($('dminp'));
  if (box && box.value === '') {
    box.value = text;
    S.draft = text;
    box.dispatchEvent(new Event('input'));
  }
}

/** @param {string} msgId */
async function deleteMessage(msgId) {
  const gen = S.gen;
  const a = await dmCall('DELETE', `/api/dm/messages?id=${q(msgId)}`);
  if (gen !== S.gen || !a.ok) return;
  S.messages = S.messages.map((m) => (m.id === msgId ? { ...m, kind: 'deleted', body: '', att: null, card: null } : m));
  drawMessages(false);
  loadThreads();
}

// ---- menus ------------------------------------------------------------------------------------

/** @type {null | {el: HTMLElement, off: () => void}} */
let menu = null;

export function closeMenu() {
  if (!menu) return;
  const m = menu;
  menu = null;
  m.off();
  m.el.remove();
}

/**
 * A context menu at a point, kept 8 pixels inside the window.
 * @param {string} label @param {Array<{text: string, danger?: boolean, run: () => void}>} items
 * @param {number} x @param {number} y
 */
function openMenu(label, items, x, y) {
  closeMenu();
  const opener = /** @type {HTMLElement|null} */ (document.activeElement);
  const buttons = items.map((it) => {
    const b = h('button', { type: 'button', role: 'menuitem', class: `menu-item${it.danger ? ' danger' : ''}`, text: it.text });
    b.addEventListener('click', () => {
      closeMenu();
      it.run();
    });
    return b;
  });
  const el = h('div', { class: 'ctx-menu', role: 'menu', 'aria-label': label }, buttons);
  document.body.append(el);
  el.style.left = `${Math.max(MENU_MARGIN, Math.min(x, window.innerWidth - el.offsetWidth - MENU_MARGIN))}px`;
  el.style.top = `${Math.max(MENU_MARGIN, Math.min(y, window.innerHeight - el.offsetHeight - MENU_MARGIN))}px`;
  const onDown = (/** @type {Event} */ e) => {
    if (!el.contains(/** @type {Node} */ (e.target))) closeMenu();
  };
  const onKey = (/** @type {KeyboardEvent} */ e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMenu();
      opener?.focus();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const i = buttons.indexOf(/** @type {any} */ (document.activeElement));
      const next = (i + (e.key === 'ArrowDown' ? 1 : buttons.length - 1)) % buttons.length;
      buttons[next].focus();
    } else if (e.key === 'Tab') {
      closeMenu();
    }
  };
  document.addEventListener('pointerdown', onDown, true);
  document.addEventListener('keydown', onKey, true);
  menu = {
    el,
    off: () => {
      document.removeEventListener('pointerdown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
    },
  };
  buttons[0]?.focus();
}

/** @param {Thread} th @param {number} x @param {number} y */
function openPeerMenu(th, x, y) {
  const blocked = isBlocked(th);
  openMenu(t('dmMore'), [
    { text: blocked ? t('dmUnblock') : t('dmBlock'), danger: !blocked, run: () => dialogs().confirmBlock(th, !blocked) },
    { text: t('dmReport'), danger: true, run: () => dialogs().openReport({ peerUid: th.peerUid }) },
  ], x, y);
}

/** @param {Message} m @param {number} x @param {number} y */
function openMessageMenu(m, x, y) {
  openMenu(t('dmReport'), [{ text: t('dmReport'), danger: true, run: () => dialogs().openReport({ messageId: m.id, peerUid: m.senderUid }) }], x, y);
}

// ---- what the dialogs change ------------------------------------------------------------------

/** Blocks or unblocks a peer in the shown set; redraws and reloads the blocked list. @param {string} uid @param {boolean} on */
export function applyBlocked(uid, on) {
  if (S.blockedWs !== ws()) {
    S.blocked = new Set();
    S.blockedWs = ws();
  }
  if (on) S.blocked.add(uid);
  else S.blocked.delete(uid);
  if (isDmShown() && S.open) drawPane(true);
  loadBlocked();
}

/** A group's new title, shown at once. @param {string} id @param {string} title */
export function applyTitle(id, title) {
  const th = threadById(id);
  if (th) th.title = title;
  S.renaming = false;
  if (isDmShown()) {
    drawList();
    drawHead();
  }
}

export function stopRenaming() {
  S.renaming = false;
  drawHead();
}

/** A group's new picture reference. @param {string} id @param {string} avatarUrl */
export function applyAvatar(id, avatarUrl) {
  const th = threadById(id);
  if (!th) return;
  th.avatarUrl = avatarUrl;
  if (isDmShown()) {
    drawList();
    drawHead();
  }
}

/** Raises a group's shown member count. @param {string} id @param {number} n */
export function applyMembersAdded(id, n) {
  const th = threadById(id);
  if (!th) return;
  th.memberCount += n;
  if (isDmShown()) {
    drawList();
    if (S.open === id) drawHead();
  }
}

/** After leaving a group: the thread closes when it is open, and the list is reloaded. @param {string} id */
export function applyLeft(id) {
  if (S.open === id && isDmShown()) closeThread();
  else if (S.open === id) S.open = null;
  loadThreads();
}

/** After creating a thread: the list is reloaded and the thread opened. @param {string} id */
export async function applyCreated(id) {
  await loadThreads();
  if (!threadById(id) && S.threads) S.threads = [readThread({ id }), ...S.threads];
  openThread(id);
}

/** The member directory, loaded once (the viewer excluded); null when it cannot be loaded. */
export function loadDirectory() {
  if (S.directory) return Promise.resolve(S.directory);
  if (S.directoryLoad) return S.directoryLoad;
  const at = ws();
  const p = dmCall('GET', '/api/org/directory').then((a) => {
    if (at !== ws()) return null;
    S.directoryLoad = null;
    const list = a.ok ? readDirectory(a.body) : null;
    if (list) S.directory = list;
    return list;
  });
  S.directoryLoad = p;
  return p;
}

// ---- dm_event and the unread count ------------------------------------------------------------

/** Fetches the unread count and reports it, unless the workspace changed meanwhile. */
export async function refreshUnread() {
  const at = ws();
  const n = await fetchUnread();
  if (at === ws()) hooks.onUnread(n);
}

/** A `dm_event` frame. @param {{threadId?: unknown}} frame */
export function handleDmEvent(frame) {
  if (isDmShown()) {
    loadThreads();
    if (typeof frame.threadId === 'string' && frame.threadId === S.open) {
      // Fetching the open thread's messages reads them: the count is asked for afterwards.
      loadMessages(true).finally(refreshUnread);
      return;
    }
  }
  refreshUnread();
}

// ---- from the keyboard and the quick switcher --------------------------------------------------

/** The threads as the rail has them, from the cache before the first load. @returns {Thread[]} */
export function knownThreads() {
  if (S.threads) return S.threads;
  return readThreads({ threads: cacheRead(ws(), 'dm_threads') }) ?? [];
}

/** Puts the focus in the open thread's composer, else on the rail's open row, else on the rail. */
function focusThread() {
  const target = /** @type {HTMLElement|null} */ (
    document.querySelector('#dminp:not([disabled])') ?? document.querySelector('#dmthreads .dm-row.active') ?? document.querySelector('#dmthreads .dm-row'));
  target?.focus();
}

/**
 * Opens a thread the user chose (the quick switcher): on the screen when it shows, else the screen
 * opens on it through `show` (which leaves the frame as its message button does).
 * @param {string} id @param {() => void} show
 */
export function showThread(id, show) {
  openThread(id);
  if (!isDmShown()) show();
  focusThread();
}

/**
 * The thread with a person: the direct one the rail lists, else one the service makes (or finds).
 * The screen opens at once; a failure says so in a toast.
 * @param {string} uid @param {() => void} show
 */
export async function showPersonThread(uid, show) {
  const known = knownThreads().find((th) => !isGroup(th) && th.peerUid === uid);
  if (known) {
    showThread(known.id, show);
    return;
  }
  if (!isDmShown()) show();
  const at = ws();
  const a = await dmCall('POST', '/api/dm/threads', { peerUid: uid });
  if (at !== ws()) return;
  if (!a.ok || !a.body || typeof a.body.id !== 'string' || !a.body.id) {
    showToast(t('dmBlockFail'));
    return;
  }
  await applyCreated(a.body.id);
  if (isDmShown()) focusThread();
}

/** Opens the thread above (-1) or below (+1) the open one on the rail; at either end nothing. @param {1|-1} dir */
export function stepThread(dir) {
  const list = S.threads ?? [];
  if (!list.length || !isDmShown()) return;
  const at = list.findIndex((th) => th.id === S.open);
  const next = at < 0 ? (dir > 0 ? 0 : list.length - 1) : at + dir;
  if (next < 0 || next >= list.length || next === at) return;
  const onRail = !!document.activeElement?.closest('#dmthreads');
  openThread(list[next].id);
  if (onRail) /** @type {HTMLElement|null} */ (document.querySelector('#dmthreads .dm-row.active'))?.focus();
}

/** Focuses the screen's thread (Ctrl+Shift+M while it shows). */
export function focusDmScreen() {
  focusThread();
}

// The dialogs live in their own module, loaded with this one; set by dm.js to avoid a cycle.
/** @type {any} */
let dialogModule = null;
/** @param {any} m */
export function setDialogs(m) {
  dialogModule = m;
}
const dialogs = () => dialogModule;

onRerender(() => {
  if (!isDmShown()) return;
  showScreen(buildScreen());
  drawList();
  drawPane();
});

// The composer's attachments and department mentions in the frame: the file picker, the
// attachment strip and its notice, image normalisation on a canvas, uploads to the worker,
// the send button's state, the text area's growth and the mention pop-up.

import { h } from '../core/dom.js';
import { t } from '../core/i18n.js';
import { invoke } from '../core/bridge.js';
import { cacheRead, cacheWrite } from '../core/cache.js';
import { workerHttpOrigin } from '../core/config.js';
import { currentWorkspace, getJwt, getOrgId } from '../core/session.js';
import { getViewMode, setViewMode, sizeComposer, setFrameAction } from '../core/frame.js';
import { docIcon } from './doc-icon.js';
import { normaliseDepartments, readDeptsEntry } from '../core/departments.js';
import { icon } from '../core/icons.js';
import { offerComposerPrefill, offerUpload, onDepartments } from '../core/hooks.js';
import { Attachments, JPEG_QUALITY, MAX_FILE_BYTES, scaledSize } from './attachments.js';
import {
  visibleDepartments, mentionQuery, suggestions, mentionedDepartment, insertMention, prefillText, moveHighlight,
} from './mentions.js';

const BLUR_CLOSE_MS = 120;
const MB = Math.round(MAX_FILE_BYTES / 1048576);

const $ = (id) => document.getElementById(id);
const input = () => /** @type {HTMLTextAreaElement | null} */ ($('inp'));

// ---- browser parts of the attachment pipeline ---------------------------------------------

/** @param {Blob} file @returns {Promise<string>} */
function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}

/**
 * Draws an image on a white canvas at most maxSide pixels long and encodes JPEG at 0.85.
 * @returns {Promise<string | null>} null when the image cannot be decoded
 */
async function reencode(dataUrl, maxSide) {
  const img = new Image();
  img.src = dataUrl;
  try {
    await img.decode();
  } catch {
    return null;
  }
  if (!img.naturalWidth || !img.naturalHeight) return null;
  const { width, height } = scaledSize(img.naturalWidth, img.naturalHeight, maxSide);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  if (!g) return null;
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, width, height);
  g.drawImage(img, 0, 0, width, height);
  const out = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  return out.startsWith('data:image/jpeg') ? out : null;
}

/**
 * Uploads bytes to the worker with a fresh worker token. Also used by the connector set-up.
 * @param {BodyInit} body @param {string} name @param {string} type
 * @returns {Promise<{ key: string, name: string, mediaType: string, size: number }>} rejects on any failure
 */
export async function uploadFile(body, name, type) {
  const jwt = getJwt();
  const orgId = getOrgId();
  if (!jwt || !orgId) throw new Error('no session');
  const token = await invoke('get_worker_token', { jwt, orgId });
  if (typeof token !== 'string' || !token) throw new Error('no worker token');
  const q = `orgId=${encodeURIComponent(orgId)}&name=${encodeURIComponent(name)}&type=${encodeURIComponent(type)}`;
  const res = await fetch(`${workerHttpOrigin()}/upload?${q}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}` },
    body,
  });
  if (!res.ok) throw new Error(`upload answered ${res.status}`);
  const a = await res.json();
  if (!a || typeof a.key !== 'string' || !a.key) throw new Error('upload answer without key');
  const size = body instanceof Blob ? body.size : /** @type {any} */ (body).byteLength ?? 0;
  return {
    key: a.key,
    name: typeof a.name === 'string' ? a.name : name,
    mediaType: typeof a.mediaType === 'string' ? a.mediaType : type,
    size: typeof a.size === 'number' ? a.size : size,
  };
}

/** Whether a file's bytes can be read (its first byte is enough to tell). @param {Blob} file */
function readable(file) {
  return new Promise((resolve) => {
    const r = new FileReader();
    r.onload = () => resolve(true);
    r.onerror = () => resolve(false);
    r.readAsArrayBuffer(file.slice(0, 1));
  });
}

const handlers = { readDataUrl, reencode, readable, upload: uploadFile };

// ---- departments --------------------------------------------------------------------------

/** @type {import('../core/departments.js').Department[]} */
let departments = [];
/** @type {string[]} */
let ownIds = [];
let deptsFor = '';
let deptFetch = false;

function visible() {
  const ws = currentWorkspace();
  return visibleDepartments(departments, ws ? ws.role : '', ownIds);
}

/** Departments known elsewhere (the department chart) for the current workspace. */
export function setDepartments(list) {
  departments = normaliseDepartments(list);
  deptsFor = getOrgId();
  refreshMentions();
}

async function loadDepartments() {
  const orgId = getOrgId();
  const jwt = getJwt();
  if (!orgId || !jwt) return;
  if (deptsFor !== orgId) {
    departments = [];
    ownIds = [];
    deptsFor = orgId;
  }
  if (departments.length === 0) departments = readDeptsEntry(cacheRead(orgId, 'depts'))?.departments ?? [];
  if (deptFetch) return;
  deptFetch = true;
  try {
    const [all, mine] = await Promise.all([
      invoke('get_departments', { jwt, orgId }).catch(() => null),
      invoke('get_my_dept_ids', { jwt, orgId }).catch(() => []),
    ]);
    if (getOrgId() !== orgId) return;
    if (all && Array.isArray(all.departments)) {
      departments = normaliseDepartments(all.departments);
      // The entry is shared with the department chart, which keeps its positions there too.
      const positions = readDeptsEntry(cacheRead(orgId, 'depts'))?.positions ?? {};
      cacheWrite(orgId, 'depts', { departments, positions });
    }
    ownIds = Array.isArray(mine) ? mine.filter((x) => typeof x === 'string') : [];
    refreshMentions();
  } finally {
    deptFetch = false;
  }
}

// ---- mention pop-up -----------------------------------------------------------------------

/** @type {{ items: { id: string, name: string }[], index: number, start: number }} */
const pop = { items: [], index: 0, start: -1 };
let blurTimer = 0;

function refreshMentions() {
  const inp = input();
  const box = $('mentionpop');
  if (!inp || !box) return;
  const q = getViewMode() === 'chat' && document.activeElement === inp ? mentionQuery(inp.value, inp.selectionStart ?? inp.value.length) : null;
  const items = q ? suggestions(q.query, visible()) : [];
  pop.items = items;
  pop.start = q ? q.start : -1;
  if (pop.index >= items.length) pop.index = 0;
  drawPop();
}

function drawPop() {
  const box = $('mentionpop');
  const inp = input();
  if (!box) return;
  if (pop.items.length === 0) {
    box.hidden = true;
    box.replaceChildren();
    inp?.removeAttribute('aria-activedescendant');
    return;
  }
  box.hidden = false;
  box.setAttribute('role', 'listbox');
  box.setAttribute('aria-label', '@');
  box.replaceChildren(
    ...pop.items.map((d, i) => {
      const row = h('div', {
        id: `mention-${i}`,
        class: 'mention-row' + (i === pop.index ? ' active' : ''),
        role: 'option',
        'aria-selected': String(i === pop.index),
      }, [h('span', { class: 'at', text: '@' }), h('span', { text: d.name })]);
      row.addEventListener('mousedown', (e) => {
        e.preventDefault(); // the field keeps its focus
        choose(i);
      });
      return row;
    }),
  );
  inp?.setAttribute('aria-activedescendant', `mention-${pop.index}`);
}

function choose(i) {
  const inp = input();
  const d = pop.items[i] ?? pop.items[0];
  if (!inp || !d || pop.start < 0) return;
  const caret = inp.selectionStart ?? inp.value.length;
  const next = insertMention(inp.value, caret, pop.start, d.name);
  inp.value = next.text;
  inp.setSelectionRange(next.caret, next.caret);
  closeMentions();
  sizeComposer();
  updateSendButton();
}

export function closeMentions() {
  pop.items = [];
  pop.start = -1;
  drawPop();
}

/** Keys for the pop-up; runs before the field's own Enter handling. @param {KeyboardEvent} e */
function onKey(e) {
  if (e.target !== input() || pop.items.length === 0 || e.isComposing) return;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    pop.index = moveHighlight(pop.index, pop.items.length, e.key === 'ArrowDown' ? 1 : -1);
    drawPop();
  } else if (e.key === 'Enter' || e.key === 'Tab') {
    choose(pop.index);
  } else if (e.key === 'Escape') {
    closeMentions();
  } else return;
  e.preventDefault();
  e.stopPropagation();
}

// ---- attachment strip ---------------------------------------------------------------------

const attachments = new Attachments();

function entryError(e) {
  if (e.error === 'composer.tooLarge') return t('attachTooLarge', { mb: MB });
  if (e.error === 'composer.empty') return t('attachEmpty');
  if (e.error === 'composer.unreadable') return t('attachUnreadable');
  if (e.error === 'composer.uploadFailed') return t('attachUploadFailed');
  if (e.error === 'composer.imageUnsendable' || e.kind === 'image') return t('imageUnsendable');
  return '';
}

function drawStrip() {
  const box = $('imgpreview');
  if (!box) return;
  const { entries, notice } = attachments;
  box.hidden = entries.length === 0 && !notice;
  const items = entries.map((e) => {
    const remove = h('button', { type: 'button', class: 'att-remove', title: t('removeImageTitle'), 'aria-label': `${t('removeImageTitle')}: ${e.name}` }, [icon('close', 12)]);
    remove.addEventListener('click', () => {
      attachments.remove(e.id);
      input()?.focus();
    });
    const body = e.kind === 'image'
      ? (e.previewUrl ? h('img', { class: 'att-thumb', src: e.previewUrl, alt: e.name }) : h('span', { class: 'att-thumb empty', 'aria-hidden': 'true' }))
      : h('span', { class: 'att-chip' }, [docIcon(18), h('span', { class: 'att-name', text: e.name })]);
    const warn = e.status === 'blocked' ? h('span', { class: 'att-warn', role: 'img', title: entryError(e), 'aria-label': entryError(e), text: '!' }) : null;
    return h('div', {
      class: `att att-${e.kind} ${e.status}`,
      dataset: { id: e.id, status: e.status },
      'aria-busy': e.status === 'processing' ? 'true' : undefined,
      title: e.name,
    }, [body, e.status === 'processing' ? h('span', { class: 'spinner', 'aria-hidden': 'true' }) : null, warn, remove]);
  });
  const list = h('div', { class: 'att-list' }, items);
  const noticeEl = notice ? h('p', { class: 'att-notice', role: 'status', text: t('attachTooMany', notice.vars) }) : null;
  box.replaceChildren(list, ...(noticeEl ? [noticeEl] : []));
}

/** Enables the send button when there is text and every attachment is ready. */
export function updateSendButton() {
  const btn = /** @type {HTMLButtonElement | null} */ ($('send'));
  const inp = input();
  if (!btn || !inp) return;
  // The agent chat sends while the channel is down too: the message waits, drawn, and goes out
  // once it is back.
  btn.disabled = inp.disabled || inp.value.trim() === '' || !attachments.allReady();
}

function onFiles() {
  const picker = /** @type {HTMLInputElement | null} */ ($('imgfile'));
  if (!picker || !picker.files) return;
  const files = [...picker.files];
  picker.value = '';
  for (const { entry, file } of attachments.pick(files)) attachments.process(entry, file, handlers);
}

attachments.onChange = () => {
  drawStrip();
  updateSendButton();
};

/** Pre-fills a mention of a department and focuses the field (the department chart's talk action). */
export function prefillDepartment(dept) {
  if (getViewMode() !== 'chat') setViewMode('chat');
  const inp = input();
  if (!inp) return;
  if (visible().some((d) => d.id === dept.id)) inp.value = prefillText(inp.value, dept.name);
  inp.focus();
  inp.setSelectionRange(inp.value.length, inp.value.length);
  sizeComposer();
  updateSendButton();
}

/** Offers the pre-fill and takes the department lists that the chart announces, through the core. */
export function installComposer() {
  offerUpload(uploadFile);
  offerComposerPrefill(prefillDepartment);
  onDepartments(setDepartments);
}

/** The composer as the chat uses it. */
export const composer = {
  attachments,
  departmentFor: (text) => mentionedDepartment(text, visible()),
  closeMentions,
  updateSendButton,
  /** Wires the freshly drawn frame's composer. */
  attach() {
    const inp = input();
    const box = inp?.closest('.composer');
    if (!inp || !box) return;
    inp.setAttribute('aria-autocomplete', 'list');
    inp.setAttribute('aria-controls', 'mentionpop');
    box.addEventListener('keydown', onKey, true);
    const onEdit = () => {
      updateSendButton();
      refreshMentions();
    };
    inp.addEventListener('input', onEdit);
    inp.addEventListener('click', refreshMentions);
    inp.addEventListener('keyup', (e) => {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'Home' || e.key === 'End') refreshMentions();
    });
    inp.addEventListener('focus', () => clearTimeout(blurTimer));
    inp.addEventListener('blur', () => {
      clearTimeout(blurTimer);
      blurTimer = window.setTimeout(closeMentions, BLUR_CLOSE_MS);
    });
    setFrameAction('attachFiles', onFiles);
    drawStrip();
    updateSendButton();
    sizeComposer();
    loadDepartments();
  },
  /** Workspace switch: every entry and the notice go; departments are fetched again. */
  reset() {
    attachments.clear(true);
    departments = [];
    ownIds = [];
    deptsFor = '';
    closeMentions();
  },
};

// The file viewer: the full-window preview of an attachment. Any element marked `data-viewable`
// opens it on a click (or Enter/Space when it is focusable), with its name (`data-view-name`),
// media type (`data-view-type`), size (`data-view-size`), storage key (`data-view-key`) and local
// source (`data-view-src`; an image's own source counts). Files with a key are fetched from the
// worker's `/file` with a fresh worker token.

import { h } from '../core/dom.js';
import { t } from '../core/i18n.js';
import { openOverlay, closeOverlay } from '../core/overlay.js';
import { icon } from '../core/icons.js';
import { docIcon } from './doc-icon.js';
import { viewerKind, viewerMeta } from './dm-logic.js';

export const VIEWER_CLOSE_MS = 240;

/** @typedef {{workerHttp: () => string, getWorkspaceId: () => string, getToken: () => Promise<string|null>}} ViewerConfig */

/** @type {ViewerConfig} */
let cfg = { workerHttp: () => '', getWorkspaceId: () => '', getToken: async () => null };

/** @param {ViewerConfig} c */
export function configureViewer(c) {
  cfg = c;
}

/** @typedef {{name: string, mediaType: string, size: number, key: string, src: string}} ViewerFile */

/** Bumped by every opening: the results of an older one are void. */
let generation = 0;
/** The object URL of the open viewer, released on close. */
let objectUrl = '';

function releaseUrl() {
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  objectUrl = '';
}

/** The file an element describes. @param {HTMLElement} el @returns {ViewerFile} */
export function fileOf(el) {
  const d = el.dataset;
  const own = el instanceof HTMLElement && el.tagName === 'IMG' ? /** @type {HTMLImageElement} */ (el).getAttribute('src') || '' : '';
  const size = Number(d.viewSize);
  return {
    name: d.viewName || '',
    mediaType: d.viewType || '',
    size: Number.isFinite(size) && size > 0 ? size : 0,
    key: d.viewKey || '',
    src: d.viewSrc || own,
  };
}

/** @param {ViewerFile} f */
function infoCard(f) {
  return h('div', { class: 'viewer-info' }, [
    docIcon(40),
    h('div', { class: 'viewer-name', text: f.name || '-' }),
    h('div', { class: 'viewer-meta', text: viewerMeta(f.mediaType, f.name, f.size) }),
    h('div', { class: 'viewer-note', text: t('viewerUnsupported') }),
  ]);
}

/** @param {string} key */
const status = (key) => h('div', { class: 'viewer-status', role: 'status', text: t(key) });

/**
 * Fetches a stored file from the worker; null on any failure.
 * @param {string} key @returns {Promise<Blob|null>}
 */
async function fetchFile(key) {
  let token;
  try {
    token = await cfg.getToken();
  } catch {
    token = null;
  }
  if (!token) return null;
  const url = `${cfg.workerHttp()}/file?orgId=${encodeURIComponent(cfg.getWorkspaceId())}&key=${encodeURIComponent(key)}`;
  try {
    const res = await fetch(url, { headers: { Authorization: `Bearer ${token}` } });
    if (!res.ok) return null;
    return await res.blob();
  } catch {
    return null;
  }
}

/** @param {HTMLElement} stage @param {string} src @param {string} alt @param {number} gen */
function showImage(stage, src, alt, gen) {
  const img = h('img', { class: 'viewer-img', alt });
  img.addEventListener('error', () => {
    if (gen === generation) stage.replaceChildren(status('viewerLoadFailed'));
  });
  img.setAttribute('src', src);
  stage.replaceChildren(img);
}

/** The PDF frame may run the web view's own PDF viewer and nothing else. */
export const PDF_SANDBOX = 'allow-scripts allow-same-origin';
/** The one form of frame address the shell lets the viewer open besides the service's. */
const PDF_URL_PREFIX = 'data:application/pdf;base64,';

/**
 * The frame that previews a PDF with the web view's own PDF viewer. The bytes become a data: URL
 * typed `application/pdf` here, whatever type the file claims, so the web view never renders
 * them as a page; and a data: document always has an opaque origin (unlike a blob: one, which
 * would be the app's), so even an HTML file named x.pdf could never reach the shell. The sandbox
 * keeps only what the PDF viewer needs (its scripts, in its own origin): no forms, popups,
 * navigation of the app or downloads. Null when the bytes cannot be read or there are none.
 * @param {Blob} blob @param {string} title @returns {Promise<HTMLIFrameElement|null>}
 */
export async function pdfFrame(blob, title) {
  let bytes;
  try {
    bytes = new Uint8Array(await blob.arrayBuffer());
  } catch {
    return null;
  }
  if (!bytes.length) return null;
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const src = `${PDF_URL_PREFIX}${btoa(binary)}`;
  const frame = /** @type {HTMLIFrameElement} */ (h('iframe', { class: 'viewer-pdf', title, sandbox: PDF_SANDBOX, referrerpolicy: 'no-referrer' }));
  frame.src = src;
  return frame;
}

/**
 * Opens the viewer on a file.
 * @param {ViewerFile} f
 */
export function openViewer(f) {
  const gen = ++generation;
  releaseUrl();
  /** @type {HTMLElement} */
  let stage = h('div');
  openOverlay({
    kind: 'file-viewer',
    label: f.name || t('viewerClose'),
    backdropClass: 'viewer-backdrop',
    cardClass: 'viewer-card',
    closeDelay: VIEWER_CLOSE_MS,
    build(card, close) {
      const closeBtn = h('button', { type: 'button', class: 'icon-btn viewer-close', title: t('viewerClose'), 'aria-label': t('viewerClose') }, [icon('close')]);
      closeBtn.addEventListener('click', close);
      stage = h('div', { class: 'viewer-stage' });
      card.append(closeBtn, stage);
      return closeBtn;
    },
    onClose() {
      if (gen === generation) {
        generation++;
        releaseUrl();
      }
    },
  });

  const kind = viewerKind(f.mediaType, f.name);
  if (kind === 'image' && f.src) {
    showImage(stage, f.src, f.name, gen);
    return;
  }
  if (kind === 'other' || !f.key) {
    stage.replaceChildren(kind === 'image' ? status('viewerLoadFailed') : infoCard(f));
    return;
  }
  stage.replaceChildren(status('viewerLoading'));
  fetchFile(f.key).then(async (blob) => {
    if (gen !== generation) return;
    if (!blob) {
      stage.replaceChildren(status('viewerLoadFailed'));
      return;
    }
    if (kind === 'text') {
      let text;
      try {
        text = await blob.text();
      } catch {
        text = null;
      }
      if (gen !== generation) return;
      stage.replaceChildren(text === null ? status('viewerLoadFailed') : h('pre', { class: 'viewer-text', tabindex: '0', text }));
      return;
    }
    if (kind === 'image') {
      objectUrl = URL.createObjectURL(blob);
      showImage(stage, objectUrl, f.name, gen);
      return;
    }
    const frame = await pdfFrame(blob, f.name || 'PDF');
    if (gen !== generation) return;
    stage.replaceChildren(frame ?? status('viewerLoadFailed'));
  });
}

export function closeViewer() {
  closeOverlay('file-viewer');
}

/** @param {EventTarget|null} t @returns {Element|null} */
function elementOf(t) {
  return t && typeof (/** @type {any} */ (t).closest) === 'function' ? /** @type {Element} */ (t) : null;
}

/** @param {Event} e */
function onClick(e) {
  const target = elementOf(e.target);
  const el = /** @type {HTMLElement|null} */ (target?.closest('[data-viewable]') ?? null);
  if (!el) return;
  e.preventDefault();
  openViewer(fileOf(el));
}

/** @param {KeyboardEvent} e */
function onKey(e) {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  const target = elementOf(e.target);
  if (!target || !target.matches('[data-viewable]') || target.tagName === 'BUTTON') return;
  e.preventDefault();
  openViewer(fileOf(/** @type {HTMLElement} */ (target)));
}

let installed = false;

/** The document-wide handler (once). */
export function installViewerClicks() {
  if (installed) return;
  installed = true;
  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKey);
}

/** @param {HTMLElement} el @param {Partial<ViewerFile>} f marks an element as viewable */
export function markViewable(el, f) {
  el.dataset.viewable = '';
  if (f.name) el.dataset.viewName = f.name;
  if (f.mediaType) el.dataset.viewType = f.mediaType;
  if (f.size) el.dataset.viewSize = String(f.size);
  if (f.key) el.dataset.viewKey = f.key;
  if (f.src) el.dataset.viewSrc = f.src;
  return el;
}

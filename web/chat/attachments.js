// Composer attachments without the page: the entries and their states, the limits, which images
// pass unchanged, how a normalised image travels (inline or uploaded), and the lists a message
// carries. The browser parts (reading files, the canvas, the upload request) come in as functions.

export const MAX_ATTACHMENTS = 8;
export const MAX_FILE_BYTES = 20971520; // 20 MiB
export const GIF_PASS_BYTES = 5242880;
export const SMALL_PASS_BYTES = 512000;
export const FINAL_IMAGE_BYTES = 5242880;
export const INLINE_IMAGE_BYTES = 716800;
export const JPEG_QUALITY = 0.85;
export const IMAGE_SIDES = [2048, 1280];

const IMAGE_EXTENSIONS = new Map([
  ['jpg', 'image/jpeg'],
  ['jpeg', 'image/jpeg'],
  ['png', 'image/png'],
  ['gif', 'image/gif'],
  ['webp', 'image/webp'],
]);
const SENDABLE_TYPES = new Set(['image/jpeg', 'image/png', 'image/gif', 'image/webp']);

/** @param {string} name */
function extension(name) {
  const dot = String(name).lastIndexOf('.');
  const ext = dot >= 0 ? String(name).slice(dot + 1).toLowerCase() : '';
  return ext;
}

/**
 * @param {string} type  the file's MIME type (may be empty)
 * @param {string} name
 * @returns {'image' | 'doc'}
 */
export function attachmentKind(type, name) {
  if (String(type || '').startsWith('image/')) return 'image';
  const ext = extension(name);
  return ext.length > 0 && IMAGE_EXTENSIONS.has(ext) ? 'image' : 'doc';
}

/** The image type a file stands for: its MIME type, else the one its extension names. */
export function imageType(type, name) {
  const t = String(type || '').toLowerCase();
  if (t) return t === 'image/jpg' ? 'image/jpeg' : t;
  return IMAGE_EXTENSIONS.get(extension(name)) ?? '';
}

/**
 * Bytes a base64 data URL decodes to.
 * @param {string} dataUrl
 */
export function decodedSize(dataUrl) {
  const s = String(dataUrl);
  const comma = s.indexOf(',');
  const b64 = comma >= 0 ? s.slice(comma + 1) : s;
  let size = Math.floor((3 * b64.length) / 4);
  if (b64.endsWith('==')) size -= 2;
  else if (b64.endsWith('=')) size -= 1;
  return Math.max(0, size);
}

/** The MIME type written in a data URL, or '' when none can be read. */
export function dataUrlType(dataUrl) {
  const m = /^data:([^;,]+)[;,]/i.exec(String(dataUrl));
  return m ? m[1].toLowerCase() : '';
}

/**
 * Whether an image travels as picked: a GIF up to 5 MiB, JPEG/PNG/WebP up to 500 KB.
 * @param {string} type  see imageType
 * @param {number} size  bytes
 */
export function passesUnchanged(type, size) {
  if (type === 'image/gif') return size <= GIF_PASS_BYTES;
  if (type === 'image/jpeg' || type === 'image/png' || type === 'image/webp') return size <= SMALL_PASS_BYTES;
  return false;
}

/**
 * Canvas size for an image whose longer side may be at most `maxSide`; never enlarged.
 * @returns {{ width: number, height: number }}
 */
export function scaledSize(width, height, maxSide) {
  const scale = Math.min(1, maxSide / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/**
 * Normalises a picked image.
 * @param {{ dataUrl: string, type: string, size: number }} picked
 * @param {(dataUrl: string, maxSide: number) => Promise<string | null>} reencode  draws on a white
 *   canvas at most maxSide pixels long and encodes JPEG at 0.85; null when it cannot decode
 * @returns {Promise<string | null>} the data URL to send, or null when the image can't be sent
 */
export async function normaliseImage(picked, reencode) {
  if (passesUnchanged(picked.type, picked.size)) return picked.dataUrl;
  for (const side of IMAGE_SIDES) {
    const out = await reencode(picked.dataUrl, side);
    if (out == null) return null;
    if (decodedSize(out) <= FINAL_IMAGE_BYTES) return out;
  }
  return null;
}

/** Bytes of a base64 data URL's payload. */
export function dataUrlBytes(dataUrl) {
  const s = String(dataUrl);
  const b64 = s.slice(s.indexOf(',') + 1);
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/**
 * @typedef {object} Entry
 * @property {string} id
 * @property {'image' | 'doc'} kind
 * @property {string} name
 * @property {string} mediaType
 * @property {number} size
 * @property {'processing' | 'ready' | 'blocked'} status
 * @property {string} [error]  text key of the reason (see the texts)
 * @property {string} [previewUrl]
 * @property {string} [inline]
 * @property {string} [key]
 */

/**
 * @typedef {object} FileLike
 * @property {string} name
 * @property {string} type
 * @property {number} size
 */

/**
 * @typedef {object} Handlers  the browser parts
 * @property {(file: any) => Promise<string>} readDataUrl
 * @property {(dataUrl: string, maxSide: number) => Promise<string | null>} reencode
 * @property {(body: any, name: string, type: string) => Promise<{ key: string, name?: string, mediaType?: string, size?: number }>} upload
 *   rejects on any failure
 */

/** The attachments of one composer, and the notice under them. */
export class Attachments {
  constructor() {
    /** @type {Entry[]} */
    this.entries = [];
    /** @type {null | { key: string, vars?: object }} */
    this.notice = null;
    this.counter = 0;
    /** @type {() => void} */
    this.onChange = () => {};
  }

  /** @param {string} id */
  get(id) {
    return this.entries.find((e) => e.id === id);
  }

  /**
   * Takes picked files: as many as still fit, each either blocked at once (empty, or too large)
   * or added as processing. Answers the added entries with their files.
   * @template {FileLike} F
   * @param {F[]} files
   * @returns {{ entry: Entry, file: F }[]}
   */
  pick(files) {
    const room = Math.max(0, MAX_ATTACHMENTS - this.entries.length);
    const taken = files.slice(0, room);
    this.notice = taken.length < files.length ? { key: 'composer.attachLimit', vars: { max: MAX_ATTACHMENTS } } : null;
    const added = [];
    for (const file of taken) {
      const size = Number(file.size) || 0;
      /** @type {Entry} */
      const entry = {
        id: `att-${++this.counter}`,
        kind: attachmentKind(file.type, file.name),
        name: String(file.name ?? ''),
        mediaType: String(file.type ?? ''),
        size,
        status: 'processing',
      };
      if (size <= 0 || size > MAX_FILE_BYTES) {
        entry.status = 'blocked';
        entry.error = size <= 0 ? 'composer.empty' : 'composer.tooLarge';
      }
      this.entries.push(entry);
      if (entry.status === 'processing') added.push({ entry, file });
    }
    this.onChange();
    return added;
  }

  /** Applies a change to an entry still present; false when it was removed meanwhile. */
  update(id, patch) {
    const entry = this.get(id);
    if (!entry) return false;
    Object.assign(entry, patch);
    this.onChange();
    return true;
  }

  /** @param {string} id */
  remove(id) {
    this.entries = this.entries.filter((e) => e.id !== id);
    if (this.entries.length === 0) this.notice = null;
    this.onChange();
  }

  /** After a send: every entry goes; on a workspace switch the notice goes too. */
  clear(withNotice = true) {
    this.entries = [];
    if (withNotice) this.notice = null;
    this.onChange();
  }

  allReady() {
    return this.entries.every((e) => e.status === 'ready');
  }

  /**
   * Handles one added entry to its end state.
   * @param {Entry} entry
   * @param {any} file
   * @param {Handlers} h
   */
  async process(entry, file, h) {
    const id = entry.id;
    try {
      if (entry.kind === 'image') await this.#image(id, file, h);
      else await this.#document(id, file, h);
    } catch {
      this.update(id, { status: 'blocked', error: 'composer.uploadFailed' });
    }
  }

  async #image(id, file, h) {
    let picked;
    try {
      picked = await h.readDataUrl(file);
    } catch {
      this.update(id, { status: 'blocked', error: 'composer.unreadable' });
      return;
    }
    if (!this.update(id, { previewUrl: picked })) return;
    const entry = /** @type {Entry} */ (this.get(id));
    const type = imageType(file.type, file.name);
    const out = await normaliseImage({ dataUrl: picked, type, size: entry.size }, h.reencode);
    if (!this.get(id)) return;
    if (out == null) {
      this.update(id, { status: 'blocked', error: 'composer.imageUnsendable' });
      return;
    }
    if (decodedSize(out) <= INLINE_IMAGE_BYTES) {
      this.update(id, { status: 'ready', inline: out, previewUrl: out });
      return;
    }
    const mediaType = dataUrlType(out) || 'image/jpeg';
    await this.#upload(id, h, dataUrlBytes(out), { name: entry.name, mediaType, size: decodedSize(out) }, { previewUrl: out });
  }

  async #document(id, file, h) {
    // A file that cannot be read (gone since it was picked, no permission) says so, not that its
    // upload failed.
    if (h.readable && !(await h.readable(file))) {
      this.update(id, { status: 'blocked', error: 'composer.unreadable' });
      return;
    }
    const mediaType = String(file.type || '') || 'application/octet-stream';
    await this.#upload(id, h, file, { name: String(file.name ?? ''), mediaType, size: Number(file.size) });
  }

  /**
   * Uploads a body: the entry becomes ready with what the worker answered (what was sent where
   * it answered nothing), or blocked when the upload fails.
   * @param {string} id @param {Handlers} h @param {any} body
   * @param {{ name: string, mediaType: string, size: number }} sent @param {Partial<Entry>} [extra]
   */
  async #upload(id, h, body, sent, extra = {}) {
    let answer;
    try {
      answer = await h.upload(body, sent.name, sent.mediaType);
    } catch {
      this.update(id, { status: 'blocked', error: 'composer.uploadFailed' });
      return;
    }
    this.update(id, {
      status: 'ready',
      key: answer.key,
      name: answer.name ?? sent.name,
      mediaType: answer.mediaType ?? sent.mediaType,
      size: answer.size ?? sent.size,
      ...extra,
    });
  }

  /** The lists a message carries and the echo for the local bubble, from the ready entries. */
  sendLists() {
    return buildSendLists(this.entries);
  }
}

/**
 * @param {Entry[]} entries
 */
export function buildSendLists(entries) {
  const images = [];
  const attachments = [];
  const echoImages = [];
  const echoDocs = [];
  for (const e of entries) {
    if (e.status !== 'ready') continue;
    if (e.kind === 'image') {
      if (e.inline && SENDABLE_TYPES.has(dataUrlType(e.inline)) && decodedSize(e.inline) <= FINAL_IMAGE_BYTES) {
        images.push({ data: e.inline });
        echoImages.push({ src: e.previewUrl || e.inline, name: e.name, mediaType: e.mediaType, size: e.size });
      } else if (e.key) {
        attachments.push({ key: e.key, name: e.name, mediaType: e.mediaType, size: e.size });
        if (e.previewUrl) echoImages.push({ src: e.previewUrl, name: e.name, mediaType: e.mediaType, size: e.size, key: e.key });
      }
    } else if (e.key) {
      attachments.push({ key: e.key, name: e.name, mediaType: e.mediaType, size: e.size });
      echoDocs.push({ name: e.name, mediaType: e.mediaType, size: e.size, key: e.key });
    }
  }
  return { images, attachments, echoImages, echoDocs };
}

// The voice-note player of the direct-message screen: play button, waveform track (a slider),
// clock and download. The bytes are fetched once and played from memory (see dm-media.js); a
// failed load or a media error after the scheme's bytes falls back once to the service's own
// media path; when that fails too the player is broken until the next press.

import { h } from '../core/dom.js';
import { t } from '../core/i18n.js';
import {
  acceptPeaks, barCount, barHeight, barValues, clampSeek, clockLine, downloadName, litBars, trackKey,
} from './dm-logic.js';
import { voiceBytes, saveAttachment, openSavedFolder } from './dm-media.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

/** @param {'play'|'pause'|'retry'|'download'} name */
function glyph(name) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  for (const [k, v] of Object.entries({ viewBox: '0 0 24 24', width: 18, height: 18, 'aria-hidden': 'true', focusable: 'false' })) {
    svg.setAttribute(k, String(v));
  }
  const d = {
    play: 'M8 5.5v13l10.5-6.5z',
    pause: 'M7 5h3.5v14H7zM13.5 5H17v14h-3.5z',
    retry: 'M12 5a7 7 0 1 1-6.6 4.7M5 4v5h5',
    download: 'M12 4v11M7 10.5l5 5 5-5M5 19.5h14',
  }[name];
  const p = document.createElementNS(SVG_NS, 'path');
  p.setAttribute('d', d);
  if (name === 'play' || name === 'pause') p.setAttribute('fill', 'currentColor');
  else {
    p.setAttribute('fill', 'none');
    p.setAttribute('stroke', 'currentColor');
    p.setAttribute('stroke-width', '1.9');
    p.setAttribute('stroke-linecap', 'round');
    p.setAttribute('stroke-linejoin', 'round');
  }
  svg.append(p);
  return svg;
}

/**
 * @typedef {object} PlayerOptions
 * @property {string} msgId
 * @property {number} durationMs    the attachment's duration
 * @property {unknown} peaks        the attachment's peaks as given
 * @property {string} name          the attachment's name
 * @property {(p: VoicePlayer) => void} onStart   called when this player starts playing
 * @property {(text: string, action?: {label: string, run: () => void}) => void} toast
 */

/** @typedef {'idle'|'loading'|'playing'|'paused'|'broken'} PlayerState */

export class VoicePlayer {
  /** @param {PlayerOptions} o */
  constructor(o) {
    this.o = o;
    /** @type {PlayerState} */
    this.state = 'idle';
    this.peaks = acceptPeaks(o.peaks);
    this.fileName = downloadName(o.name);
    /** @type {HTMLAudioElement|null} */
    this.audio = null;
    this.url = '';
    /** Whether the loaded bytes came through the service's own path (no further fallback). */
    this.viaHttp = false;
    /** A seek made before the media's duration was known, in seconds. @type {number|null} */
    this.pendingSeek = null;
    /** A position shown while dragging, as a ratio. @type {number|null} */
    this.preview = null;
    this.disposed = false;
    this.saving = false;
    /** Bumped by every new load: a late load of an older one is dropped. */
    this.loadGen = 0;

    this.button = h('button', { type: 'button', class: 'voice-play' });
    this.button.addEventListener('click', () => this.toggle());
    this.track = h('div', {
      class: `voice-track${this.peaks ? ' wave' : ' bar'}`,
      role: 'slider',
      tabindex: '0',
      'aria-label': t('dmVoiceSeek'),
      'aria-valuemin': '0',
    });
    this.fill = h('div', { class: 'voice-fill' });
    if (!this.peaks) this.track.append(this.fill);
    this.clock = h('span', { class: 'voice-clock' });
    this.download = h('button', { type: 'button', class: 'voice-dl', title: t('dmVoiceDownload'), 'aria-label': t('dmVoiceDownload') }, [glyph('download')]);
    this.download.addEventListener('click', () => this.save());
    this.el = h('div', { class: 'voice', dataset: { msg: o.msgId } }, [this.button, this.track, this.clock, this.download]);
    this.wireTrack();
    /** @type {number} */
    this.bars = 0;
    this.observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.drawBars()) : null;
    this.observer?.observe(this.track);
    this.drawBars();
    this.refresh();
  }

  /** The duration in seconds: the media's own once known, else the attachment's. */
  duration() {
    const d = this.audio ? this.audio.duration : NaN;
    if (Number.isFinite(d) && d > 0) return d;
    return this.o.durationMs / 1000;
  }

  mediaKnown() {
    const d = this.audio ? this.audio.duration : NaN;
    return Number.isFinite(d) && d > 0;
  }

  position() {
    if (this.preview !== null) return this.preview * this.duration();
    if (this.pendingSeek !== null) return this.pendingSeek;
    return this.audio ? this.audio.currentTime || 0 : 0;
  }

  ratio() {
    const d = this.duration();
    return d > 0 ? Math.min(1, this.position() / d) : 0;
  }

  drawBars() {
    if (!this.peaks) return;
    const width = this.track.clientWidth;
    const n = barCount(width);
    if (n === this.bars && this.track.childElementCount === n) return this.paint();
    this.bars = n;
    const values = barValues(this.peaks, n);
    this.track.replaceChildren(...values.map((v) => h('span', { class: 'voice-bar', style: `height:${barHeight(v).toFixed(1)}%` })));
    this.paint();
  }

  paint() {
    const r = this.ratio();
    if (this.peaks) {
      const lit = litBars(r, this.bars);
      [...this.track.children].forEach((b, i) => b.classList.toggle('lit', i < lit));
    } else {
      this.fill.style.width = `${(r * 100).toFixed(2)}%`;
    }
    const pos = this.position();
    const dur = this.duration();
    this.clock.textContent = clockLine(pos, dur);
    this.track.setAttribute('aria-valuemax', String(Math.round(dur * 10) / 10));
    this.track.setAttribute('aria-valuenow', String(Math.round(pos * 10) / 10));
    this.track.setAttribute('aria-valuetext', this.clock.textContent);
  }

  /** Button icon and label for the state. */
  refresh() {
    const broken = this.state === 'broken';
    const playing = this.state === 'playing';
    const label = broken ? t('dmVoiceFail') : playing ? t('dmVoicePause') : t('dmVoicePlay');
    this.button.replaceChildren(glyph(broken ? 'retry' : playing ? 'pause' : 'play'));
    this.button.setAttribute('aria-label', label);
    this.button.title = label;
    this.el.classList.toggle('broken', broken);
    this.el.classList.toggle('playing', playing);
    this.download.disabled = this.saving;
    this.paint();
  }

  ensureAudio() {
    if (this.audio) return this.audio;
    const a = document.createElement('audio');
    a.preload = 'auto';
    a.addEventListener('timeupdate', () => this.paint());
    a.addEventListener('loadedmetadata', () => {
      if (this.pendingSeek !== null) {
        a.currentTime = clampSeek(this.pendingSeek, this.duration());
        this.pendingSeek = null;
      }
      this.paint();
    });
    a.addEventListener('durationchange', () => this.paint());
    a.addEventListener('playing', () => {
      this.state = 'playing';
      this.refresh();
    });
    a.addEventListener('pause', () => {
      if (this.state === 'playing') this.state = 'paused';
      this.refresh();
    });
    a.addEventListener('ended', () => {
      a.currentTime = 0;
      this.state = 'paused';
      this.refresh();
    });
    a.addEventListener('error', () => this.onMediaError());
    this.audio = a;
    return a;
  }

  releaseSource() {
    if (this.audio) {
      this.audio.pause();
      this.audio.removeAttribute('src');
      try {
        this.audio.load();
      } catch {
        /* nothing loaded */
      }
    }
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = '';
    this.viaHttp = false;
  }

  /**
   * Fetches the bytes and gives them to the media element. `httpOnly` skips the scheme.
   * @param {boolean} httpOnly @returns {Promise<boolean>} whether a source is set
   */
  async load(httpOnly = false) {
    const gen = ++this.loadGen;
    this.state = 'loading';
    this.refresh();
    const blob = await voiceBytes(this.o.msgId, httpOnly);
    if (this.disposed || gen !== this.loadGen) return false;
    if (!blob) {
      this.fail();
      return false;
    }
    this.releaseSource();
    this.url = URL.createObjectURL(blob.bytes);
    this.viaHttp = blob.viaHttp;
    const a = this.ensureAudio();
    a.src = this.url;
    return true;
  }

  fail() {
    this.loadGen++;
    this.releaseSource();
    this.state = 'broken';
    this.refresh();
  }

  /** The media element could not play the bytes: once more through the service's path, then broken. */
  async onMediaError() {
    if (this.disposed || !this.url) return;
    if (this.viaHttp) {
      this.fail();
      return;
    }
    const wanted = this.state === 'loading' || this.state === 'playing';
    if ((await this.load(true)) && wanted) this.start();
  }

  start() {
    const a = this.ensureAudio();
    this.o.onStart(this);
    this.state = 'loading';
    this.refresh();
    const p = a.play();
    if (p && typeof p.catch === 'function') {
      p.catch(() => {
        // A play refused after an error is handled by the error event; a pause meanwhile is not a failure.
        if (this.state === 'loading') {
          this.state = 'paused';
          this.refresh();
        }
      });
    }
  }

  async toggle() {
    if (this.disposed) return;
    if (this.state === 'playing') {
      this.pause();
      return;
    }
    if (this.state === 'broken') {
      this.releaseSource();
      this.pendingSeek = null;
      this.state = 'idle';
    }
    if (this.state === 'loading') return;
    if (!this.url) {
      this.o.onStart(this);
      if (!(await this.load())) return;
    }
    this.start();
  }

  pause() {
    if (this.audio && !this.audio.paused) this.audio.pause();
    if (this.state === 'playing' || this.state === 'loading') this.state = 'paused';
    this.refresh();
  }

  /** @param {number} sec */
  seek(sec) {
    const target = clampSeek(sec, this.duration());
    if (this.mediaKnown() && this.audio) {
      this.audio.currentTime = target;
    } else {
      this.pendingSeek = target;
      if (!this.url && this.state !== 'loading' && this.state !== 'broken') {
        this.load().then((ok) => {
          if (ok && this.state === 'loading') {
            this.state = 'paused';
            this.refresh();
          }
        });
      }
    }
    this.paint();
  }

  wireTrack() {
    const ratioAt = (/** @type {PointerEvent} */ e) => {
      const r = this.track.getBoundingClientRect();
      return r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
    };
    this.track.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      try {
        this.track.setPointerCapture(e.pointerId);
      } catch {
        /* not capturable (synthetic events) */
      }
      this.track.focus();
      this.preview = ratioAt(e);
      this.paint();
    });
    this.track.addEventListener('pointermove', (e) => {
      if (this.preview === null) return;
      this.preview = ratioAt(e);
      this.paint();
    });
    const finish = (/** @type {PointerEvent} */ e, apply) => {
      if (this.preview === null) return;
      const r = apply ? ratioAt(e) : null;
      this.preview = null;
      if (r !== null) this.seek(r * this.duration());
      else this.paint();
    };
    this.track.addEventListener('pointerup', (e) => finish(e, true));
    this.track.addEventListener('pointercancel', (e) => finish(e, false));
    this.track.addEventListener('keydown', (e) => {
      const what = trackKey(e.key, this.position(), this.duration());
      if (what === null) return;
      e.preventDefault();
      if (what === 'toggle') this.toggle();
      else this.seek(what);
    });
  }

  async save() {
    if (this.saving) return;
    this.saving = true;
    this.refresh();
    const r = await saveAttachment(this.o.msgId, this.fileName);
    this.saving = false;
    if (this.disposed) return;
    this.refresh();
    if (r.outcome === 'saved' && r.path) {
      // Where it went, and the way there.
      this.o.toast(t('dmSavedTo', { path: r.path }), { label: t('dmOpenFolder'), run: () => void openSavedFolder() });
    } else if (r.outcome === 'saved') {
      this.o.toast(t('dmVoiceSaved'));
    } else if (r.outcome === 'failed') {
      this.o.toast(t('dmVoiceSaveFail'));
    }
  }

  /** Stops and releases the player. */
  dispose() {
    this.disposed = true;
    this.loadGen++;
    this.observer?.disconnect();
    this.releaseSource();
    this.el.remove();
  }
}

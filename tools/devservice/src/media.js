// Media made at start-up: the voice note (a WAV tone), a small PNG picture
// for image messages and group pictures, and SVG avatars. Also the reader
// that checks the WAV chunks the meeting recorder uploads.

import zlib from 'node:zlib';

// 16-bit mono PCM WAV.
export function wavFile(samples, rate) {
  const pcm = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) pcm[i] = Math.trunc(Math.max(-1, Math.min(1, samples[i])) * 32767);
  const data = Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength); // little-endian on every supported host
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'ascii');
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVE', 8, 'ascii');
  h.write('fmt ', 12, 'ascii');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36, 'ascii');
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

// A short two-note chime with a soft envelope, like a recorded voice note
// would be for the player: audible, seekable, a few seconds long.
export function voiceNote({ seconds = 3.2, rate = 16000 } = {}) {
  const n = Math.round(seconds * rate);
  const samples = new Float32Array(n);
  for (let i = 0; i < n; i += 1) {
    const t = i / rate;
    const f = t < seconds / 2 ? 440 : 554.37;
    const syllable = 0.5 + 0.5 * Math.sin(2 * Math.PI * 2.5 * t - Math.PI / 2);
    const fade = Math.min(1, t / 0.05, (seconds - t) / 0.05);
    samples[i] = 0.45 * syllable * fade * Math.sin(2 * Math.PI * f * t);
  }
  return { bytes: wavFile(samples, rate), durationMs: Math.round(seconds * 1000), peaks: peaksOf(samples, 48) };
}

export function peaksOf(samples, count) {
  const peaks = [];
  const per = Math.max(1, Math.floor(samples.length / count));
  for (let b = 0; b < count; b += 1) {
    let m = 0;
    for (let i = b * per; i < Math.min(samples.length, (b + 1) * per); i += 1) m = Math.max(m, Math.abs(samples[i]));
    peaks.push(Math.round(m * 1000) / 1000);
  }
  const top = Math.max(...peaks) || 1;
  return peaks.map((p) => Math.round((p / top) * 1000) / 1000);
}

// Reads a PCM WAV file; answers its format and samples or throws.
export function readWav(buf) {
  if (buf.length < 44 || buf.toString('ascii', 0, 4) !== 'RIFF' || buf.toString('ascii', 8, 12) !== 'WAVE') {
    throw new Error('not_wav');
  }
  let off = 12;
  let fmt = null;
  let data = null;
  while (off + 8 <= buf.length) {
    const id = buf.toString('ascii', off, off + 4);
    const size = buf.readUInt32LE(off + 4);
    const body = buf.subarray(off + 8, Math.min(buf.length, off + 8 + size));
    if (id === 'fmt ') {
      fmt = {
        format: body.readUInt16LE(0),
        channels: body.readUInt16LE(2),
        rate: body.readUInt32LE(4),
        bits: body.readUInt16LE(14),
      };
    } else if (id === 'data') {
      data = body;
    }
    off += 8 + size + (size % 2);
  }
  if (!fmt || !data) throw new Error('not_wav');
  if (fmt.format !== 1 || fmt.bits !== 16) throw new Error('unsupported_wav');
  const count = Math.floor(data.length / 2 / fmt.channels);
  let sq = 0;
  for (let i = 0; i < count * fmt.channels; i += 1) {
    const v = data.readInt16LE(i * 2) / 32768;
    sq += v * v;
  }
  const rms = count ? Math.sqrt(sq / (count * fmt.channels)) : 0;
  return { ...fmt, samples: count, durationMs: Math.round((count / fmt.rate) * 1000), rms };
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// An RGB PNG drawn by a function (x, y) -> [r, g, b].
export function png(width, height, pixel) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    raw[y * (width * 3 + 1)] = 0;
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = pixel(x, y);
      const o = y * (width * 3 + 1) + 1 + x * 3;
      raw[o] = r; raw[o + 1] = g; raw[o + 2] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// A picture for an image message: a blue gradient with a white disc.
export function demoPicture() {
  return png(160, 120, (x, y) => {
    const d = Math.hypot(x - 80, y - 60);
    if (d < 28) return [255, 255, 255];
    return [9, Math.round(21 + (y / 120) * 80), 255 - Math.round((x / 160) * 60)];
  });
}

export function avatarSvg(label, color) {
  const letter = [...String(label || '?')][0].toUpperCase();
  const esc = letter.replace(/[&<>"']/g, '');
  return Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">`
    + `<rect width="64" height="64" rx="32" fill="${color}"/>`
    + `<text x="32" y="41" font-family="sans-serif" font-size="28" fill="#fff" text-anchor="middle">${esc}</text></svg>`,
    'utf8',
  );
}

/*
 * Turns captured audio blocks into a form fit for upload. append_mono converts device samples to
 * mono floats at the device rate; chunk_wav later resamples such a run, quantizes it to 16 bits
 * and wraps it in a WAV header, and base64 encodes bytes as text. The silence test works on the
 * float samples, before any of that. The functions share no state, and append_mono adds to a
 * buffer the caller owns.
 */
#include "recorder/audio.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessel::recorder {

std::size_t sample_bytes(SampleFormat format) {
  return format == SampleFormat::F32 ? sizeof(float) : sizeof(std::int16_t);
}

float to_float(float v) { return v; }
// The scale is uneven: -32768 maps to exactly -1, while 32767 stays just below 1.
float to_float(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }
// Unsigned samples are centred on 32768, which becomes 0.
float to_float(std::uint16_t v) { return (static_cast<float>(v) - 32768.0f) / 32768.0f; }

namespace {

template <class T>
void append_typed(const T* in, std::size_t n, unsigned channels, std::vector<float>& out) {
  if (channels <= 1) {
    const std::size_t base = out.size();
    out.resize(base + n);
    for (std::size_t i = 0; i < n; ++i) out[base + i] = to_float(in[i]);
    return;
  }
  const float div = static_cast<float>(channels);
  // Rounds the number of groups up so that a short last one has room: 5 samples in 2 channels make
  // 3 outputs.
  out.reserve(out.size() + (n + channels - 1) / channels);
  for (std::size_t i = 0; i < n; i += channels) {
    // A short last group is still divided by the full channel count, so a lone 0.5 in stereo gives
    // 0.25.
    const std::size_t end = std::min(n, i + channels);
    float sum = 0.0f;
    for (std::size_t j = i; j < end; ++j) sum += to_float(in[j]);
    out.push_back(sum / div);
  }
}

// Writes the low byte first whatever the host's byte order, as WAV requires. The caller must have
// sized the string already.
void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

void append_mono(const Block& block, std::vector<float>& out) {
  const unsigned channels = block.channels;
  if (block.data == nullptr || block.samples == 0) return;
  switch (block.format) {
    case SampleFormat::F32:
      append_typed(static_cast<const float*>(block.data), block.samples, channels, out);
      break;
    case SampleFormat::S16:
      append_typed(static_cast<const std::int16_t*>(block.data), block.samples, channels, out);
      break;
    case SampleFormat::U16:
      append_typed(static_cast<const std::uint16_t*>(block.data), block.samples, channels, out);
      break;
  }
}

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float v : samples) sum += v * v;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

bool is_silent(std::span<const float> samples) {
  // NaN compares false, so it never counts as silence.
  return rms(samples) < kSilenceRms;
}

std::size_t resampled_length(std::size_t n, std::uint32_t rate) {
  if (rate == 0 || n == 0) return 0;
  // `step` is the number of input samples per output sample: 3 at 48000 Hz, so 48000 samples give
  // 16000. resample repeats this expression, and the two must stay the same for length and
  // positions to agree.
  const float step = static_cast<float>(rate) / static_cast<float>(kUploadRate);
  return static_cast<std::size_t>(std::floor(static_cast<float>(n) / step));
}

std::vector<float> resample(std::span<const float> x, std::uint32_t rate) {
  const std::size_t n = x.size();
  const std::size_t m = resampled_length(n, rate);
  std::vector<float> out(m);
  if (m == 0) return out;
  const float step = static_cast<float>(rate) / static_cast<float>(kUploadRate);
  for (std::size_t i = 0; i < m; ++i) {
    const float p = step * static_cast<float>(i);
    // Rounding can never take a position past the last sample; keep the index inside anyway.
    const std::size_t k = std::min(static_cast<std::size_t>(p), n - 1);
    // At 44100 Hz the step is 2.75625, so output 1 lies between x[2] and x[3], weighted about
    // 0.244 and 0.756.
    const float f = p - static_cast<float>(k);
    out[i] = (1.0f - f) * x[k] + f * x[std::min(k + 1, n - 1)];
  }
  return out;
}

std::int16_t to_pcm16(float v) {
  // Clamping lets not-a-number through, and converting it to an integer is undefined, so it is
  // caught first.
  if (std::isnan(v)) return 0;
  // 0.5 scales to 16383.5 and becomes 16383; -1 becomes -32767, so -32768 is not produced.
  return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

std::string wav_file(std::span<const std::int16_t> pcm) {
  const std::uint32_t data_size = static_cast<std::uint32_t>(pcm.size() * 2);
  std::string s(44 + static_cast<std::size_t>(data_size), '\0');
  std::memcpy(&s[0], "RIFF", 4);
  // The RIFF size leaves out the 8 bytes before the "WAVE" tag, hence 36 rather than 44.
  put_u32(s, 4, 36 + data_size);
  std::memcpy(&s[8], "WAVE", 4);
  std::memcpy(&s[12], "fmt ", 4);
  // The format block: its length, PCM, one channel, sample rate, bytes per second, bytes per frame
  // and bits per sample. The last three must change together if the sample width does.
  put_u32(s, 16, 16);
  put_u16(s, 20, 1);
  put_u16(s, 22, 1);
  put_u32(s, 24, kUploadRate);
  put_u32(s, 28, kUploadRate * 2);
  put_u16(s, 32, 2);
  put_u16(s, 34, 16);
  std::memcpy(&s[36], "data", 4);
  put_u32(s, 40, data_size);
  std::size_t at = 44;
  for (std::int16_t v : pcm) {
    put_u16(s, at, static_cast<std::uint16_t>(v));
    at += 2;
  }
  return s;
}

std::string base64(std::string_view bytes) {
  // This length includes the NUL: for the 3 bytes "abc" it is 5, and the result is cut to 4
  // characters.
  const std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the encoder writes a terminating NUL
  return out;
}

std::string chunk_wav(std::span<const float> samples, std::uint32_t rate) {
  const std::vector<float> resampled = resample(samples, rate);
  // Sized beforehand because the transform writes in place. An empty chunk still yields a valid
  // 44-byte header.
  std::vector<std::int16_t> pcm(resampled.size());
  std::transform(resampled.begin(), resampled.end(), pcm.begin(), to_pcm16);
  return wav_file(pcm);
}

}  // namespace tessel::recorder

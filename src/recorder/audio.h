#pragma once

// The pure pieces of the recorder: sample conversion, channel averaging, the silence gate,
// resampling to 16 kHz and the upload's WAV and Base64 forms.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::recorder {

inline constexpr std::uint32_t kUploadRate = 16000;
// Chunks whose root mean square is below this are silence and are not uploaded.
inline constexpr float kSilenceRms = 0.004f;
// A chunk is this many seconds of samples at the device rate.
inline constexpr std::uint32_t kChunkSeconds = 30;

enum class SampleFormat { F32, S16, U16 };

// One block of interleaved samples as the audio system delivers it.
struct Block {
  SampleFormat format = SampleFormat::F32;
  unsigned channels = 1;
  const void* data = nullptr;
  std::size_t samples = 0;  // samples, not frames and not bytes
};

std::size_t sample_bytes(SampleFormat format);

float to_float(float v);
float to_float(std::int16_t v);   // v / 32768
float to_float(std::uint16_t v);  // (v - 32768) / 32768

// Converts `block` to float and appends it to `out` as mono: each group of `channels`
// samples becomes their sum divided by the channel count (a short last group too). With 0 or
// 1 channels the samples are appended as they are.
void append_mono(const Block& block, std::vector<float>& out);

// Square root of the mean of the squared samples, in 32-bit float; 0 for no samples.
float rms(std::span<const float> samples);
// Below the gate. A root mean square that is not a number is not silence.
bool is_silent(std::span<const float> samples);

// Output length of the resampler for n input samples at `rate`: floor(n / (rate / 16000)),
// in 32-bit float.
std::size_t resampled_length(std::size_t n, std::uint32_t rate);
// Linear interpolation to 16,000 Hz in 32-bit float.
std::vector<float> resample(std::span<const float> samples, std::uint32_t rate);
// Clamps to -1..1, scales by 32767 and truncates toward zero. Not-a-number becomes 0.
std::int16_t to_pcm16(float v);

// A complete mono 16 kHz 16-bit PCM WAV file holding `pcm`.
std::string wav_file(std::span<const std::int16_t> pcm);
// Standard Base64 with "=" padding.
std::string base64(std::string_view bytes);

// Resampling, quantizing and WAV packing of one chunk at `rate`.
std::string chunk_wav(std::span<const float> samples, std::uint32_t rate);

}  // namespace tessel::recorder

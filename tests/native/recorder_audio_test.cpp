// The recorder's pure pieces: sample conversion, channel averaging, the silence gate, the
// resampler, 16-bit quantizing, the WAV layout and Base64.
#include "recorder/audio.h"
#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace tessel::recorder {
namespace {

Block block_of(const std::vector<float>& v, unsigned channels) { return {SampleFormat::F32, channels, v.data(), v.size()}; }
Block block_of(const std::vector<std::int16_t>& v, unsigned channels) { return {SampleFormat::S16, channels, v.data(), v.size()}; }
Block block_of(const std::vector<std::uint16_t>& v, unsigned channels) { return {SampleFormat::U16, channels, v.data(), v.size()}; }

TEST(RecorderAudio, SampleConversion) {
  struct Case {
    float got;
    float want;
  };
  const Case cases[] = {
      {to_float(0.25f), 0.25f},
      {to_float(-1.5f), -1.5f},  // floats pass unchanged, even out of range
      {to_float(std::int16_t{-32768}), -1.0f},
      {to_float(std::int16_t{0}), 0.0f},
      {to_float(std::int16_t{16384}), 0.5f},
      {to_float(std::int16_t{32767}), 32767.0f / 32768.0f},
      {to_float(std::uint16_t{0}), -1.0f},
      {to_float(std::uint16_t{32768}), 0.0f},
      {to_float(std::uint16_t{49152}), 0.5f},
      {to_float(std::uint16_t{65535}), 32767.0f / 32768.0f},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(RecorderAudio, ChannelAveraging) {
  struct Case {
    const char* name;
    Block block;
    std::vector<float> want;
  };
  const std::vector<float> mono{0.1f, -0.2f, 0.3f};
  const std::vector<float> stereo{0.5f, 0.1f, -0.4f, 0.4f, 1.0f, 1.0f};
  const std::vector<float> short_group{0.3f, 0.3f, 0.3f, 0.6f};  // three channels, last group of one
  const std::vector<std::int16_t> stereo16{16384, 0, -32768, -32768, 100, -100};
  const std::vector<std::uint16_t> stereo_u16{65535, 0, 49152, 49152};
  const std::vector<float> odd_stereo{0.2f, 0.4f, 0.8f};  // stereo, last group of one
  const Case cases[] = {
      {"mono as is", block_of(mono, 1), mono},
      {"zero channels as is", block_of(mono, 0), mono},
      {"stereo average", block_of(stereo, 2), {0.3f, 0.0f, 1.0f}},
      {"short last group divided by the channel count", block_of(short_group, 3), {(0.3f + 0.3f + 0.3f) / 3.0f, 0.6f / 3.0f}},
      {"odd stereo", block_of(odd_stereo, 2), {0.3f, 0.4f}},
      {"16-bit signed stereo", block_of(stereo16, 2), {0.25f, -1.0f, 0.0f}},
      {"16-bit unsigned stereo", block_of(stereo_u16, 2), {(32767.0f / 32768.0f - 1.0f) / 2.0f, 0.5f}},
  };
  for (const auto& c : cases) {
    std::vector<float> out{9.0f};  // appends after what is there
    append_mono(c.block, out);
    ASSERT_EQ(out.size(), c.want.size() + 1) << c.name;
    EXPECT_EQ(out[0], 9.0f) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(out[i + 1], c.want[i]) << c.name << " #" << i;
  }
}

std::vector<float> sine(std::size_t n, float amplitude, double period = 48.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * static_cast<double>(i) / period));
  return v;
}

TEST(RecorderAudio, SilenceGate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float below = std::nextafter(kSilenceRms, 0.0f);
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool silent;
  };
  std::vector<float> one_nan = sine(48000, 0.0f);
  one_nan[100] = nan;
  const Case cases[] = {
      {"exactly at the gate is not silence", {kSilenceRms}, false},
      {"just below the gate", {below}, true},
      {"sign does not matter", {-kSilenceRms, kSilenceRms}, false},
      {"digital silence", std::vector<float>(48000, 0.0f), true},
      {"room noise", std::vector<float>(48000, 0.003f), true},
      // A sine's RMS is its amplitude over the square root of two.
      {"quiet speech under the gate", sine(1440000, 0.0055f), true},
      {"quiet speech over the gate", sine(1440000, 0.0060f), false},
      {"not a number is not silence", {nan}, false},
      {"one bad sample in silence", one_nan, false},
      {"infinity is loud", {std::numeric_limits<float>::infinity()}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_silent(c.samples), c.silent) << c.name << " rms=" << rms(c.samples);
  EXPECT_FLOAT_EQ(rms(std::vector<float>{0.3f, -0.4f}), std::sqrt(0.125f));
}

TEST(RecorderAudio, ResamplerLengths) {
  struct Case {
    std::uint32_t rate;
    std::size_t n;
    std::size_t m;
  };
  const Case cases[] = {
      {48000, 1440000, 480000},  // a 30-second chunk
      {44100, 1323000, 480000},  // step 2.75625 in 32-bit float
      {44100, 441000, 160000},
      {16000, 480000, 480000},
      {16000, 1, 1},
      {8000, 240000, 480000},
      {8000, 1, 2},
      {48000, 2, 0},
      {48000, 3, 1},
      {44100, 2, 0},
      {44100, 3, 1},
      {48000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resampled_length(c.n, c.rate), c.m) << c.rate << " Hz, " << c.n;
    EXPECT_EQ(resample(std::vector<float>(c.n, 0.25f), c.rate).size(), c.m) << c.rate << " Hz, " << c.n;
  }
  EXPECT_EQ(static_cast<float>(44100) / 16000.0f, 2.75625f);
}

TEST(RecorderAudio, ResamplerValues) {
  std::vector<float> ramp(4800);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  for (float& v : ramp) v /= 8192.0f;  // exact in float, 0 .. 0.59

  // 48,000 Hz: every third sample, no interpolation.
  const auto r48 = resample(ramp, 48000);
  ASSERT_EQ(r48.size(), 1600u);
  for (std::size_t i = 0; i < r48.size(); ++i) ASSERT_EQ(r48[i], ramp[3 * i]) << i;

  // 16,000 Hz: unchanged.
  EXPECT_EQ(resample(ramp, 16000), ramp);

  // 8,000 Hz: the samples, with their midpoints in between; the last one repeats.
  const auto r8 = resample(ramp, 8000);
  ASSERT_EQ(r8.size(), 9600u);
  for (std::size_t i = 0; i + 1 < ramp.size(); ++i) {
    ASSERT_EQ(r8[2 * i], ramp[i]) << i;
    ASSERT_FLOAT_EQ(r8[2 * i + 1], (ramp[i] + ramp[i + 1]) / 2) << i;
  }
  EXPECT_EQ(r8[9599], ramp[4799]);

  // 44,100 Hz: linear interpolation at multiples of 2.75625; a ramp stays a ramp.
  const auto r44 = resample(ramp, 44100);
  ASSERT_EQ(r44.size(), 1741u);  // floor(4800 / 2.75625)
  for (std::size_t i = 0; i < r44.size(); ++i) {
    ASSERT_NEAR(r44[i], 2.75625 * static_cast<double>(i) / 8192.0, 1e-6) << i;
  }
  const std::vector<float> steps{0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
  const auto s44 = resample(steps, 44100);
  ASSERT_EQ(s44.size(), 2u);
  EXPECT_EQ(s44[0], 0.0f);
  const float f = 2.75625f - 2.0f;  // between steps[2] = 0 and steps[3] = 1
  EXPECT_FLOAT_EQ(s44[1], f);
}

TEST(RecorderAudio, QuantizeTo16Bits) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {0.0f, 0},
      {1.0f, 32767},
      {-1.0f, -32767},
      {1.5f, 32767},    // clamped
      {-7.0f, -32767},  // clamped, never -32768
      {0.5f, 16383},    // 16383.5 truncated toward zero
      {-0.5f, -16383},
      {0.00003f, 0},    // 0.98 truncated
      {-0.00003f, 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

TEST(RecorderAudio, WavLayout) {
  const std::vector<std::int16_t> pcm{1, -2, 32767};
  const std::string want(
      "RIFF\x2a\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\x06\0\0\0"
      "\x01\0\xfe\xff\xff\x7f",
      50);
  EXPECT_EQ(wav_file(pcm), want);

  // A 30-second chunk at 48,000 Hz: 480,000 samples, 960,044 bytes.
  const std::string wav = chunk_wav(std::vector<float>(1440000, 0.5f), 48000);
  ASSERT_EQ(wav.size(), 960044u);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  EXPECT_EQ(u32(4), 960036u);
  EXPECT_EQ(u32(40), 960000u);
  EXPECT_EQ(wav.substr(44, 2), std::string("\xff\x3f", 2));  // 16383
  EXPECT_EQ(wav.substr(wav.size() - 2), std::string("\xff\x3f", 2));
}

TEST(RecorderAudio, Base64) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // the standard alphabet, not the URL one
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.out) << c.out;
}

TEST(RecorderAudio, UploadUrl) {
  struct Case {
    const char* meeting;
    const char* url;
  };
  const Case cases[] = {
      {"m-1", "https://svc.test/api/gw/meetings/m-1/transcript"},
      {"01HX9Z_abc.def~", "https://svc.test/api/gw/meetings/01HX9Z_abc.def~/transcript"},
      // An identifier stays one path segment: "/", "?" and "#" cannot change the path.
      {"../admin", "https://svc.test/api/gw/meetings/..%2Fadmin/transcript"},
      {"a/b?c=d#e", "https://svc.test/api/gw/meetings/a%2Fb%3Fc%3Dd%23e/transcript"},
      {"회의 1", "https://svc.test/api/gw/meetings/%ED%9A%8C%EC%9D%98%201/transcript"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_url("https://svc.test", c.meeting), c.url);
}

}  // namespace
}  // namespace tessel::recorder

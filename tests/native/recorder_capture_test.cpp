// The capture loop end to end: rec_start / rec_stop / rec_status through the command table,
// a synthetic input device that runs faster than real time, and a loopback upload server.
#include "recorder/recorder.h"
#include "recorder/texts.h"
#include "shell/commands.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/synthetic_audio.h"

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

namespace tessel {
namespace {

using recorder::InputFormat;
using recorder::OpenFailure;
using recorder::SampleFormat;
using test::AudioScript;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;
using test::SyntheticSource;
using namespace std::chrono_literals;

// An independent Base64 decoder, so the encoder is checked against something else.
std::string decode_base64(const std::string& in) {
  // Entries stay -1 for each byte outside the alphabet, so a lookup doubles as a validity check.
  // The lambda runs once, on the first call; later calls reuse the filled table.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const std::array<int, 256> value = [] {
    std::array<int, 256> t;
    t.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return t;
  }();
  std::string out;
  out.reserve(in.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    // Padding ends the data. Leftover bits, fewer than eight, are dropped with it and not checked
    // for being zero.
    if (c == '=') break;
    // The cast keeps the index within 0 to 255: where char is signed, a byte above 0x7F would
    // otherwise index before the table.
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) throw std::runtime_error("not Base64");
    // Each character adds six bits and a byte leaves as soon as eight are waiting. For "TWE=": T
    // (19) and W (22) give 1238 with 12 bits, so 1238 >> 4 = 77, 'M', and 4 bits wait. E (4) gives
    // 79236 with 10 bits, and (79236 >> 2) & 0xFF = 97, 'a'. Old bits shift out of the top of the
    // unsigned accumulator, which is harmless because at most the lowest 12 are ever used.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Goes from the highest byte down, so the result does not depend on the host's byte order: 80 3E
// 00 00 reads as 0x3E80 = 16000. The caller must make sure that four bytes exist at `at`.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// One upload as the service received it.
struct Upload {
  std::string target;
  std::string authorization;
  std::string content_type;
  json body;
  std::vector<std::int16_t> pcm;

  // Holds only for 16 kHz mono, the one format the header check in parse_upload accepts.
  double seconds() const { return static_cast<double>(pcm.size()) / 16000.0; }
  // Root mean square as a fraction of 16-bit full scale. A sine with amplitude 0.3 gives 0.3 / √2,
  // about 0.212, which is the value the tests expect. No samples give 0 and no division.
  double rms() const {
    double sum = 0;
    for (auto v : pcm) sum += static_cast<double>(v) * v;
    return pcm.empty() ? 0 : std::sqrt(sum / static_cast<double>(pcm.size())) / 32767.0;
  }
};

// Checks the WAV header of each upload as a side effect, so a test that only counts or measures
// uploads also verifies their format. A body that is not JSON, or one without "audio", throws
// instead of reporting a failed expectation.
Upload parse_upload(const HttpRequest& r) {
  Upload u{r.target, r.header("authorization"), r.header("content-type"), json::parse(r.body), {}};
  const std::string wav = decode_base64(u.body.at("audio").get<std::string>());
  EXPECT_GE(wav.size(), 44u);
  // EXPECT_GE records the failure but does not leave the function, and the ASSERT macros cannot be
  // used where a value is returned. This return keeps the reads below inside the string; the
  // caller gets an upload without samples.
  if (wav.size() < 44) return u;
  // The fixed part of the header; the sizes must agree with the data.
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // A RIFF size counts what follows the tag and the size field itself, hence the 8; the data size
  // further down leaves out all 44 header bytes.
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  // The length is passed explicitly because the literal holds zero bytes, at the first of which a
  // plain conversion to std::string would stop. 8 characters of text and 20 bytes of fields make
  // 28.
  EXPECT_EQ(wav.substr(8, 28), std::string("WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 28));
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), wav.size() - 44);
  u.pcm.resize((wav.size() - 44) / 2);
  // Copies the bytes unchanged, so the samples come out right on a little-endian host, as WAV
  // stores them.
  std::memcpy(u.pcm.data(), wav.data() + 44, u.pcm.size() * 2);
  return u;
}

// One shell with a synthetic input in place of the system's, a loopback upload service and
// the recorder's log captured.
struct Rig {
  using Reply = std::function<HttpReply(const HttpRequest&)>;

  explicit Rig(std::vector<AudioScript> scripts, Reply reply = ok_reply, std::string origin = {})
      : server(std::move(reply)), source(std::make_shared<SyntheticSource>(std::move(scripts))) {
    Config config;
    // With a foreign origin the rig's own server still runs, so a test can show that no request
    // reached it.
    config.service_origin = origin.empty() ? server.origin() : origin;
    host = std::make_unique<CommandHost>(config);
    // Has to happen before the first rec_start, since the commands work with the recorder state
    // found in the registry.
    host->registry().put(std::make_shared<recorder::RecState>(source));
  }
  // Ends the recorder while the server, the source and the log capture it uses still exist.
  ~Rig() { host.reset(); }

  static HttpReply ok_reply(const HttpRequest&) { return HttpReply::json(200, "{}"); }

  // Turns the callback interface into a blocking call. The command must answer exactly once:
  // without an answer the test hangs here, and a second one would make set_value throw.
  Answer call(std::string_view name, const json& args = json::object()) {
    std::promise<Answer> p;
    auto f = p.get_future();
    host->table().invoke(name, args, [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }

  Answer start(const std::string& jwt = "tok.en", const std::string& meeting = "m-1") {
    // The non-ASCII speaker name shows that UTF-8 text passes from the command arguments to the
    // upload body undamaged.
    return call("rec_start", {{"jwt", jwt}, {"meetingId", meeting}, {"participantId", "p-7"}, {"speaker", "김민지"}});
  }

  json status() {
    const Answer a = call("rec_status");
    EXPECT_TRUE(a.is_ok());
    // On failure a null value is returned, so that a comparison by the caller fails too instead of
    // a.value() being read from an error.
    return a.is_ok() ? a.value() : json();
  }

  // Waits until the device of stream `index` has played its script and holds.
  ::testing::AssertionResult wait_held(std::size_t index = 0) {
    if (!source->wait_held(index)) return ::testing::AssertionFailure() << "stream " << index << " never held";
    return ::testing::AssertionSuccess();
  }

  recorder::RecState& rec() { return *host->registry().find<recorder::RecState>(); }

  // Stops the recording whose stream was opened as number `index` and waits for its thread.
  ::testing::AssertionResult finish(std::size_t index = 0) {
    // The order matters. The device holds inside a turn, so the stop must be in place before the
    // release, or the loop could go on into another turn. Waiting before the release would run
    // into the time limit, as the held thread cannot end. Once this succeeds the thread is done,
    // which is why tests read the uploads without waiting further.
    if (!call("rec_stop").is_ok()) return ::testing::AssertionFailure() << "rec_stop failed";
    source->release(index);
    if (!rec().wait_idle(30s)) return ::testing::AssertionFailure() << "capture thread did not end";
    return ::testing::AssertionSuccess();
  }

  std::vector<Upload> uploads() const {
    std::vector<Upload> out;
    for (const auto& r : server.requests()) out.push_back(parse_upload(r));
    return out;
  }

  // Members are destroyed in reverse order, so `host` stays last, after everything its capture
  // threads may still touch, and `logs` first, to catch lines from the very beginning.
  test::RecorderLogCapture logs;
  HttpServer server;
  std::shared_ptr<SyntheticSource> source;
  std::unique_ptr<CommandHost> host;
};

AudioScript speech(double seconds, InputFormat format = {48000, 1, SampleFormat::F32}) {
  return AudioScript{format, test::tone(format.rate), seconds, std::nullopt, 0};
}

TEST(RecorderCapture, ChunksByDuration) {
  struct Case {
    double seconds;
    std::vector<double> chunks;  // uploaded durations, in order
  };
  const Case cases[] = {
      {10, {10}},         // flushed at stop
      {0.5, {}},          // one second or less is discarded
      {1.0, {}},
      {1.25, {1.25}},
      {65, {30, 30, 5}},  // 30-second chunks while running, the rest at stop
      {60, {30, 30}},     // nothing left for the stop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    Rig rig({speech(c.seconds)});
    // A started turn counts as a whole second: 1.25 s of audio shows 2, and 0.5 s shows 1.
    const auto held = static_cast<std::uint64_t>(std::ceil(c.seconds));
    ASSERT_TRUE(rig.start().is_ok());
    ASSERT_TRUE(rig.wait_held());
    EXPECT_EQ(rig.status(), json({{"running", true}, {"secs", held}}));
    ASSERT_TRUE(rig.finish());
    const auto got = rig.uploads();
    // Must be an ASSERT, since the loop below indexes `c.chunks` by the number of uploads
    // received.
    ASSERT_EQ(got.size(), c.chunks.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Upload& u = got[i];
      EXPECT_EQ(u.target, "/api/gw/meetings/m-1/transcript");
      EXPECT_EQ(u.authorization, "Bearer tok.en");
      EXPECT_EQ(u.content_type, "application/json");
      EXPECT_EQ(u.body.at("participantId"), "p-7");
      EXPECT_EQ(u.body.at("speaker"), "김민지");
      // Exactly participantId, speaker and audio: the token and the meeting id travel in the
      // header and the path, not in the body.
      EXPECT_EQ(u.body.size(), 3u);
      // The durations used are exact in binary, so the product is exact too: 1.25 * 16000 = 20000
      // samples.
      EXPECT_EQ(u.pcm.size(), static_cast<std::size_t>(c.chunks[i] * 16000)) << "chunk " << i;
      EXPECT_NEAR(u.rms(), 0.3 / std::sqrt(2.0), 0.005) << "chunk " << i;
    }
    const json s = rig.status();
    EXPECT_EQ(s.at("running"), false);
    // The held turn ends after the stop and counts once more; secs then keeps its value.
    EXPECT_EQ(s.at("secs"), held + 1);
    EXPECT_EQ(rig.logs.sink().count(recorder::texts::kRecordingEnded), 1u);
  }
}

TEST(RecorderCapture, DeviceFormatsAndChannels) {
  // Dividing by 0.3 brings the tone to amplitude 1, which `l` or `r` then scales. Averaging the
  // channels gives (0.3 + 0.1) / 2 = 0.2 in the first case and (0.3 - 0.3) / 2 = 0 in the second.
  const auto left_right = [](float l, float r) {
    return [l, r](std::size_t frame, unsigned ch) { return (ch == 0 ? l : r) * test::tone(48000)(frame, 0) / 0.3f; };
  };
  struct Case {
    const char* name;
    AudioScript script;
    std::size_t samples;  // uploaded at 16 kHz; 0: nothing uploaded
    double rms;
  };
  const Case cases[] = {
      {"48 kHz stereo float holds the average", {{48000, 2, SampleFormat::F32}, left_right(0.3f, 0.1f), 3}, 48000, 0.2 / std::sqrt(2.0)},
      {"stereo in opposite phase averages to silence", {{48000, 2, SampleFormat::S16}, left_right(0.3f, -0.3f), 3}, 0, 0},
      {"44.1 kHz 16-bit signed", {{44100, 1, SampleFormat::S16}, test::tone(44100), 10}, 160000, 0.3 / std::sqrt(2.0)},
      {"16 kHz 16-bit unsigned", {{16000, 1, SampleFormat::U16}, test::tone(16000), 2}, 32000, 0.3 / std::sqrt(2.0)},
      {"8 kHz six channels", {{8000, 6, SampleFormat::F32}, test::tone(8000), 3}, 48000, 0.3 / std::sqrt(2.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({c.script});
    ASSERT_TRUE(rig.start().is_ok());
    ASSERT_TRUE(rig.wait_held());
    ASSERT_TRUE(rig.finish());
    const auto got = rig.uploads();
    // Three seconds would be long enough to send, so an empty result here comes from the silence
    // and not from the minimum length.
    if (c.samples == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pcm.size(), c.samples);
    EXPECT_NEAR(got[0].rms(), c.rms, 0.005);
  }
}

TEST(RecorderCapture, SilentChunkIsSkippedAndTheNextSent) {
  // 30 s of room noise under the gate, then 35 s of speech: the first chunk is not uploaded,
  // the second is, and the last 5 s go at stop.
  const std::size_t split = 30 * 48000;
  // The noise has an RMS of 0.005 / √2, about 0.0035, against 0.212 for the speech. The switch
  // comes at frame 1,440,000, exactly on the 30-second chunk border, so no chunk mixes the two.
  Rig rig({{{48000, 1, SampleFormat::F32}, test::until(split, test::tone(48000, 50, 0.005f), test::tone(48000)), 65}});
  ASSERT_TRUE(rig.start().is_ok());
  ASSERT_TRUE(rig.wait_held());
  ASSERT_TRUE(rig.finish());
  const auto got = rig.uploads();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].seconds(), 30);
  // The level tells which chunk was dropped: the noise would also be 30 s long, but far quieter.
  EXPECT_NEAR(got[0].rms(), 0.3 / std::sqrt(2.0), 0.005);
  EXPECT_EQ(got[1].seconds(), 5);
}

TEST(RecorderCapture, UploadFailuresLoseTheChunkAndRecordingGoesOn) {
  struct Case {
    const char* name;
    Rig::Reply reply;
    bool unreachable;
    std::vector<std::string> warnings;
    std::size_t received;  // requests that reached the service
  };
  const int closed = test::closed_port();
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed);
  const std::string sending = "[rec] 조각 전송 오류: error sending request for url (" + dead + "/api/gw/meetings/m-1/transcript)";
  // The counter sits behind a shared_ptr because std::function copies its target: every copy of
  // the reply then counts the same requests. It is atomic in case the server answers from several
  // threads.
  auto first_fails = [](int status) {
    auto n = std::make_shared<std::atomic<int>>(0);
    return [n, status](const HttpRequest&) { return HttpReply::json((*n)++ == 0 ? status : 200, "{}"); };
  };
  const Case cases[] = {
      {"server error on the first chunk", first_fails(500), false, {"[rec] 조각 전송 실패: 500"}, 2},
      {"client error on the first chunk", first_fails(401), false, {"[rec] 조각 전송 실패: 401"}, 2},
      {"redirect status is not success", first_fails(304), false, {"[rec] 조각 전송 실패: 304"}, 2},
      {"every status from 200 to 299 is success", first_fails(299), false, {}, 2},
      {"service unreachable", Rig::ok_reply, true, {sending, sending}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first 30 s chunk fails; the recording goes on and the last 5 s are still sent.
    Rig rig({speech(35)}, c.reply, c.unreachable ? dead : std::string());
    ASSERT_TRUE(rig.start().is_ok());
    ASSERT_TRUE(rig.wait_held());
    EXPECT_EQ(rig.status(), json({{"running", true}, {"secs", 35}}));
    ASSERT_TRUE(rig.finish());
    // Two requests for two chunks also means that a failed chunk is not sent again.
    EXPECT_EQ(rig.server.requests().size(), c.received);
    if (c.received == 2) {
      EXPECT_EQ(rig.uploads().back().seconds(), 5);
    }
    std::vector<std::string> warnings;
    for (const auto& r : rig.logs.sink().records())
      if (r.level == spdlog::level::warn) warnings.push_back(r.text);
    // Compares the whole list, so an additional or missing warning fails as well. The unreachable
    // service gives two, one for the 30 s chunk and one for the last 5 s.
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(rig.logs.sink().count(recorder::texts::kRecordingEnded), 1u);
  }
}

TEST(RecorderCapture, StartWhileRecordingFailsAndLeavesTheRecordingAlone) {
  // The 3-second script is there for a second open that must not happen; `opens()` below confirms
  // that the refused start never reached the device.
  Rig rig({speech(10), speech(3)});
  ASSERT_TRUE(rig.start("first").is_ok());
  const Answer again = rig.start("second", "other");
  ASSERT_FALSE(again.is_ok());
  EXPECT_EQ(again.error(), "already_recording");
  ASSERT_TRUE(rig.wait_held());
  EXPECT_EQ(rig.status(), json({{"running", true}, {"secs", 10}}));
  EXPECT_EQ(rig.source->opens(), 1u);
  ASSERT_TRUE(rig.finish());
  const auto got = rig.uploads();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].authorization, "Bearer first");
  EXPECT_EQ(got[0].target, "/api/gw/meetings/m-1/transcript");
  EXPECT_EQ(got[0].seconds(), 10);
}

TEST(RecorderCapture, SimultaneousStartsStartOneCapture) {
  constexpr int kCallers = 8;
  // An empty script makes the device hold at once, so rounds are quick and upload nothing. The
  // single script has to serve all ten opens.
  Rig rig({speech(0)});
  for (int round = 0; round < 10; ++round) {
    // Lets the eight callers go at the same moment, to make their starts overlap as closely as
    // possible.
    std::barrier sync(kCallers);
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
        sync.arrive_and_wait();
        const Answer a = rig.start();
        // Any other error is counted in neither total, so `refused` then falls short of 7 and the
        // round fails.
        if (a.is_ok()) ++started;
        else if (a.error() == "already_recording") ++refused;
      });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(started, 1) << "round " << round;
    EXPECT_EQ(refused, kCallers - 1) << "round " << round;
    ASSERT_TRUE(rig.wait_held(static_cast<std::size_t>(round)));
    EXPECT_EQ(rig.source->opens(), static_cast<std::size_t>(round + 1));
    // Each round opens one more stream, so the round number is the stream index. Without a
    // finished recording, all callers of the next round would be refused.
    ASSERT_TRUE(rig.finish(static_cast<std::size_t>(round)));
  }
}

TEST(RecorderCapture, StopWhenIdleChangesNothing) {
  Rig rig({speech(2)});
  EXPECT_EQ(rig.call("rec_stop").value(), nullptr);
  EXPECT_EQ(rig.status(), json({{"running", false}, {"secs", 0}}));
  ASSERT_TRUE(rig.start().is_ok());
  ASSERT_TRUE(rig.wait_held());
  ASSERT_TRUE(rig.finish());
  const json after = rig.status();
  // Two seconds played plus the held turn, which ends after the stop and still counts, make 3.
  EXPECT_EQ(after, json({{"running", false}, {"secs", 3}}));
  EXPECT_EQ(rig.call("rec_stop").value(), nullptr);
  EXPECT_EQ(rig.status(), after);
  EXPECT_EQ(rig.source->opens(), 1u);
  EXPECT_EQ(rig.server.requests().size(), 1u);
}

TEST(RecorderCapture, StartAfterStopBeforeTheOldCaptureNoticed) {
  // The first recording's device holds inside a turn, so its thread has not yet seen the stop
  // when the second recording starts.
  Rig rig({speech(10), speech(3)});
  ASSERT_TRUE(rig.start("first").is_ok());
  ASSERT_TRUE(rig.wait_held(0));
  EXPECT_TRUE(rig.call("rec_stop").is_ok());
  ASSERT_TRUE(rig.start("second").is_ok());
  ASSERT_TRUE(rig.wait_held(1));
  // The count began anew with the second start: 3, not 10 + 3.
  EXPECT_EQ(rig.status(), json({{"running", true}, {"secs", 3}}));

  // The old capture finishes on its own: its own audio, its own token, no seconds counted.
  rig.source->release(0);
  // Both waits come before the status is read, so the old capture has had its chance to disturb
  // the new recording's count.
  ASSERT_TRUE(rig.logs.sink().wait_for(recorder::texts::kRecordingEnded));
  ASSERT_TRUE(rig.server.wait_for_requests(1));
  EXPECT_EQ(rig.status(), json({{"running", true}, {"secs", 3}}));

  ASSERT_TRUE(rig.finish(1));
  const auto got = rig.uploads();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].authorization, "Bearer first");
  EXPECT_EQ(got[0].seconds(), 10);
  EXPECT_EQ(got[1].authorization, "Bearer second");
  EXPECT_EQ(got[1].seconds(), 3);
  // 3 plus the second recording's own held turn.
  EXPECT_EQ(rig.status(), json({{"running", false}, {"secs", 4}}));
  EXPECT_EQ(rig.logs.sink().count(recorder::texts::kRecordingEnded), 2u);
}

TEST(RecorderCapture, SetUpFailuresClearRunning) {
  using Stage = OpenFailure::Stage;
  struct Case {
    OpenFailure failure;
    std::string line;
  };
  const Case cases[] = {
      {{Stage::NoDevice, ""}, "[rec] 입력 장치 없음"},
      {{Stage::Config, "device busy"}, "[rec] 입력 설정 실패: device busy"},
      {{Stage::UnsupportedFormat, ""}, "[rec] 지원하지 않는 샘플 포맷"},
      {{Stage::Create, "no memory"}, "[rec] 스트림 생성 실패: no memory"},
      {{Stage::Start, "denied"}, "[rec] 스트림 시작 실패: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    AudioScript failing = speech(1);
    failing.failure = c.failure;
    // The failed open uses up stream index 0, so the later recording is stream 1.
    Rig rig({failing, speech(2)});
    EXPECT_EQ(rig.start().value(), nullptr);  // answered before the thread tries the device
    ASSERT_TRUE(rig.rec().wait_idle(10s));
    EXPECT_EQ(rig.status().at("running"), false);
    const auto records = rig.logs.sink().records();
    // The error is the only line: a recording that never began does not log an end.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.line);
    EXPECT_EQ(records[0].level, spdlog::level::err);
    // A later start is allowed and records.
    ASSERT_TRUE(rig.start().is_ok());
    ASSERT_TRUE(rig.wait_held(1));
    ASSERT_TRUE(rig.finish(1));
    EXPECT_EQ(rig.server.requests().size(), 1u);
  }
}

TEST(RecorderCapture, StreamErrorsAreLoggedAndRecordingGoesOn) {
  // A device that reports an error while running: logged, and the recording is not stopped.
  struct ErrorSource final : recorder::AudioSource {
    std::shared_ptr<SyntheticSource> inner = std::make_shared<SyntheticSource>(std::vector<AudioScript>{speech(2)});
    std::variant<std::unique_ptr<recorder::AudioStream>, OpenFailure> open(recorder::StreamCallbacks cb) override {
      // Reported before `cb` is moved away and before any audio flows, so it is expected as the
      // very first log record.
      cb.on_error("device unplugged");
      return inner->open(std::move(cb));
    }
  };
  test::RecorderLogCapture logs;
  HttpServer server(Rig::ok_reply);
  Config config;
  config.service_origin = server.origin();
  CommandHost host(config);
  auto source = std::make_shared<ErrorSource>();
  host.registry().put(std::make_shared<recorder::RecState>(source));
  auto& rec = *host.registry().find<recorder::RecState>();
  // A result that tests false means the recording started; an error would test true.
  ASSERT_FALSE(rec.start({server.origin(), "t", "m", "p", "s"}));
  ASSERT_TRUE(source->inner->wait_held(0));
  EXPECT_TRUE(rec.status().running);
  // Same order as in Rig::finish: stop, release the held device, then wait.
  rec.stop();
  source->inner->release(0);
  ASSERT_TRUE(rec.wait_idle(10s));
  const auto records = logs.sink().records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].text, "[rec] 스트림 오류: device unplugged");
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_EQ(records.back().text, "[rec] 녹음 종료");
  EXPECT_EQ(records.back().level, spdlog::level::info);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RecorderCapture, ShutdownAbandonsAHangingUploadWithoutFlush) {
  // The service never answers the first chunk; ending the recorder must not wait for the
  // 60-second limit, and nothing more is sent.
  auto rig = std::make_unique<Rig>(std::vector<AudioScript>{speech(40)}, [](const HttpRequest&) { return HttpReply::never(); });
  ASSERT_TRUE(rig->start().is_ok());
  // The first request arrives once 30 s of audio are captured, which the device delivers faster
  // than real time.
  ASSERT_TRUE(rig->server.wait_for_requests(1, 30000));
  const auto t0 = std::chrono::steady_clock::now();
  // Only the host goes; the rig's server and log capture stay for the checks below.
  rig->host.reset();
  // Far below the upload's 60-second limit: the request was abandoned, not timed out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  // The 10 s captured after the first chunk would have been a second request had they been
  // flushed, as they are after rec_stop.
  EXPECT_EQ(rig->server.requests().size(), 1u);
  EXPECT_EQ(rig->logs.sink().count(recorder::texts::kRecordingEnded), 0u);
}

}  // namespace
}  // namespace tessel

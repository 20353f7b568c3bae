#pragma once

// A synthetic input device for the recorder: plays a scripted signal through the same
// interface as the real input, on a thread of its own, faster than real time.
//
// Lockstep pacing (tests): each turn of the capture loop makes the device deliver exactly one
// second of audio before the turn ends; once the script's audio has been delivered, turns
// hold until the test releases that stream, so a test can stop a recording at an exact
// point. Free-running pacing (benchmarks): the device delivers `speed` seconds of audio per
// second of wall time whatever the capture loop does, and a turn lasts 1/speed s.
#include "recorder/source.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessel::test {

struct AudioScript {
  recorder::InputFormat format{48000, 1, recorder::SampleFormat::F32};
  // The value of `channel` at frame `frame`, -1..1 (converted to the script's sample format).
  std::function<float(std::size_t frame, unsigned channel)> signal;
  double seconds = 0;  // audio the device delivers in all
  std::optional<recorder::OpenFailure> failure;  // open() fails with this instead
  double speed = 0;    // 0: lockstep; otherwise free-running at this many times real time
};

class SyntheticSource final : public recorder::AudioSource {
 public:
  // One script per open(), in order; the last one is used again for later opens.
  explicit SyntheticSource(std::vector<AudioScript> scripts);

  std::variant<std::unique_ptr<recorder::AudioStream>, recorder::OpenFailure> open(
      recorder::StreamCallbacks callbacks) override;

  // Lets the held turns of the stream opened as number `index` (0-based) go on, now and later.
  void release(std::size_t index);
  std::size_t opens() const;
  // Waits until the stream opened as number `index` holds after its script's audio.
  bool wait_held(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Streams open right now.
  std::size_t open_streams() const;

  struct Shared;

 private:
  std::vector<AudioScript> scripts_;
  std::shared_ptr<Shared> shared_;
};

// Signals.
std::function<float(std::size_t, unsigned)> tone(double rate, double hz = 440, float amplitude = 0.3f);
std::function<float(std::size_t, unsigned)> constant(float value);
// Tone for the first `split` frames, `after` from then on.
std::function<float(std::size_t, unsigned)> until(std::size_t split, std::function<float(std::size_t, unsigned)> before,
                                                  std::function<float(std::size_t, unsigned)> after);

}  // namespace tessel::test

#pragma once

// Where recorded audio comes from: the system's default input, behind a small interface so
// that tests and benchmarks can substitute a source of their own.
#include "recorder/audio.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace tessel::recorder {

// The configuration a stream delivers: the device's own rate and channel count, and the
// sample format of the blocks.
struct InputFormat {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// Called on the audio system's own thread.
struct StreamCallbacks {
  std::function<void(const Block&)> on_block;
  // An error the running stream reports (for example the device going away).
  std::function<void(const std::string&)> on_error;
};

// Why an input could not be opened; each stage has its own diagnostic line.
struct OpenFailure {
  enum class Stage {
    NoDevice,           // no default input device (or no sound server)
    Config,             // the device's configuration could not be read
    UnsupportedFormat,  // a sample format the recorder cannot take
    Create,             // the input stream could not be created
    Start,              // the input stream could not be started
  };
  Stage stage;
  std::string detail;
};

// Sleeps for up to the given time; false when the sleep was cut short because the process
// is shutting the recorder down.
using Sleeper = std::function<bool(std::chrono::milliseconds)>;

// One open input stream. Destroying it stops the callbacks: none runs after the destructor
// returns.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual InputFormat format() const = 0;
  // One turn of the capture loop: one second of the device's time. A real device sleeps one
  // second of wall time; a synthetic source may deliver its second faster.
  virtual bool wait_turn(const Sleeper& sleep) { return sleep(std::chrono::seconds(1)); }
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Opens the default input device in its own configuration and starts delivering blocks.
  virtual std::variant<std::unique_ptr<AudioStream>, OpenFailure> open(StreamCallbacks callbacks) = 0;
};

// The system's default input through the PulseAudio client library (PipeWire's Pulse server
// included). `server` is the server address to use, or empty for the usual lookup.
std::shared_ptr<AudioSource> pulse_source(std::string app_name, std::string server = {});

}  // namespace tessel::recorder

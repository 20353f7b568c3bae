#pragma once

// The meeting recorder: captures the default input, gates silence, and uploads 30-second
// chunks as 16 kHz WAV to the meeting's transcript endpoint.
#include "core/answer.h"
#include "core/context.h"
#include "recorder/source.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessel::recorder {

struct Status {
  bool running = false;
  std::uint64_t secs = 0;
};

// What one recording needs besides its audio.
struct Recording {
  std::string service_origin;
  std::string jwt;
  std::string meeting_id;
  std::string participant_id;
  std::string speaker;
};

// The recorder's managed state: whether a recording is wanted, the seconds counted since the
// last start, and the capture threads. Each start gets a new generation; a capture thread
// only counts seconds and keeps capturing while its generation is the current one, so a
// start that follows a stop before the old thread noticed it never lets two captures feed
// one counter. The old thread ends its recording (flush included) on its own.
class RecState {
 public:
  explicit RecState(std::shared_ptr<AudioSource> source);
  // Ends every capture without a last upload and waits for the threads; an upload in flight
  // is abandoned.
  ~RecState();
  RecState(const RecState&) = delete;
  RecState& operator=(const RecState&) = delete;

  // Claims `running` in one atomic step and starts a capture thread; "already_recording"
  // when a recording is running.
  std::optional<std::string> start(Recording recording);
  // Clears running; does not wait.
  void stop();
  Status status() const;

  // Waits until no capture thread is left (tests, orderly shutdown). False on timeout.
  bool wait_idle(std::chrono::milliseconds timeout) const;

 private:
  struct Capture;
  void capture_main(std::uint64_t generation, Recording recording);
  bool current(std::uint64_t generation) const;
  void count_second(std::uint64_t generation);
  void fail_start(std::uint64_t generation);
  bool sleep_for(std::chrono::milliseconds d) const;
  void reap_finished();

  std::shared_ptr<AudioSource> source_;
  std::atomic<bool> running_{false};
  std::atomic<bool> shutdown_{false};

  mutable std::mutex mu_;  // guards secs_, generation_ and the threads
  mutable std::condition_variable cv_;
  std::uint64_t secs_ = 0;
  std::uint64_t generation_ = 0;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
  std::size_t live_ = 0;
};

// Encodes one chunk at `rate` and uploads it; silent and empty chunks are skipped. Failures
// are logged and the chunk is lost. `cancel` abandons the request.
void send_chunk(const std::vector<float>& samples, std::uint32_t rate, const Recording& recording,
                const std::atomic<bool>* cancel = nullptr);

// The upload URL: the meeting identifier is one percent-encoded path segment.
std::string upload_url(const std::string& service_origin, const std::string& meeting_id);

// Command bodies.
Answer rec_start(const Context& ctx, std::string jwt, std::string meeting_id, std::string participant_id,
                 std::string speaker);
Answer rec_stop(const Context& ctx);
Answer rec_status(const Context& ctx);

}  // namespace tessel::recorder

/*
 * Records on a background thread per start and posts the audio as base64 WAV inside JSON. The
 * audio callback appends mono samples to a buffer; once per turn the capture thread counts a
 * second, cuts a full chunk off the front when there is one and uploads it itself, so a slow
 * upload delays the next turn but not the callback. A generation number ties each thread to the
 * start that made it. The command functions at the end look up the shared state and turn its
 * results into answers.
 */
#include "recorder/recorder.h"

#include "api/http.h"
#include "recorder/log.h"
#include "recorder/texts.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <utility>

namespace tessel::recorder {

namespace {

constexpr std::chrono::seconds kUploadLimit{60};

// The capture buffer: mono float samples at the device rate, filled by the audio callback
// and taken from the front by the capture thread. A deque, so that taking a chunk from the
// front frees its memory and a backlog (uploads that stall) never doubles or moves the rest.
struct CaptureBuffer {
  std::mutex mu;
  std::deque<float> samples;

  // The conversion runs before the lock is taken, so the capture thread waits only for the copy.
  // The scratch vector is per thread and keeps its capacity from one block to the next.
  void append(const Block& block) {
    thread_local std::vector<float> converted;
    converted.clear();
    append_mono(block, converted);
    std::lock_guard lock(mu);
    samples.insert(samples.end(), converted.begin(), converted.end());
  }

  // The first `n` samples when at least that many are held.
  std::vector<float> take_front(std::size_t n) {
    std::lock_guard lock(mu);
    // Too few samples stay where they are, and the partial chunk grows until a later turn or
    // take_all() collects it.
    if (samples.size() < n) return {};
    std::vector<float> chunk(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    return chunk;
  }

  std::vector<float> take_all() {
    std::lock_guard lock(mu);
    std::vector<float> rest(samples.begin(), samples.end());
    samples.clear();
    return rest;
  }
};

// Texts that end in a colon are completed with the detail. The missing-device detail goes to the
// debug log instead, and the unsupported-format detail is not logged.
void log_open_failure(const OpenFailure& f) {
  using Stage = OpenFailure::Stage;
  switch (f.stage) {
    case Stage::NoDevice:
      logger()->error(texts::kNoInputDevice);
      if (!f.detail.empty()) logger()->debug("[rec] {}", f.detail);
      break;
    case Stage::Config: logger()->error("{}{}", texts::kConfigFailed, f.detail); break;
    case Stage::UnsupportedFormat: logger()->error(texts::kUnsupportedFormat); break;
    case Stage::Create: logger()->error("{}{}", texts::kStreamCreateFailed, f.detail); break;
    case Stage::Start: logger()->error("{}{}", texts::kStreamStartFailed, f.detail); break;
  }
}

}  // namespace

// The origin is joined as it stands, so it must not end in a slash. Encoding the identifier keeps
// a slash inside it from adding a path segment.
std::string upload_url(const std::string& service_origin, const std::string& meeting_id) {
  return service_origin + "/api/gw/meetings/" + http::encode_component(meeting_id) + "/transcript";
}

void send_chunk(const std::vector<float>& samples, std::uint32_t rate, const Recording& recording,
                const std::atomic<bool>* cancel) {
  if (samples.empty()) return;
  if (is_silent(samples)) {
    logger()->debug("[rec] silent chunk of {} samples not uploaded", samples.size());
    return;
  }
  const json body = {{"audio", base64(chunk_wav(samples, rate))},
                     {"participantId", recording.participant_id},
                     {"speaker", recording.speaker}};
  http::Request req;
  req.method = "POST";
  req.url = upload_url(recording.service_origin, recording.meeting_id);
  req.headers = {{"Content-Type", "application/json"}};
  req.bearer = recording.jwt;
  // With the replace handler, invalid UTF-8 in a name becomes U+FFFD. The strict default would
  // throw, and capture_main() would end the whole recording over it.
  req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  req.timeout = kUploadLimit;
  // capture_main() passes shutdown_ here, not running_: a stop lets the upload finish, while
  // destruction abandons it.
  req.cancel = cancel;
  const http::Result result = http::send(req);
  if (const auto* err = std::get_if<http::Error>(&result)) {
    logger()->warn("{}{}", texts::kUploadError, err->text());
    return;
  }
  const long status = std::get<http::Response>(result).status;
  if (status < 200 || status > 299) logger()->warn("{}{}", texts::kUploadFailed, status);
}

RecState::RecState(std::shared_ptr<AudioSource> source) : source_(std::move(source)) {}

RecState::~RecState() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mu_);
    shutdown_ = true;
    running_ = false;
    // The threads are joined from a local list without the lock, because each one takes mu_ as it
    // ends; joining under mu_ would deadlock.
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
}

std::optional<std::string> RecState::start(Recording recording) {
  std::lock_guard lock(mu_);
  reap_finished();
  bool expected = false;
  // The exchange refuses a second start without touching the generation or the counter of the
  // recording in progress.
  if (!running_.compare_exchange_strong(expected, true)) return std::string(texts::kAlreadyRecording);
  const std::uint64_t generation = ++generation_;
  secs_ = 0;
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t([this, generation, recording = std::move(recording), done]() mutable {
      capture_main(generation, std::move(recording));
      std::lock_guard end(mu_);
      // This runs after capture_main() has returned, so wait_idle() also covers the final upload.
      --live_;
      *done = true;
      cv_.notify_all();
    });
    // mu_ is still held, so even a thread that ends at once cannot lower live_ before it is raised
    // here.
    ++live_;
    workers_.push_back({std::move(t), std::move(done)});
  } catch (...) {
    // If no thread could be created, running_ must be released, or later starts would be refused
    // as already recording.
    running_ = false;
    throw;
  }
  return std::nullopt;
}

// The counter and generation stay, so status() keeps the last count until the next start. A
// sleeping capture thread is not woken; it sees the change after its turn.
void RecState::stop() { running_ = false; }

Status RecState::status() const {
  std::lock_guard lock(mu_);
  return Status{running_.load(), secs_};
}

bool RecState::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts live_ rather than workers_, since finished workers stay listed until the next start
  // reaps them.
  return cv_.wait_for(lock, timeout, [this] { return live_ == 0; });
}

// Both tests matter. Say generation 1 is stopped and a new start makes it 2 while the first thread
// sleeps: running_ is true again, but current(1) is false, so the old thread leaves its loop.
bool RecState::current(std::uint64_t generation) const {
  std::lock_guard lock(mu_);
  return running_.load() && generation_ == generation;
}

void RecState::count_second(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  // running_ is not checked, so the turn during which a stop arrives still counts, unless a newer
  // start has reset the counter.
  if (generation_ == generation) ++secs_;
}

void RecState::fail_start(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  // A newer recording may have claimed running_ meanwhile; an older thread's failure must not stop
  // it.
  if (generation_ == generation) running_ = false;
}

bool RecState::sleep_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's value, so a full sleep gives true and a shutdown gives false.
  // Wakeups from other threads that end do not cut the sleep short.
  return !cv_.wait_for(lock, d, [this] { return shutdown_.load(); });
}

void RecState::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The caller holds mu_. The flag is set under the same mutex, so a thread seen as done has
    // already released it and the join cannot deadlock.
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void RecState::capture_main(std::uint64_t generation, Recording recording) {
  try {
    // Declared before the stream, so that on every exit, exceptions included, the stream is
    // destroyed first and no callback reaches a dead buffer.
    CaptureBuffer buffer;
    StreamCallbacks callbacks;
    // Blocks that arrive once this recording stopped being current (the user pressed stop, or a
    // newer recording started) are dropped: the loop notices a stop only at its next turn, and
    // nothing captured after the stop may be uploaded.
    callbacks.on_block = [this, generation, &buffer](const Block& block) {
      if (current(generation)) buffer.append(block);
    };
    callbacks.on_error = [](const std::string& error) { logger()->error("{}{}", texts::kStreamError, error); };

    auto opened = source_->open(std::move(callbacks));
    if (const auto* failure = std::get_if<OpenFailure>(&opened)) {
      log_open_failure(*failure);
      fail_start(generation);
      return;
    }
    std::unique_ptr<AudioStream> stream = std::move(std::get<std::unique_ptr<AudioStream>>(opened));
    const std::uint32_t rate = stream->format().rate;
    // A zero rate would make the chunk size zero, and take_front() would return nothing on every
    // turn.
    if (rate == 0) {
      stream.reset();
      log_open_failure({OpenFailure::Stage::Config, "sample rate 0"});
      fail_start(generation);
      return;
    }
    // At 48000 Hz, a 30-second chunk is 1440000 samples.
    const std::size_t chunk_samples = static_cast<std::size_t>(kChunkSeconds) * rate;
    const Sleeper sleeper = [this](std::chrono::milliseconds d) { return sleep_for(d); };

    while (current(generation)) {
      if (!stream->wait_turn(sleeper)) break;
      count_second(generation);
      // At most one chunk leaves per turn, so a backlog drains over several turns.
      const std::vector<float> chunk = buffer.take_front(chunk_samples);
      // The upload runs on this thread with no lock held.
      if (!chunk.empty()) send_chunk(chunk, rate, recording, &shutdown_);
    }

    stream.reset();  // no callback runs after this
    if (shutdown_) return;
    const std::vector<float> rest = buffer.take_all();
    // A remainder of one second or less is dropped: at 48000 Hz, 48000 samples are discarded and
    // 48001 are sent. A backlog left at the stop goes out as one request, however long.
    if (rest.size() > rate) send_chunk(rest, rate, recording, &shutdown_);
    logger()->info(texts::kRecordingEnded);
  } catch (const std::exception& e) {
    logger()->error("[rec] capture ended by an internal error: {}", e.what());
    // Otherwise the state would report a recording with no thread behind it and refuse new starts
    // until a stop.
    fail_start(generation);
  }
}

Answer rec_start(const Context& ctx, std::string jwt, std::string meeting_id, std::string participant_id,
                 std::string speaker) {
  RecState* state = ctx.registry.find<RecState>();
  if (state == nullptr) return Answer::fail("recorder unavailable");
  Recording recording{ctx.config.service_origin, std::move(jwt), std::move(meeting_id),
                      std::move(participant_id), std::move(speaker)};
  if (auto error = state->start(std::move(recording))) return Answer::fail(*error);
  return Answer::ok(nullptr);
}

// Succeeds even when there is no recorder or nothing is being recorded, so it can be repeated.
Answer rec_stop(const Context& ctx) {
  if (RecState* state = ctx.registry.find<RecState>()) state->stop();
  return Answer::ok(nullptr);
}

Answer rec_status(const Context& ctx) {
  Status s;
  // Without a recorder the defaults stand: not running, 0 seconds.
  if (const RecState* state = ctx.registry.find<RecState>()) s = state->status();
  return Answer::ok(json{{"running", s.running}, {"secs", s.secs}});
}

}  // namespace tessel::recorder

// The default input through the PulseAudio client library, driven by a threaded main loop.
#include "recorder/source.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tessel::recorder {

namespace {

// Recorded audio arrives in fragments of about this length.
constexpr pa_usec_t kFragment = 40 * PA_USEC_PER_MSEC;

std::string pa_error(pa_context* ctx) { return pa_strerror(ctx != nullptr ? pa_context_errno(ctx) : PA_ERR_UNKNOWN); }

// What the source query's callback copies out for `open`. The library's own structure is valid
// only during the callback.
struct SourceInfo {
  bool done = false;
  bool found = false;
  pa_sample_spec spec{};
  pa_channel_map map{};
  bool monitor = false;
};

// One recording connection. `open` runs on the caller's thread and the static callbacks on the
// main loop's thread, which holds the loop lock while it runs them; the members are shared under
// that lock. `open` sleeps in pa_threaded_mainloop_wait, which releases the lock, and the
// callbacks signal to wake it. The stream's callbacks hold a raw pointer to this object, so it
// must not move.
class PulseStream final : public AudioStream {
 public:
  PulseStream(std::string app_name, StreamCallbacks callbacks) : callbacks_(std::move(callbacks)) {
    loop_ = pa_threaded_mainloop_new();
    // A failure here leaves a null pointer, which `open` reports; the destructor copes with either
    // being null.
    if (loop_ != nullptr) ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), app_name.c_str());
  }

  ~PulseStream() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr) {
      // The callbacks are detached under the lock before disconnecting, so closing the stream is
      // not reported as a failure and nothing calls into an object being destroyed.
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (ctx_ != nullptr) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_threaded_mainloop_unlock(loop_);
    // Stopping waits for the loop's thread to finish, and that thread may need the lock, so it is
    // released first. For the same reason the object must not be destroyed from on_block or
    // on_error, which run on that thread.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  InputFormat format() const override { return format_; }

  // Runs the set-up steps; on success the stream delivers blocks from now on.
  std::optional<OpenFailure> open(const std::string& server) {
    using Stage = OpenFailure::Stage;
    if (loop_ == nullptr || ctx_ == nullptr) return OpenFailure{Stage::NoDevice, "no PulseAudio main loop"};
    // Registered before the loop starts, so no state change is missed; until then no other thread
    // is running and no lock is needed.
    pa_context_set_state_callback(ctx_, &PulseStream::on_context_state, this);
    // A null server lets the library choose its default, and the flag keeps it from starting a
    // sound server by itself.
    if (pa_context_connect(ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return OpenFailure{Stage::NoDevice, "sound server: " + pa_error(ctx_)};
    if (pa_threaded_mainloop_start(loop_) < 0) return OpenFailure{Stage::NoDevice, "main loop did not start"};

    // Held for the rest of the set-up and released on every return, before the caller can destroy
    // the stream.
    Locked lock(loop_);
    for (;;) {
      // A wake-up does not say what happened, so the state is read again each time round.
      const pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return OpenFailure{Stage::NoDevice, "sound server: " + pa_error(ctx_)};
      pa_threaded_mainloop_wait(loop_);
    }

    // 1. The default input device.
    std::string source_name;
    bool server_done = false;
    // The query structures live on this stack frame. That works because `wait` does not return
    // until the operation has ended, after which its callback no longer runs.
    struct ServerQuery {
      PulseStream* self;
      std::string* name;
      bool* done;
    } sq{this, &source_name, &server_done};
    if (!wait(pa_context_get_server_info(
            ctx_,
            [](pa_context*, const pa_server_info* info, void* user) {
              auto* q = static_cast<ServerQuery*>(user);
              if (info != nullptr && info->default_source_name != nullptr) *q->name = info->default_source_name;
              *q->done = true;
              pa_threaded_mainloop_signal(q->self->loop_, 0);
            },
            &sq)))
      return OpenFailure{Stage::NoDevice, "server information: " + pa_error(ctx_)};
    if (source_name.empty()) return OpenFailure{Stage::NoDevice, "no default source"};

    // 2. Its configuration.
    SourceInfo info;
    struct InfoQuery {
      PulseStream* self;
      SourceInfo* info;
    } iq{this, &info};
    pa_operation* op = pa_context_get_source_info_by_name(
        ctx_, source_name.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* user) {
          auto* q = static_cast<InfoQuery*>(user);
          // The callback runs once for an entry and again with a non-zero `eol` to end the list,
          // so only the first entry is copied.
          if (eol == 0 && i != nullptr && !q->info->found) {
            q->info->found = true;
            q->info->spec = i->sample_spec;
            q->info->map = i->channel_map;
            q->info->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
          }
          if (eol != 0) q->info->done = true;
          pa_threaded_mainloop_signal(q->self->loop_, 0);
        },
        &iq);
    if (!wait(op) || !info.found) {
      // A missing entity, or an answer without an entry, means there is no device; other errors
      // count as a configuration failure.
      if (pa_context_errno(ctx_) == PA_ERR_NOENTITY || pa_context_errno(ctx_) == PA_OK)
        return OpenFailure{Stage::NoDevice, "default source " + source_name + " not found"};
      return OpenFailure{Stage::Config, pa_error(ctx_)};
    }
    // The monitor of an output is what the computer plays, not a microphone.
    if (info.monitor) return OpenFailure{Stage::NoDevice, "default source " + source_name + " is an output monitor"};
    if (!pa_sample_spec_valid(&info.spec) || info.spec.rate == 0 || info.spec.channels == 0)
      return OpenFailure{Stage::Config, "invalid sample specification"};

    // 3. The device's own format when the recorder takes it; otherwise the server converts
    // to 32-bit float (24- and 32-bit integer microphones are common).
    pa_sample_spec spec = info.spec;
    SampleFormat format = SampleFormat::F32;
    // Only native-endian 16-bit is taken as it is. A 24-bit stereo microphone at 48000 Hz is
    // recorded as stereo float at 48000 Hz: the rate and channels stay the device's.
    if (spec.format == PA_SAMPLE_S16NE) {
      format = SampleFormat::S16;
    } else {
      spec.format = PA_SAMPLE_FLOAT32NE;
    }
    // Set before the read callback is attached, because `deliver` depends on both the format and
    // the sample size.
    format_ = InputFormat{spec.rate, spec.channels, format};
    bytes_per_sample_ = sample_bytes(format);

    // 4. The input stream.
    const pa_channel_map* map = pa_channel_map_valid(&info.map) && info.map.channels == spec.channels ? &info.map : nullptr;
    // A null map, used when the device's does not fit the channel count, leaves the layout to the
    // library's default.
    stream_ = pa_stream_new(ctx_, "meeting recording", &spec, map);
    if (stream_ == nullptr) return OpenFailure{Stage::Create, pa_error(ctx_)};
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);

    // 5. Start it.
    pa_buffer_attr attr;
    // All bits set is the library's "choose for me" value in every field; only the fragment size
    // is then given. For 48000 Hz stereo float, 40 ms is 48000 * 0.04 * 2 * 4 = 15360 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
    if (pa_stream_connect_record(stream_, source_name.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      return OpenFailure{Stage::Start, pa_error(ctx_)};
    for (;;) {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return OpenFailure{Stage::Start, pa_error(ctx_)};
      // The lock is free during this wait, so on_block may already be called before `open`
      // returns.
      pa_threaded_mainloop_wait(loop_);
    }
    // From here on failures go to on_error; earlier ones are returned by `open` instead, so a
    // failed set-up is not reported twice.
    started_ = true;
    return std::nullopt;
  }

 private:
  struct Locked {
    explicit Locked(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  // Waits, with the loop locked, for an operation to end; false when it could not run.
  bool wait(pa_operation* op) {
    // The library returns null when it could not issue the request. An operation cancelled because
    // the connection dropped also ends the loop below, and gives false.
    if (op == nullptr) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    const bool ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ok;
  }

  // A running stream reports its end once, whether the stream or the whole connection failed.
  void report_failure() {
    // A lost connection can fail both the context and the stream, and `failed_` lets only the
    // first through. on_error runs on the loop's thread with the lock held.
    if (!started_ || failed_) return;
    failed_ = true;
    if (callbacks_.on_error) callbacks_.on_error(pa_error(ctx_));
  }

  static void on_context_state(pa_context* c, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->report_failure();
    // Signalled on every change, good or bad, since `open` may be waiting for either.
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_stream_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED) self->report_failure();
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_read(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    // Several fragments may be queued by the time this runs, so it reads until none are left.
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) return;
      // Zero bytes means the buffer is empty, and nothing was taken that could be dropped.
      if (bytes == 0) return;
      if (data != nullptr) self->deliver(data, bytes);  // a null pointer is a hole: nothing to take
      // Holes must be dropped too; otherwise the next peek would return the same fragment again.
      pa_stream_drop(s);
    }
  }

  void deliver(const void* data, size_t bytes) {
    // Counts samples across all channels, not frames: 15360 bytes of float are 3840 samples. Bytes
    // short of a whole sample are left out.
    const std::size_t samples = bytes / bytes_per_sample_;
    if (samples == 0 || !callbacks_.on_block) return;
    // Keep the samples aligned for their type.
    if (reinterpret_cast<std::uintptr_t>(data) % bytes_per_sample_ != 0) {
      // Rounds up to whole floats: three 16-bit samples are 6 bytes and need 2 floats. Float
      // storage is aligned well enough for both formats.
      aligned_.resize((samples * bytes_per_sample_ + sizeof(float) - 1) / sizeof(float));
      std::memcpy(aligned_.data(), data, samples * bytes_per_sample_);
      data = aligned_.data();
    }
    // The samples are valid only during this call, as they lie in the library's buffer or in
    // `aligned_`, which the next block may overwrite. A receiver must copy what it keeps.
    callbacks_.on_block(Block{format_.format, format_.channels, data, samples});
  }

  StreamCallbacks callbacks_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  InputFormat format_;
  std::size_t bytes_per_sample_ = sizeof(float);
  bool started_ = false;
  bool failed_ = false;
  std::vector<float> aligned_;
};

// Keeps only the connection settings; each `open` makes a separate stream with its own loop and
// connection.
class PulseSource final : public AudioSource {
 public:
  PulseSource(std::string app_name, std::string server) : app_name_(std::move(app_name)), server_(std::move(server)) {}

  std::variant<std::unique_ptr<AudioStream>, OpenFailure> open(StreamCallbacks callbacks) override {
    auto stream = std::make_unique<PulseStream>(app_name_, std::move(callbacks));
    // On failure the half-built stream is destroyed on return, and its destructor undoes whichever
    // steps were completed.
    if (auto failure = stream->open(server_)) return std::move(*failure);
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  std::string app_name_;
  std::string server_;
};

}  // namespace

std::shared_ptr<AudioSource> pulse_source(std::string app_name, std::string server) {
  return std::make_shared<PulseSource>(std::move(app_name), std::move(server));
}

}  // namespace tessel::recorder

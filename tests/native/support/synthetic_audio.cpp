/*
 * Feeds scripted signals to the recorder as if they came from an input device.
 * SyntheticSource::open picks a script and makes a stream, whose producer thread renders blocks
 * and passes them to on_block. In lockstep mode wait_turn raises budget_, the producer delivers up
 * to it, and delivered_ reports back, with mu_ and cv_ carrying this exchange. State that tests
 * look at from outside, such as open counts, holds and releases, lives in Shared, which the source
 * and its streams own jointly.
 */
#include "support/synthetic_audio.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

namespace tessel::test {

// Both vectors are indexed by open number. Streams hold this through a shared_ptr, so a stream
// that outlives its source can still update the counts.
struct SyntheticSource::Shared {
  mutable std::mutex mu;
  std::vector<bool> released;
  std::vector<bool> held;
  std::size_t opens = 0;
  std::size_t open_now = 0;
  std::condition_variable cv;
};

namespace {

using recorder::Block;
using recorder::SampleFormat;

class SyntheticStream final : public recorder::AudioStream {
 public:
  SyntheticStream(AudioScript script, recorder::StreamCallbacks callbacks, std::shared_ptr<SyntheticSource::Shared> shared,
                  std::size_t index)
      : script_(std::move(script)), callbacks_(std::move(callbacks)), shared_(std::move(shared)), index_(index) {
    // Adding 0.5 rounds to the nearest frame, so a product falling just under a whole number does
    // not lose one: 0.1 s at 48000 Hz gives 4800.
    total_frames_ = static_cast<std::size_t>(script_.seconds * script_.format.rate + 0.5);
    // Started last, because produce() uses the members set up before it.
    producer_ = std::thread([this] { produce(); });
  }

  ~SyntheticStream() override {
    {
      std::lock_guard lock(mu_);
      // Set under mu_ so that the producer cannot miss the wake-up between testing closed_ and
      // going to sleep. The join then comes before open_now drops, so a stream no longer counted
      // makes no more callbacks.
      closed_ = true;
    }
    cv_.notify_all();
    producer_.join();
    std::lock_guard lock(shared_->mu);
    --shared_->open_now;
  }

  recorder::InputFormat format() const override { return script_.format; }

  bool wait_turn(const recorder::Sleeper& sleep) override {
    if (script_.speed > 0) {
      // A speed of 4 makes a turn last 250 ms.
      return sleep(std::chrono::milliseconds(static_cast<long>(1000.0 / script_.speed)));
    }
    std::unique_lock lock(mu_);
    if (delivered_ >= total_frames_) {
      // mu_ is dropped before shared_->mu is taken, so the two locks are not held together.
      lock.unlock();
      {
        std::lock_guard s(shared_->mu);
        shared_->held[index_] = true;
      }
      shared_->cv.notify_all();
      // Hold until released (or the recorder shuts down).
      for (;;) {
        {
          std::lock_guard s(shared_->mu);
          if (shared_->released[index_]) return true;
        }
        // release() does not signal cv, so the hold polls every 5 ms; a false result from sleep
        // ends the turn with false.
        if (!sleep(std::chrono::milliseconds(5))) return false;
      }
    }
    // One more second is granted, capped at the script's end. With 2.5 s at 48000 Hz the budget
    // goes 48000, 96000, 120000, and the fourth turn holds.
    budget_ = std::min(total_frames_, budget_ + script_.format.rate);
    cv_.notify_all();
    cv_.wait(lock, [this] { return delivered_ >= budget_; });
    return true;
  }

 private:
  void produce() {
    const std::size_t block_frames = std::max<std::size_t>(1, script_.format.rate / 100);  // 10 ms
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> f32;
    std::vector<std::int16_t> s16;
    std::vector<std::uint16_t> u16;
    for (;;) {
      std::size_t from = 0;
      std::size_t to = 0;
      {
        std::unique_lock lock(mu_);
        if (script_.speed > 0) {
          lock.unlock();
          const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          const std::size_t due = std::min(total_frames_, static_cast<std::size_t>(elapsed * script_.speed * script_.format.rate));
          lock.lock();
          if (closed_) return;
          if (delivered_ >= total_frames_) {
            cv_.wait(lock, [this] { return closed_; });
            return;
          }
          if (due <= delivered_) {
            cv_.wait_for(lock, std::chrono::milliseconds(1), [this] { return closed_; });
            continue;
          }
          from = delivered_;
          // A late producer catches up in blocks of at most 100 ms, 4800 frames at 48000 Hz, and
          // the rest follows in later rounds.
          to = std::min(due, from + block_frames * 10);
        } else {
          cv_.wait(lock, [this] { return closed_ || delivered_ < budget_; });
          if (closed_) return;
          from = delivered_;
          to = std::min(budget_, from + block_frames);
        }
      }
      const unsigned ch = std::max(1u, script_.format.channels);
      const std::size_t n = (to - from) * ch;
      Block block{script_.format.format, script_.format.channels, nullptr, n};
      switch (script_.format.format) {
        case SampleFormat::F32:
          f32.resize(n);
          // Samples are interleaved: in stereo, i = 5 is channel 1 of frame from + 2.
          for (std::size_t i = 0; i < n; ++i) f32[i] = script_.signal(from + i / ch, static_cast<unsigned>(i % ch));
          block.data = f32.data();
          break;
        case SampleFormat::S16:
          // The upper clamp of 32767/32768 keeps full scale at 32767, since 32768 does not fit in
          // 16 signed bits. An input of 0.5 becomes 16384.
          s16.resize(n);
          for (std::size_t i = 0; i < n; ++i)
            s16[i] = static_cast<std::int16_t>(std::lround(std::clamp(script_.signal(from + i / ch, static_cast<unsigned>(i % ch)), -1.0f, 32767.0f / 32768) * 32768));
          block.data = s16.data();
          break;
        case SampleFormat::U16:
          // Same scaling shifted by 32768, so silence is 32768, -1 is 0 and full scale is 65535.
          u16.resize(n);
          for (std::size_t i = 0; i < n; ++i)
            u16[i] = static_cast<std::uint16_t>(32768 + std::lround(std::clamp(script_.signal(from + i / ch, static_cast<unsigned>(i % ch)), -1.0f, 32767.0f / 32768) * 32768));
          block.data = u16.data();
          break;
      }
      // Runs without mu_ held. The block points into a buffer that the next round overwrites, so
      // its data is only good during the call.
      callbacks_.on_block(block);
      {
        std::lock_guard lock(mu_);
        // Advanced only after on_block returns, so a lockstep turn ends once the callback has
        // handled all the audio it granted.
        delivered_ = to;
      }
      cv_.notify_all();
    }
  }

  AudioScript script_;
  recorder::StreamCallbacks callbacks_;
  std::shared_ptr<SyntheticSource::Shared> shared_;
  std::size_t index_;
  std::size_t total_frames_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t budget_ = 0;
  std::size_t delivered_ = 0;
  bool closed_ = false;
  std::thread producer_;
};

}  // namespace

SyntheticSource::SyntheticSource(std::vector<AudioScript> scripts)
    : scripts_(std::move(scripts)), shared_(std::make_shared<Shared>()) {}

std::variant<std::unique_ptr<recorder::AudioStream>, recorder::OpenFailure> SyntheticSource::open(
    recorder::StreamCallbacks callbacks) {
  std::size_t index = 0;
  {
    std::lock_guard lock(shared_->mu);
    // A failing open uses up a number too, so later streams keep their place in the script list.
    index = shared_->opens++;
    if (shared_->released.size() <= index) shared_->released.resize(index + 1, false);
    shared_->held.resize(shared_->released.size(), false);
  }
  // With two scripts, the third open (index 2) reuses script 1. An empty list makes at() throw.
  const AudioScript& script = scripts_.at(std::min(index, scripts_.size() - 1));
  if (script.failure) return *script.failure;
  {
    std::lock_guard lock(shared_->mu);
    ++shared_->open_now;
  }
  return std::unique_ptr<recorder::AudioStream>(
      std::make_unique<SyntheticStream>(script, std::move(callbacks), shared_, index));
}

// May be called before the stream is opened: the vectors grow to fit, and open() keeps a flag that
// is already set.
void SyntheticSource::release(std::size_t index) {
  std::lock_guard lock(shared_->mu);
  if (shared_->released.size() <= index) shared_->released.resize(index + 1, false);
  shared_->held.resize(shared_->released.size(), false);
  shared_->released[index] = true;
}

bool SyntheticSource::wait_held(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, timeout, [&] { return index < shared_->held.size() && shared_->held[index]; });
}

std::size_t SyntheticSource::opens() const {
  std::lock_guard lock(shared_->mu);
  return shared_->opens;
}

std::size_t SyntheticSource::open_streams() const {
  std::lock_guard lock(shared_->mu);
  return shared_->open_now;
}

std::function<float(std::size_t, unsigned)> tone(double rate, double hz, float amplitude) {
  // The phase comes from the absolute frame number, so the tone runs on unbroken across blocks.
  return [rate, hz, amplitude](std::size_t frame, unsigned) {
    return amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(frame) / rate));
  };
}

std::function<float(std::size_t, unsigned)> constant(float value) {
  return [value](std::size_t, unsigned) { return value; };
}

std::function<float(std::size_t, unsigned)> until(std::size_t split, std::function<float(std::size_t, unsigned)> before,
                                                  std::function<float(std::size_t, unsigned)> after) {
  return [split, before = std::move(before), after = std::move(after)](std::size_t frame, unsigned ch) {
    return frame < split ? before(frame, ch) : after(frame, ch);
  };
}

}  // namespace tessel::test

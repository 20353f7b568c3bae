#pragma once

// Captures the recorder's diagnostic records (level and text) while it is alive.
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessel::test {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string text;
};

class LogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() const;
  // Waits until a record with exactly this text arrives; false on timeout.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::size_t count(const std::string& text) const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  mutable std::mutex records_mu_;
  mutable std::condition_variable cv_;
  std::vector<LogRecord> records_;
};

// Installs a LogSink as the recorder's output for the lifetime of this object.
class RecorderLogCapture {
 public:
  RecorderLogCapture();
  ~RecorderLogCapture();
  LogSink& sink() { return *sink_; }

 private:
  std::shared_ptr<LogSink> sink_;
};

}  // namespace tessel::test

/*
 * Keeps the recorder's log records in memory so that tests can read, count or wait for them;
 * writers and readers share records_ under records_mu_, and cv_ wakes waiting tests.
 */
#include "support/log_capture.h"

#include "recorder/log.h"

#include <algorithm>

namespace tessel::test {

void LogSink::sink_it_(const spdlog::details::log_msg& msg) {
  {
    std::lock_guard lock(records_mu_);
    // The payload is a view into the logger's buffer, so the text is copied to outlive this call.
    records_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  cv_.notify_all();
}

std::vector<LogRecord> LogSink::records() const {
  std::lock_guard lock(records_mu_);
  return records_;
}

bool LogSink::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(records_mu_);
  // The predicate scans the full history, so a record logged before the call ends the wait at
  // once.
  return cv_.wait_for(lock, timeout, [&] {
    return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& r) { return r.text == text; });
  });
}

std::size_t LogSink::count(const std::string& text) const {
  std::lock_guard lock(records_mu_);
  return static_cast<std::size_t>(
      std::count_if(records_.begin(), records_.end(), [&](const LogRecord& r) { return r.text == text; }));
}

RecorderLogCapture::RecorderLogCapture() : sink_(std::make_shared<LogSink>()) { recorder::set_log_output(sink_); }
RecorderLogCapture::~RecorderLogCapture() { recorder::set_log_output(nullptr); }

}  // namespace tessel::test

#pragma once

// Runs `tessel-cli session` as a child process and talks JSON lines with it: requests go to
// its stdin, answers are collected from its stdout by id, and its stderr is kept whole.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessel::test {

class CliSession {
 public:
  // `env` changes the child's environment: a value sets the variable, nothing unsets it.
  explicit CliSession(const std::vector<std::string>& options,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});
  ~CliSession();
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;

  // Sends the line with a fresh id and returns that id.
  int send(nlohmann::json line);
  // The answer line with this id (waits up to timeout_ms; a null JSON value when none came).
  nlohmann::json answer(int id, int timeout_ms = 20000);
  // send() then answer().
  nlohmann::json call(nlohmann::json line) { return answer(send(std::move(line))); }
  nlohmann::json command(const std::string& cmd, nlohmann::json args);

  // Closes stdin, waits for the process to end and returns everything it wrote to stderr.
  std::string finish();
  int exit_status() const { return status_; }

 private:
  void read_stdout();
  void read_stderr();

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int next_id_ = 1;
  int status_ = -1;
  bool finished_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, nlohmann::json> answers_;
  std::string stderr_;
  std::thread out_reader_, err_reader_;
};

}  // namespace tessel::test

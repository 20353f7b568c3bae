#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessel {

// Runs asynchronous command bodies. Bodies may block (an HTTP request without a time limit,
// a browser redirect, a save dialog), so the pool grows a thread whenever no idle one is
// free, up to `max_threads`, and idle threads retire after `idle_timeout`. A fixed-size pool
// would let a few requests that never answer starve every other command.
class Runtime {
 public:
  explicit Runtime(std::size_t max_threads = 512,
                   std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~Runtime();  // waits for queued and running tasks to end

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);

  // Blocks until no task is queued or running.
  void wait_idle();

  std::size_t thread_count() const;

 private:
  void worker_loop();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> retired_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace tessel

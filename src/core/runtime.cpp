/*
 * Runs queued tasks on a pool of threads that grows on demand and shrinks when idle. spawn queues
 * a task, then wakes a waiting worker or starts a new one; a worker that times out leaves its id
 * for a later spawn to join. One mutex guards the queue, the counters and both thread lists.
 */
#include "core/runtime.h"

#include <algorithm>

namespace tessel {

Runtime::Runtime(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<std::size_t>(1, max_threads)), idle_timeout_(idle_timeout) {}

Runtime::~Runtime() {
  {
    std::unique_lock lock(mu_);
    // Draining comes before stopping_, so tasks that running tasks spawn are still run.
    idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    stopping_ = true;
    work_cv_.notify_all();
  }
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void Runtime::spawn(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Reap threads that retired since the last spawn so the vector stays small.
  if (!retired_.empty()) {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (std::find(retired_.begin(), retired_.end(), it->get_id()) != retired_.end()) {
        // Joining under mu_ cannot deadlock: a worker records its id under the same lock and needs
        // it no more after releasing it.
        it->join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    retired_.clear();
  }
  // idle_ still counts workers that were notified but have not yet woken, hence the comparison
  // with the queue length: one idle worker and two queued tasks call for another thread.
  if (idle_ >= queue_.size() || live_ >= max_threads_) {
    work_cv_.notify_one();
    return;
  }
  ++live_;
  threads_.emplace_back([this] { worker_loop(); });
}

void Runtime::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woke = work_cv_.wait_for(lock, idle_timeout_,
                                          [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke || (stopping_ && queue_.empty())) {
        --live_;
        if (!stopping_) retired_.push_back(std::this_thread::get_id());
        return;
      }
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    // Unlocked so that the task can itself call spawn.
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task that throws has already been answered by its wrapper; keep the thread.
    }
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
}

void Runtime::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(mu_);
  return live_;
}

}  // namespace tessel

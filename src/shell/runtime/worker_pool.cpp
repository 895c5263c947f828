/*
 * Runs blocking jobs on a fixed set of threads that share one queue under a mutex. submit() queues
 * a job, a worker runs it outside the lock, and the outcome is posted to the event loop.
 * Destruction lets the workers empty the queue before joining them.
 */
#include "shell/runtime/worker_pool.hpp"

#include <algorithm>
#include <exception>

#include "shell/runtime/main_loop.hpp"

namespace tk::shell {

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run_worker(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

// hardware_concurrency() may return 0 when the count is unknown; that becomes 2, and 16 becomes 8.
unsigned WorkerPool::default_size() { return std::clamp(std::thread::hardware_concurrency(), 2U, 8U); }

void WorkerPool::submit(std::function<void()> job, std::function<void()> done,
                        std::function<void(std::string)> failed) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(Job{std::move(job), std::move(done), std::move(failed)});
      wake_.notify_one();
      return;
    }
  }
  post_to_event_loop([failed = std::move(failed)] { failed("the worker pool has stopped"); });
}

void WorkerPool::run_worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means the pool is stopping; while jobs remain, workers carry on even
      // after stopping_ is set.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string cause;
    bool finished = false;
    try {
      job.work();
      finished = true;
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
      cause = "unexpected failure";
    }
    if (finished) {
      post_to_event_loop(std::move(job.done));
    } else {
      post_to_event_loop([failed = std::move(job.failed), cause = std::move(cause)] { failed(cause); });
    }
  }
}

}  // namespace tk::shell

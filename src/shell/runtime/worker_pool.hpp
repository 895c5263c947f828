#pragma once
// A fixed pool of threads for blocking work. A job's completion is delivered
// on the event-loop thread, so the window never waits for the disk or the
// database.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tk::shell {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a worker. Exactly one of the two callbacks is then called on
  // the event-loop thread: `done` after the job returned, or `failed` with the
  // cause when the job threw or could not be started.
  void submit(std::function<void()> job, std::function<void()> done,
              std::function<void(std::string cause)> failed);

  static unsigned default_size();

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
    std::function<void(std::string)> failed;
  };
  void run_worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tk::shell

#pragma once
// A bound on the bytes of source text being parsed at once across the core's
// worker threads: a parse holds several times its text in the script's heap,
// so a text that does not fit beside the others waits for them (one larger
// than the whole bound runs alone). Texts are admitted in the order they
// came, so a large one waiting for the others to finish is not passed over
// by smaller ones for ever.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tk::scan {

class ByteGate {
 public:
  explicit ByteGate(std::size_t limit) : limit_(limit) {}

  void acquire(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return ticket == serving_ && (holders_ == 0 || used_ + bytes <= limit_); });
    ++serving_;
    used_ += bytes;
    ++holders_;
    lock.unlock();
    // The next in line may fit beside this one.
    changed_.notify_all();
  }

  // How many wait to be admitted.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return next_ticket_ - serving_;
  }

  void release(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      used_ -= bytes;
      --holders_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t limit_;
  std::size_t used_ = 0;
  unsigned holders_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// Holds `bytes` of a gate for one scope.
class GatePass {
 public:
  GatePass(ByteGate& gate, std::size_t bytes) : gate_(gate), bytes_(bytes) { gate_.acquire(bytes_); }
  ~GatePass() { gate_.release(bytes_); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;

 private:
  ByteGate& gate_;
  std::size_t bytes_;
};

}  // namespace tk::scan

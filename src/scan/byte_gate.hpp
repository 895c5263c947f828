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

  // A holder's share grows by `more` when that fits beside the others (or it
  // is alone); false, with nothing changed, when it does not.
  bool try_grow(std::size_t more) {
    std::lock_guard lock(mutex_);
    if (holders_ > 1 && used_ + more > limit_) return false;
    used_ += more;
    return true;
  }

  // A holder gives back part of its share and keeps holding the rest.
  void shrink(std::size_t less) {
    {
      std::lock_guard lock(mutex_);
      used_ -= less;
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

  // Holds `bytes` from now on: a pass taken for an estimate is set to the
  // real size once it is known. Less gives the rest back; more that does not
  // fit beside the others lets go and waits its turn again (growing in place
  // while others wait to grow could leave them all waiting for each other).
  void resize(std::size_t bytes) {
    if (bytes <= bytes_) {
      gate_.shrink(bytes_ - bytes);
    } else if (!gate_.try_grow(bytes - bytes_)) {
      gate_.release(bytes_);
      gate_.acquire(bytes);
    }
    bytes_ = bytes;
  }

 private:
  ByteGate& gate_;
  std::size_t bytes_;
};

}  // namespace tk::scan

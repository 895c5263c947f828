// The bound on text parsed at once: texts are admitted in the order they
// came, several while they fit, one larger than the bound alone, and a large
// one waiting is not passed over by smaller ones that would fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scan/byte_gate.hpp"

namespace {

using tk::scan::ByteGate;

// Starts a thread that takes `bytes` of the gate, notes `name` and lets go
// when `hold` is false; returns once the thread waits or is in.
struct Taker {
  ByteGate& gate;
  std::mutex& mutex;
  std::vector<std::string>& order;

  std::thread take(const std::string& name, std::size_t bytes, std::size_t waiting_after) {
    std::thread t([this, name, bytes] {
      gate.acquire(bytes);
      {
        std::lock_guard lock(mutex);
        order.push_back(name);
      }
      gate.release(bytes);
    });
    while (gate.waiting() < waiting_after && !noted(name)) std::this_thread::yield();
    return t;
  }

  bool noted(const std::string& name) {
    std::lock_guard lock(mutex);
    return std::find(order.begin(), order.end(), name) != order.end();
  }
};

TEST(ScanGate, AdmitsInOrderSoALargeTextIsNotPassedOver) {
  ByteGate gate(10);
  std::mutex mutex;
  std::vector<std::string> order;
  Taker taker{gate, mutex, order};
  gate.acquire(4);  // a text being parsed
  // Larger than the bound: waits until nothing else is parsed.
  std::thread large = taker.take("large", 20, 1);
  // Would fit beside the first, but comes after the large one.
  std::thread small = taker.take("small", 1, 2);
  EXPECT_EQ(gate.waiting(), 2u);
  EXPECT_FALSE(taker.noted("small"));
  gate.release(4);
  large.join();
  small.join();
  EXPECT_EQ(order, (std::vector<std::string>{"large", "small"}));
}

TEST(ScanGate, AdmitsTextsTogetherWhileTheyFit) {
  ByteGate gate(10);
  gate.acquire(4);
  gate.acquire(6);  // fits beside the first
  EXPECT_EQ(gate.waiting(), 0u);
  std::mutex mutex;
  std::vector<std::string> order;
  Taker taker{gate, mutex, order};
  std::thread over = taker.take("over", 1, 1);  // does not fit
  gate.release(4);
  over.join();
  gate.release(6);
  // A text larger than the bound is admitted once the gate is empty.
  gate.acquire(100);
  gate.release(100);
  EXPECT_EQ(order, (std::vector<std::string>{"over"}));
}

}  // namespace

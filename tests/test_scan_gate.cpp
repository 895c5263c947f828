// The bound on text parsed at once: texts are admitted in the order they
// came, several while they fit, one larger than the bound alone, and a large
// one waiting is not passed over by smaller ones that would fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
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

// A pass taken for an estimate is set to the text's real size: less gives
// room back at once, more grows in place while it fits, and more than fits
// beside the others waits its turn again instead of waiting in place.
TEST(ScanGateResize, APassTakesTheRealSizeOnceKnown) {
  ByteGate gate(10);
  std::optional<tk::scan::GatePass> other(std::in_place, gate, 3);
  {
    tk::scan::GatePass pass(gate, 6);
    pass.resize(2);  // 5 of 10 held
    EXPECT_TRUE(gate.try_grow(5));
    gate.shrink(5);
    pass.resize(7);  // grows in place: 10 of 10
    EXPECT_FALSE(gate.try_grow(1));
    std::thread growing([&] { pass.resize(9); });  // 3 + 9 does not fit: waits for the other
    while (gate.waiting() == 0) std::this_thread::yield();
    other.reset();
    growing.join();
    EXPECT_TRUE(gate.try_grow(1));  // 9 held alone: anything fits beside a lone holder
    gate.shrink(1);
  }
  // Everything was given back: two passes fill the bound exactly.
  other.emplace(gate, 4);
  tk::scan::GatePass second(gate, 6);
  EXPECT_FALSE(gate.try_grow(1));
}

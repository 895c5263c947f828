// WebKit's objects belong to the event-loop thread: a holder dropped on a
// worker gives its reference back there, never on the worker.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "shell/runtime/loop_bound.hpp"

namespace {

using tk::shell::LoopBound;

struct Finalized {
  bool done = false;
  std::thread::id thread;
};

GObject* watched_object(Finalized& state) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(
      object,
      [](gpointer data, GObject*) {
        auto* s = static_cast<Finalized*>(data);
        s->done = true;
        s->thread = std::this_thread::get_id();
      },
      &state);
  return object;
}

void pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

TEST(LoopBound, TheLastReferenceDroppedOnAWorkerIsReleasedOnTheEventLoop) {
  Finalized state;
  auto holder = std::make_shared<LoopBound<GObject>>(watched_object(state));
  // A moved holder keeps the thread it was made on.
  auto moved = std::make_shared<LoopBound<GObject>>(std::move(*holder));
  holder.reset();
  std::thread worker([held = std::move(moved)]() mutable { held.reset(); });
  worker.join();
  EXPECT_FALSE(state.done);
  pump_until([&] { return state.done; });
  EXPECT_TRUE(state.done);
  EXPECT_EQ(state.thread, std::this_thread::get_id());
}

TEST(LoopBound, OnItsOwnThreadTheReferenceGoesAtOnce) {
  Finalized first;
  Finalized second;
  LoopBound<GObject> holder(watched_object(first));
  holder = LoopBound<GObject>(watched_object(second));
  EXPECT_TRUE(first.done);
  holder.reset();
  EXPECT_TRUE(second.done);
  EXPECT_FALSE(holder);
}

}  // namespace

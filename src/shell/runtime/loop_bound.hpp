#pragma once
// An owning reference to a GObject that belongs to the event-loop thread.
// WebKit's objects may only be touched there, yet a request's holder can be
// dropped anywhere (a worker job, a thread that ends a download). The holder
// may travel; the last reference is always given back on the event loop.

#include <thread>
#include <utility>

#include <glib-object.h>

#include "shell/runtime/main_loop.hpp"

namespace tk::shell {

template <class T>
class LoopBound {
 public:
  LoopBound() = default;
  // Adopts `object` (transfer full). Create the holder on the event-loop thread.
  explicit LoopBound(T* object) : object_(object), home_(std::this_thread::get_id()) {}
  ~LoopBound() { release(); }

  LoopBound(const LoopBound&) = delete;
  LoopBound& operator=(const LoopBound&) = delete;
  LoopBound(LoopBound&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), home_(other.home_) {}
  LoopBound& operator=(LoopBound&& other) noexcept {
    if (this != &other) {
      release();
      object_ = std::exchange(other.object_, nullptr);
      home_ = other.home_;
    }
    return *this;
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() { release(); }

 private:
  void release() {
    T* object = std::exchange(object_, nullptr);
    if (object == nullptr) return;
    if (std::this_thread::get_id() == home_) {
      g_object_unref(object);
    } else {
      post_to_event_loop([object] { g_object_unref(object); });
    }
  }

  T* object_ = nullptr;
  std::thread::id home_;
};

// Takes a new reference to an object we are lent.
template <class T>
LoopBound<T> bind_to_loop(T* object) {
  return LoopBound<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace tk::shell

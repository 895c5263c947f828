#pragma once
// Owning wrappers for GLib and GObject handles, used by the core (the scan,
// the watcher) and the shell alike.

#include <memory>

#include <glib-object.h>
#include <glib.h>

namespace tk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object` (for objects we are lent).
template <class T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

// Receives a GError out-parameter: `GErrorSlot slot; f(..., slot.out());`
class GErrorSlot {
 public:
  GError** out() { return &raw_; }
  ~GErrorSlot() {
    if (raw_ != nullptr) g_error_free(raw_);
  }
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  explicit operator bool() const { return raw_ != nullptr; }
  const char* message() const { return raw_ != nullptr ? raw_->message : ""; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace tk

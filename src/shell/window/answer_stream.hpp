#pragma once
// An input stream over an answer held in memory that WebKit reads on GLib's
// worker threads. A memory stream is always "ready", so WebKit would drain it
// chunk after chunk at a priority above input events and hold the window for
// the whole transfer; a stream that cannot be polled is read off the loop.

#include <string>

#include <gio/gio.h>

namespace tk::shell {

// Returns a new stream (transfer full) that owns `data`.
GInputStream* new_answer_stream(std::string data);

}  // namespace tk::shell

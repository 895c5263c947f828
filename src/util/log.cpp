/*
 * Sends warnings to GLib as single lines. The throttle decides and counts under its mutex but logs
 * after releasing it, so a slow log does not hold up other callers.
 */
#include "util/log.hpp"

#include <glib.h>

#include <string>

namespace tk::log {

namespace {

// A log line is one line: a source's name or error text may hold anything.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A newline becomes \x0a; bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void warning(std::string_view text) {
  g_log(kDomain, G_LOG_LEVEL_WARNING, "%s", printable(text).c_str());
}

void Throttle::warning(std::string_view text, Clock::time_point now) {
  std::size_t held_back = 0;
  {
    std::lock_guard lock(mutex_);
    if (logged_in_window_ == 0 || now - window_start_ >= window_) {
      window_start_ = now;
      logged_in_window_ = 0;
    }
    if (logged_in_window_ >= burst_) {
      ++held_back_;
      return;
    }
    ++logged_in_window_;
    // Taken and reset under the lock, so two threads cannot report the same count.
    held_back = held_back_;
    held_back_ = 0;
  }
  if (held_back > 0) tk::log::warning(std::to_string(held_back) + " more warnings of this kind were not logged");
  tk::log::warning(text);
}

}  // namespace tk::log

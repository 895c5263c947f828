/*
 * Collects GLib warnings in `lines` through a handler installed on construction and removed on
 * destruction.
 */
#pragma once
// The warnings of the core's log domain ("threadkeep") while one lives.

#include <glib.h>

#include <string>
#include <vector>

#include "util/log.hpp"

namespace tk::testing {

class JournalLines {
 public:
  JournalLines() = default;
  // The handler holds this object's address, so a copy would not receive warnings.
  JournalLines(const JournalLines&) = delete;
  JournalLines& operator=(const JournalLines&) = delete;
  ~JournalLines() { g_log_remove_handler(log::kDomain, handler_); }

  std::vector<std::string> lines;

 private:
  // Declared after `lines`, which must exist before the handler can append.
  guint handler_ = g_log_set_handler(
      log::kDomain, G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        static_cast<JournalLines*>(self)->lines.emplace_back(message);
      },
      this);
};

}  // namespace tk::testing

#pragma once
// Binds values in order to ?1, ?2, ... and runs a prepared statement once,
// stopping at the first failure; the statement is reset for its next use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/sqlite.hpp"

namespace tk {

class Runner {
 public:
  explicit Runner(const sqlite::Statement& statement) : statement_(statement) {}

  Runner& text(std::string_view value) {
    if (status_) status_ = statement_.bind_text(next_++, value);
    return *this;
  }
  Runner& integer(std::int64_t value) {
    if (status_) status_ = statement_.bind_int64(next_++, value);
    return *this;
  }
  // Absent values are bound as NULL.
  Runner& maybe_text(const std::optional<std::string>& value) {
    if (!value) return null();
    return text(*value);
  }
  Runner& maybe_integer(const std::optional<std::int64_t>& value) {
    if (!value) return null();
    return integer(*value);
  }
  Runner& maybe_real(const std::optional<double>& value) {
    if (!value) return null();
    if (status_) status_ = statement_.bind_double(next_++, *value);
    return *this;
  }
  Status run() {
    if (status_) status_ = statement_.run();
    (void)statement_.reset();
    return status_;
  }

 private:
  Runner& null() {
    if (status_) status_ = statement_.bind_null(next_++);
    return *this;
  }

  const sqlite::Statement& statement_;
  int next_ = 1;
  Status status_ = ok_status();
};

}  // namespace tk

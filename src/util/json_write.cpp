/*
 * Appends JSON tokens to a string the caller owns. No nesting is tracked, so the caller writes the
 * brackets and says which member comes first.
 */
#include "util/json_write.hpp"

#include <charconv>
#include <cmath>

#include "util/utf8.hpp"

namespace tk::json_write {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void escape_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

}  // namespace

void string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  // Start of the plain characters not yet copied; they are appended in one piece when a special
  // byte or the end is reached.
  std::size_t run_start = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + run_start, i - run_start);
    if (c < 0x80) {
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else {
        escape_control(out, c);
      }
      ++i;
    } else {
      const std::size_t len = utf8::sequence_length(text, i);
      // Only one byte is consumed when no valid sequence starts here, so scanning resumes at the
      // very next byte.
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.data() + i, len);
        i += len;
      }
    }
    run_start = i;
  }
  out.append(text.data() + run_start, n - run_start);
  out += '"';
}

void integer(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += '0';
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void key(std::string& out, std::string_view name, bool first) {
  if (!first) out += ',';
  string(out, name);
  out += ':';
}

}  // namespace tk::json_write

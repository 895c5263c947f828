#include "cache/normalize.hpp"

#include <unicode/uchar.h>

#include "util/utf8.hpp"

namespace tk {

namespace {

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// Within ASCII only a-z carry the Lowercase property and only A-Z Uppercase,
// so the common case never reaches ICU.
bool is_lower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The search marks matches in its snippets with U+001F and U+001E; in an
// indexed text they would come back as stray mark tags.
bool is_snippet_marker(char32_t c) { return c == 0x1E || c == 0x1F; }

// A character decoded from the text, or none where the bytes are not UTF-8.
struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;  // 0: no character here
};

Decoded decode_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {};
  const std::size_t length = utf8::sequence_length(text, at);
  if (length == 0) return {};
  return {utf8::decode(text, at, length), length};
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string normalize_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool has_previous = false;
  char32_t previous = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded here = decode_at(text, i);
    if (here.length == 0) {
      // Not a character: copied as it is, and it separates nothing.
      out += text[i];
      has_previous = false;
      ++i;
      continue;
    }
    if (is_snippet_marker(here.c)) {
      out += ' ';
      previous = U' ';
      has_previous = true;
      i += here.length;
      continue;
    }
    const char32_t c = here.c;
    if (has_previous) {
      bool separate = false;
      if (is_cjk(previous) && is_cjk(c)) {
        separate = true;
      } else if (is_upper(c)) {
        if (is_lower(previous) || is_ascii_digit(previous)) {
          separate = true;
        } else if (is_upper(previous)) {
          const Decoded next = decode_at(text, i + here.length);
          separate = next.length != 0 && is_lower(next.c);
        }
      }
      if (separate) out += kZeroWidthSpace;
    }
    out.append(text.substr(i, here.length));
    previous = c;
    has_previous = true;
    i += here.length;
  }
  return out;
}

std::string_view cut_to_chars(std::string_view text, std::size_t max_chars) {
  // Fewer bytes than the limit means fewer characters too.
  if (text.size() <= max_chars) return text;
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < max_chars) {
    const std::size_t length = utf8::sequence_length(text, i);
    i += length == 0 ? 1 : length;
    ++count;
  }
  return text.substr(0, i);
}

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded here = decode_at(text, i);
    if (here.length == 0 || !is_white_space(here.c)) return false;
    i += here.length;
  }
  return true;
}

}  // namespace tk

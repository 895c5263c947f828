/*
 * Checks, measures, decodes, cuts and builds UTF-8 held in plain byte strings. The test of
 * well-formedness sits in sequence_length: is_valid walks a text by the lengths it returns and
 * stops at the first zero, and decode relies on such a length without checking the bytes again.
 * The functions share no state, so they may be called in any order apart from that one pairing.
 */
#include "util/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace tk::utf8 {

namespace {
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::size_t sequence_length(std::string_view text, std::size_t at) {
  // Needs `at` below text.size(): at the end there is no byte to read, and past it the subtraction
  // wraps around.
  const std::size_t left = text.size() - at;
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms of
  // ASCII, so none of them starts a sequence.
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) {
    return left >= 2 && is_continuation(static_cast<unsigned char>(text[at + 1])) ? 2 : 0;
  }
  if (b0 < 0xF0) {
    if (left < 3) return 0;
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    if (!is_continuation(b1) || !is_continuation(b2)) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 < 0xF5) {
    if (left < 4) return 0;
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    const auto b3 = static_cast<unsigned char>(text[at + 3]);
    if (!is_continuation(b1) || !is_continuation(b2) || !is_continuation(b3)) return 0;
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + k])); };
  switch (length) {
    case 1: return byte(0);
    // The masks strip the marker bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool is_valid(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // ASCII runs dominate log files; skip them sixteen bytes at a time, and
    // single ASCII bytes without the full sequence check.
    while (i + 16 <= n) {
      std::uint64_t low = 0;
      std::uint64_t high = 0;
      std::memcpy(&low, text.data() + i, 8);
      std::memcpy(&high, text.data() + i + 8, 8);
      // Any byte of 0x80 or more has its top bit set, so a single test of the combined words
      // covers all sixteen.
      if ((low | high) & 0x8080808080808080ULL) break;
      i += 16;
    }
    // Bounded to sixteen bytes so that a long ASCII run after a non-ASCII character returns to the
    // block test above.
    for (const std::size_t stop = std::min(n, i + 16); i < stop && static_cast<unsigned char>(text[i]) < 0x80;) ++i;
    if (i >= n) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) continue;
    const std::size_t len = sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t boundary_at_or_before(std::string_view text, std::size_t max_bytes) {
  // Also keeps text[cut] below within range.
  if (max_bytes >= text.size()) return text.size();
  // Steps back while the first byte left out is a continuation, since the cut would then split a
  // character. For "a" followed by C3 A9 and a limit of 2, the byte at 2 is A9, so the cut moves
  // to 1.
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return cut;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tk::utf8

/*
 * Supplies the home directory, path joining and the conversion of raw bytes to valid UTF-8. The
 * conversion copies well-formed sequences unchanged and asks a helper how many bytes each
 * replacement character stands for.
 */
#include "sources/home.hpp"

#include "util/app_dirs.hpp"
#include "util/utf8.hpp"

namespace tk::sources {

std::string source_home() { return tk::home_dir(); }

std::string join_path(std::string_view base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + name.size() + 1);
  out.append(base);
  // A base already ending in a slash gets no second one: "/" and "a" give "/a".
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

namespace {

// How many bytes of an ill-formed sequence starting at `at` form its maximal
// subpart: the lead byte plus the continuation bytes that could still have
// begun a well-formed sequence. Always at least 1.
std::size_t ill_formed_span(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  std::size_t expected = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    expected = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    expected = 3;
    // The second byte has narrower bounds after these leads, which excludes overlong forms,
    // surrogates and values above U+10FFFF.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    expected = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t span = 1;
  // For E2 82 41 the span is 2, giving one replacement before "A". For E0 80 it is 1, as 80 lies
  // below A0, giving two.
  while (span < expected && at + span < text.size()) {
    const auto b = static_cast<unsigned char>(text[at + span]);
    const bool fits = span == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    ++span;
  }
  return span;
}

}  // namespace

std::string path_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t len = utf8::sequence_length(raw, i);
    if (len != 0) {
      out.append(raw.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += ill_formed_span(raw, i);
    }
  }
  return out;
}

}  // namespace tk::sources

/*
 * Turns text and rows into what the command line prints. terminal_safe decodes UTF-8 one sequence
 * at a time and replaces what must not reach a terminal, while clip and render_table measure in
 * code points by counting the bytes that start one. Cells are expected to be cleaned before they
 * are put in a table, since render_table prints them as they are.
 */
#include "cli/output.hpp"

#include <cstdint>
#include <cstdlib>

namespace tk::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at `at` and its code point, or 0 when not well formed.
std::size_t decode(std::string_view text, std::size_t at, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  std::size_t length = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // C0 and C1 could only start overlong forms, and bytes from F5 up would lead beyond U+10FFFF, so
  // neither is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3 from the first byte, then 3 * 64 + 0x29
    // = 0xE9.
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // The first byte alone does not rule these out: E0 9F BF decodes to 0x7FF, which fits in two
  // bytes, and ED A0 80 to the surrogate U+D800.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool is_terminal_control(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::size_t width_of(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

bool use_colour(ColourMode mode, bool terminal) {
  // An explicit choice wins over the environment and the terminal test.
  if (mode != ColourMode::automatic) return mode == ColourMode::always;
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  if (no_colour != nullptr && *no_colour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return terminal;
}

std::string terminal_safe(std::string_view text, bool keep_lines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t cp = 0;
    const std::size_t length = decode(text, at, cp);
    if (length == 0) {
      out += kReplacement;
      // Advancing by one byte lets decoding pick up again at the next valid start: E2 82 41 gives
      // two replacements and then "A".
      ++at;
      continue;
    }
    // Must come before the control test, which would also match newline and tab. A carriage return
    // becomes a space even when lines are kept.
    if (keep_lines && (cp == '\n' || cp == '\t')) {
      out += static_cast<char>(cp);
    } else if (cp == '\n' || cp == '\t' || cp == '\r') {
      out += ' ';
    } else if (is_terminal_control(cp)) {
      out += kReplacement;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string clip(std::string_view text, std::size_t width) {
  if (width_of(text) <= width) return std::string(text);
  std::string out;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    // One place is kept for the ellipsis: "abcdef" at width 4 becomes "abc…". Stopping only at a
    // starting byte keeps sequences whole.
    if (starts && ++count > width - 1) break;
    out += text[at];
  }
  return out + "\xE2\x80\xA6";
}

std::string render_table(const Table& table, bool colour) {
  std::vector<std::size_t> widths(table.headers.size(), 0);
  for (std::size_t c = 0; c < table.headers.size(); ++c) widths[c] = width_of(table.headers[c]);
  for (const auto& row : table.rows) {
    // The headers set the number of columns: surplus cells are ignored here and in line, and
    // missing ones are printed as empty.
    for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], width_of(row[c]));
  }
  std::string out;
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const std::string& cell = c < cells.size() ? cells[c] : std::string();
      const std::string pad(widths[c] - std::min(widths[c], width_of(cell)), ' ');
      const bool right = c < table.right.size() && table.right[c];
      if (c > 0) text += "  ";
      // The last column is not padded on the left-aligned side: no trailing blanks.
      text += right ? pad + cell : (c + 1 == widths.size() ? cell : cell + pad);
    }
    return text;
  };
  const std::string header = line(table.headers);
  // Bold goes around the finished line, so its escape codes do not count towards the padding.
  out += colour ? "\x1b[1m" + header + "\x1b[0m\n" : header + "\n";
  for (const auto& row : table.rows) out += line(row) + "\n";
  return out;
}

std::string dump_json(const nlohmann::json& value) {
  // With the default handler, dump would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tk::cli

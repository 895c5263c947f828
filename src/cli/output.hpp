#pragma once
// How the command line writes: aligned tables for people (colour only on a
// terminal that wants it), JSON for programs, and text from logs made
// harmless for a terminal.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tk::cli {

// The version of the JSON shapes the command line prints; raised when a
// member changes meaning or goes away (new members do not raise it).
inline constexpr int kJsonSchemaVersion = 1;

enum class ColourMode { automatic, always, never };

// Colour when asked for, or automatically on a terminal without NO_COLOR.
bool use_colour(ColourMode mode, bool terminal);

// Log text for a terminal: escape sequences, other control characters and
// bidirectional controls become U+FFFD (a log must not drive the terminal),
// invalid UTF-8 too; newlines and tabs stay only when `keep_lines`.
std::string terminal_safe(std::string_view text, bool keep_lines = false);

// The text cut to at most `width` characters (code points), with "…" when cut.
std::string clip(std::string_view text, std::size_t width);

struct Table {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  // Columns aligned to the right (numbers).
  std::vector<bool> right;
};

// Columns padded to their widest cell; the header in bold when colour is on.
std::string render_table(const Table& table, bool colour);

// Compact JSON on one line; invalid UTF-8 in a value becomes U+FFFD.
std::string dump_json(const nlohmann::json& value);

}  // namespace tk::cli

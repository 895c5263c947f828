/*
 * Parses "FROM:TO" by splitting at the first colon and reading each side that is present; a
 * missing side keeps the default of MessageRange.
 */
#include "cli/message_range.hpp"

#include <charconv>

namespace tk::cli {

namespace {

std::optional<std::int64_t> index_of(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12x" stops early, too large a number sets ec, and "-3"
  // parses but is refused as negative.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<MessageRange> parse_message_range(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  MessageRange range;
  if (colon > 0) {
    auto from = index_of(text.substr(0, colon));
    if (!from) return std::nullopt;
    range.from = *from;
  }
  if (colon + 1 < text.size()) {
    auto to = index_of(text.substr(colon + 1));
    if (!to) return std::nullopt;
    range.to = *to;
  }
  // "5:5" passes as an empty range, "5:3" does not.
  if (range.to < range.from) return std::nullopt;
  return range;
}

}  // namespace tk::cli

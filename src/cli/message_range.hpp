#pragma once
// A range of message indices as the user writes it: "FROM:TO", either side
// may be left out; FROM is included, TO is not.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tk::cli {

struct MessageRange {
  std::int64_t from = 0;
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
};

std::optional<MessageRange> parse_message_range(std::string_view text);

}  // namespace tk::cli

/*
 * Counts open brackets in one pass over a JSON text, skipping strings, and stops at the first one
 * past the limit.
 */
#include "util/json_depth.hpp"

namespace tk {

bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // An unmatched closing bracket is ignored at depth zero, where the unsigned counter would
        // wrap around.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace tk

#pragma once
// How deeply a JSON text nests, found without building it. JSON trees are
// walked by recursive code (writing one back, copying it), so a text from an
// agent's database or a release server is checked before it is parsed:
// 100,000 nested brackets would otherwise end the program on a full stack.

#include <cstddef>
#include <string_view>

namespace tk {

// Deeper than this, a JSON text from outside is refused.
inline constexpr std::size_t kMaxJsonDepth = 512;

// True when arrays and objects in `text` nest more than `limit` levels deep.
// One pass, no recursion; brackets inside strings do not count. For a text
// that is not valid JSON the answer only says what its brackets say.
bool json_nests_deeper_than(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace tk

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

enum class JsonCheck {
  valid,     // one JSON value, nesting at most the limit
  invalid,   // not one JSON value (as the cache's own JSON parser reads it)
  too_deep,  // nests deeper than the limit (whatever follows)
  too_many,  // holds more objects and arrays than allowed (whatever follows)
};

// Checks syntax and depth in one pass that builds nothing (the parser's SAX
// events, counted), so a text of millions of values costs no more memory
// than its longest string. A leading UTF-8 byte order mark is accepted, as
// the parser accepts it; `json_value_text` leaves it out.
// With `container_budget`, each object and array takes one from it, and a
// text that would take more than is left is too_many: each costs a script
// engine (or a parsed tree) far more than its two bytes of text.
JsonCheck check_json(std::string_view text, std::size_t limit = kMaxJsonDepth, std::size_t* container_budget = nullptr);

// `text` without a leading UTF-8 byte order mark, which a JSON text spliced
// into a larger document must not carry.
std::string_view json_value_text(std::string_view text);

}  // namespace tk

#pragma once
// Compact JSON writing by hand for the records that leave the core: members in
// a fixed order and strings escaped in one pass (results can be 50 MB).

#include <cstdint>
#include <string>
#include <string_view>

namespace tk::json_write {

// Appends `text` as a JSON string literal. Bytes that are not valid UTF-8 are
// written as U+FFFD so the page always receives well-formed JSON.
void string(std::string& out, std::string_view text);

void integer(std::string& out, std::int64_t value);

// Finite doubles in the shortest form that reads back exactly; NaN and
// infinities (never produced by the core) become 0.
void number(std::string& out, double value);

inline void boolean(std::string& out, bool value) { out += value ? "true" : "false"; }

// Writes `"name":` with the separating comma unless it is the first member.
void key(std::string& out, std::string_view name, bool first = false);

}  // namespace tk::json_write

#pragma once
// UTF-8 inspection shared by the readers, the JSON writer and the cache.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tk::utf8 {

// Length of the well-formed UTF-8 sequence starting at `at` (1 to 4), or 0
// when the bytes there are not one (overlong forms, surrogates and values
// above U+10FFFF are not well-formed).
std::size_t sequence_length(std::string_view text, std::size_t at);

// Decodes the well-formed sequence at `at`; call only after sequence_length.
char32_t decode(std::string_view text, std::size_t at, std::size_t length);

bool is_valid(std::string_view text);

// Longest prefix of `text` no longer than `max_bytes` that ends on a
// character boundary (assumes `text` is valid UTF-8).
std::size_t boundary_at_or_before(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 form of `c` (a Unicode scalar value).
void append(std::string& out, char32_t c);

}  // namespace tk::utf8

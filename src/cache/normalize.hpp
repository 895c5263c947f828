#pragma once
// The search form of indexed texts and query terms. The index tokenizer makes
// one token of every run of letters and digits, so CJK runs and camelCase
// names are split with U+200B (which it treats as a separator) before they
// are indexed or searched.

#include <cstddef>
#include <string>
#include <string_view>

namespace tk {

// U+200B, the separator inserted by normalize_search_text.
inline constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";

// Inserts U+200B between two CJK characters, before an uppercase letter that
// follows a lowercase letter or an ASCII digit, and between two uppercase
// letters when a lowercase letter follows the second (parseHTMLResponse ->
// parse|HTML|Response). U+001E and U+001F, the snippet's match markers,
// become spaces (they already separated tokens). Nothing else changes.
// Expects valid UTF-8; a byte that does not start a well-formed sequence is
// copied through unchanged.
std::string normalize_search_text(std::string_view text);

// The first `max_chars` Unicode scalar values of `text` (all of it when it is
// that short or shorter); nothing is added.
std::string_view cut_to_chars(std::string_view text, std::size_t max_chars);

// True when `text` holds nothing but characters with the Unicode White_Space
// property (an empty text is blank).
bool is_blank(std::string_view text);

// Unicode White_Space, the rule used for blank rows and query splitting.
bool is_white_space(char32_t c);

}  // namespace tk

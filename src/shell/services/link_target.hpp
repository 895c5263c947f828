#pragma once
// Which links the desktop may be handed, and in what form. The page applies
// the same rules before it asks; they are enforced here again, so no page
// state can have a file attached to a mail, dial a number or open a file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tk::shell {

// Longer addresses are refused: no real link needs more.
inline constexpr std::size_t kMaxLinkLength = 8192;

// The address to open for `url`: an http or https address with a host,
// unchanged, or a mail link rebuilt from its recipients, subject and body
// only (every other field dropped, values percent-encoded but for the
// unreserved characters). Nothing for any other scheme (tel:, file:, ...),
// for control characters, spaces or non-ASCII bytes, bad escapes, or a
// recipient that is not a plain address.
std::optional<std::string> openable_url(std::string_view url);

}  // namespace tk::shell

#pragma once
// The home directory every agent location lies below, and the text form of
// paths found under it.

#include <string>
#include <string_view>

namespace tk::sources {

// HOME, else USERPROFILE, else the current directory.
std::string source_home();

// `base` and `name` joined by one slash; an empty base means the current
// directory and yields `name` itself.
std::string join_path(std::string_view base, std::string_view name);

// The path as text: every ill-formed UTF-8 sequence becomes U+FFFD (one per
// maximal ill-formed subpart, as text decoders do).
std::string path_text(std::string_view raw);

}  // namespace tk::sources

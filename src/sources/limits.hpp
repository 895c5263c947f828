#pragma once
// The one size limit of every read: the whole text is held in memory and then
// sent to the page, so neither a file nor a session document built from a
// database may grow past it.

#include <cstddef>
#include <string>
#include <string_view>

namespace tk::sources {

inline constexpr std::size_t kReadLimitBytes = 52'428'800;  // 50 × 1024 × 1024

// At most this many objects and arrays in the JSON a database session's
// document carries: far more than 10,000 messages hold, while millions of
// them (a few kilobytes compressed, or 3 bytes each) would take a parsed
// tree or the parse script gigabytes.
inline constexpr std::size_t kJsonContainerLimit = 1'000'000;

// The refusal for a source over the limit; `source` is the path as passed
// (a file path or a database session's pseudo-path).
inline std::string oversize_refusal(std::string_view source) {
  return "file over 50 MB, skipped: " + std::string(source);
}

}  // namespace tk::sources

#pragma once
// Reading one listed source: the two database pseudo-paths go to their
// readers; a file path is read only inside the agents' folders of the home
// directory, plain (at most 50 MB, valid UTF-8) or, for DeepSeek Harness
// ".jsonl.zstd" logs, through a streaming decompressor cut at 50 MB.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/limits.hpp"
#include "util/result.hpp"

namespace tk::sources {

struct NormalPath {
  bool absolute = false;
  std::vector<std::string> components;

  [[nodiscard]] std::string text() const;
};

// Purely lexical: "." dropped, ".." removes the last kept component (never
// climbing above the root or the start), everything else appended.
NormalPath normalize_path(std::string_view path);

// Non-empty; ASCII letters, digits, "-" and "_" only.
bool is_valid_session_id(std::string_view id);

// The path in double quotes with '"' and '\' escaped and control characters
// written as escapes.
std::string quoted_path(std::string_view path);

// The normalised file to read when `path` lies in an allowed agent location
// below `home`, else nothing. The check is lexical; reading also refuses a
// path with a symbolic link below the agent's root.
std::optional<std::string> allowed_log_file(std::string_view path, std::string_view home);

Result<std::string> read_log_file(const std::string& path);

// About how many bytes read_log_file(path) will answer, found without
// reading it, so that room for the text can be taken before it is read: a
// plain file's size, a compressed one's at a typical ratio, a Zed thread's
// from its row, a typical session for the other databases; never more than
// the read limit. The read's own size replaces it once known.
std::size_t read_size_estimate(const std::string& path);

}  // namespace tk::sources

#pragma once
// Files that are complete or absent after a kill at any moment: written to a
// temporary name beside the target, flushed to the disk, then renamed over
// it. Every file is the owner's only (0600): kept copies hold what the logs
// hold, secrets included.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tk::archive {

inline constexpr std::string_view kTemporarySuffix = ".part";

// How a write reaches the disk: flushed before it returns, or left to one
// flush of the whole store later (sync_folder), which a scan makes once per
// batch before the cache rows that depend on the batch's copies.
enum class Flush { now, later };

// Writes `bytes` to `path` through a temporary file named `path`,
// kTemporarySuffix and a number, renamed over `path` once written.
Status write_file_durably(const std::string& path, std::string_view bytes, Flush flush = Flush::now);

// Appends `bytes` to `path` (created 0600) and flushes it to the disk. A kill
// may leave part of the last append: readers of such a file drop a last line
// that is cut short.
Status append_durably(const std::string& path, std::string_view bytes, Flush flush = Flush::now);

// Flushes every file written below `dir` (the file system's, in one call).
Status sync_folder(const std::string& dir);

// The whole file, or an error (missing included).
Result<std::string> read_whole_file(const std::string& path);

// Makes `dir` (and parents) and narrows it to 0700.
Status make_private_folder(const std::string& dir);

}  // namespace tk::archive

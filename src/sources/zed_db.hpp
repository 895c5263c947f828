#pragma once
// Zed's agent threads (zed/threads/threads.db under the data directory),
// read only. A thread's conversation is one JSON blob, stored plain or
// zstd-compressed as its data_type says; the reader decompresses it (cut
// off past 50 MB) and hands it on parsed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk::sources {

std::optional<std::string> zed_db_path();

// "zed://" + id for each thread that is not a sub-agent's.
std::vector<LogFile> list_zed_sources();

// {"session": the thread row without its blob, "thread": the blob's JSON,
// null when it does not decode}.
Result<std::string> read_zed_thread(const std::string& id);

// About how large the thread's document will be, from its row and without
// decompressing: the blob's length when plain, the size its one zstd frame
// declares (the decoder holds the frame to it) or, without one, a typical
// ratio of the blob; nothing when the row cannot be read.
std::optional<std::size_t> zed_thread_size_estimate(const std::string& id);

// A zstd blob's content, or nothing when it does not decode or would exceed
// `limit` bytes.
std::optional<std::string> zstd_content(std::string_view blob, std::size_t limit);

}  // namespace tk::sources

#pragma once
// OpenCode's older JSON storage, still on many disks beside (or instead of)
// its database: storage/session/<project>/<id>.json, one file per message in
// storage/message/<session>/ and one per part in storage/part/<message>/.
// Each session is listed under "opencode-storage://<project>/<id>" and read
// into the same document the database reader answers. Nothing below the
// storage folder is followed through a link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/result.hpp"

namespace tk::sources {

inline constexpr std::string_view kOpencodeStoragePrefix = "opencode-storage://";

// The storage folder (XDG_DATA_HOME first), when it is a directory.
std::optional<std::string> opencode_storage_path();

struct OpencodeStored {
  std::string project;
  std::string id;
  std::int64_t time_updated = 0;
};

// The stored sessions whose id is not in `skip` (the database's), in no
// particular order; files that are not well-formed sessions are passed over.
std::vector<OpencodeStored> list_opencode_storage(const std::string& storage, const std::unordered_set<std::string>& skip);

// The session document for "<project>/<id>"; refused like a file when it
// would be larger than the read limit.
Result<std::string> read_opencode_storage_session(std::string_view project_and_id);

}  // namespace tk::sources

#pragma once
// Copilot CLI's session store (".copilot/session-store.db"): finding it,
// opening it read-only, listing its sessions and turning one session into
// the JSON document the page's parser reads.

#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk::sources {

// The store's path when it exists as a regular file (links followed).
std::optional<std::string> copilot_db_path();

// Read-only connection with the 5,000 ms busy timeout; the error text is
// SQLite's description.
Result<sqlite::Database> open_copilot_db(const std::string& path);

struct ListedSession {
  std::string id;
  std::string updated;  // the text after "v:" in the stamp
};

// Sessions with their update value; rows of unexpected types are skipped and
// an error while stepping ends the list.
std::vector<ListedSession> list_copilot_sessions(const sqlite::Database& db);

// The session document for an id already known to be well formed; refused
// like a file when it would be larger than the read limit.
Result<std::string> read_copilot_session(const std::string& id);

}  // namespace tk::sources

#pragma once
// Goose: its sessions database (goose/sessions/sessions.db under the data
// directory) read only, one document per session, and the JSON-lines files
// older releases wrote into the same folder.

#include <optional>
#include <string>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk::sources {

std::optional<std::string> goose_db_path();

// "goose://" + id per database session, and each older "<id>.jsonl" whose
// session the database does not hold (Goose imports them on upgrade).
std::vector<LogFile> list_goose_sources();

// {"messages": [message rows], "session": session row}, rows by column name.
Result<std::string> read_goose_session(const std::string& id);

}  // namespace tk::sources

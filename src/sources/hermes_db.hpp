#pragma once
// Hermes Agent: its state database (~/.hermes/state.db) read only, and the
// older session files (~/.hermes/sessions/session_*.json). Context
// compression ends a session and goes on in a child session that names it
// as its parent; such a chain is one conversation, listed once by its first
// session and read whole. Children of other kinds (delegated sub-agent runs)
// are not listed.

#include <optional>
#include <string>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk::sources {

std::optional<std::string> hermes_db_path();

// "hermes://" + the first session id of each chain, and each older session
// file whose session the database does not hold.
std::vector<LogFile> list_hermes_sources();

// {"messages": [message rows, chain order], "sessions": [session rows, first
// to last]}, rows by column name.
Result<std::string> read_hermes_session(const std::string& id);

}  // namespace tk::sources

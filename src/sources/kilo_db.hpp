#pragma once
// Kilo (its command-line agent and the editor extension built on the same
// core): kilo/kilo.db under the data directory, of OpenCode's schema, read
// only, one document per session in the OpenCode document's shape.

#include <optional>
#include <string>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk::sources {

std::optional<std::string> kilo_db_path();

// "kilo://" + id per unarchived session.
std::vector<LogFile> list_kilo_sources();

Result<std::string> read_kilo_session(const std::string& id);

}  // namespace tk::sources

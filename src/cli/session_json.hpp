#pragma once
// The JSON shapes of a session and a message, shared by the command line's
// --json output and the MCP server's answers (the README lists the members).

#include <nlohmann/json.hpp>

#include "cli/archive_reads.hpp"

namespace tk::cli {

nlohmann::json session_json(const SessionRow& row);
nlohmann::json message_json(const MessageRow& row);

}  // namespace tk::cli

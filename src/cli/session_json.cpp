/*
 * Copies rows member by member into JSON objects, so a member renamed or dropped here changes the
 * shape for each caller. The numbers and flags stay JSON numbers and booleans, not text.
 */
#include "cli/session_json.hpp"

namespace tk::cli {

nlohmann::json session_json(const SessionRow& row) {
  return {{"id", row.id},
          {"agent_session_id", row.agent_session_id},
          {"agent", row.agent},
          {"title", row.title},
          {"project", row.project},
          {"cwd", row.cwd},
          {"started_at", row.started_at},
          {"updated_at", row.updated_at},
          {"message_count", row.message_count},
          {"removed", row.removed}};
}

nlohmann::json message_json(const MessageRow& row) {
  return {{"index", row.index}, {"role", row.role}, {"text", row.text}, {"failed", row.failed}};
}

}  // namespace tk::cli

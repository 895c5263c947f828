#include "sources/goose_db.hpp"

#include <set>

#include "agents/registry.hpp"
#include "sources/agent_db.hpp"
#include "sources/discovery.hpp"
#include "sources/home.hpp"
#include "sources/reading.hpp"
#include "sources/walk.hpp"

namespace tk::sources {

namespace {

constexpr const char* kListQuery =
    "SELECT s.id, s.updated_at, (SELECT MAX(m.id) FROM messages m WHERE m.session_id = s.id) FROM sessions s";
// Used when the first query cannot be prepared, as without a messages table. The NULL keeps three
// columns, so the stamp is built from the same indexes.
constexpr const char* kListQueryWithoutMessages = "SELECT id, updated_at, NULL FROM sessions";
constexpr const char* kSessionQuery = "SELECT * FROM sessions WHERE id = ?1";
constexpr const char* kMessagesQuery = "SELECT * FROM messages WHERE session_id = ?1 ORDER BY id LIMIT ?2";

}  // namespace

std::optional<std::string> goose_db_path() { return agent_db::data_file("goose/sessions/sessions.db"); }

std::vector<LogFile> list_goose_sources() {
  std::vector<LogFile> logs;
  std::set<std::string, std::less<>> in_database;
  if (const auto path = goose_db_path()) {
    const std::optional<std::string> witness = file_witness(*path);
    if (auto db = agent_db::open_readonly(*path)) {
      auto rows = db->prepare(kListQuery);
      if (!rows) rows = db->prepare(kListQueryWithoutMessages);
      if (rows) {
        while (rows->step() == sqlite::Step::row) {
          if (rows->column_type(0) != SQLITE_TEXT) continue;
          std::string id = rows->column_string(0);
          in_database.insert(id);
          if (!is_valid_session_id(id)) continue;
          logs.push_back(LogFile{std::string(agents::id::kGoose), "goose://" + id,
                                 agent_db::stamp({agent_db::stamp_value(*rows, 1), agent_db::stamp_value(*rows, 2)}),
                                 witness});
        }
      }
    }
  }
  if (const auto folder = agent_db::data_dir(agents::data_folder(agents::id::kGoose))) {
    const std::string root = *folder;
    walk_entries(
        root,
        [&](const WalkEntry& entry) {
          if (!has_jsonl_extension(entry.name) || entry.path.size() != root.size() + 1 + entry.name.size()) return;
          const std::string_view id = entry.name.substr(0, entry.name.size() - 6);
          if (in_database.contains(id)) return;
          logs.push_back(file_log(agents::id::kGoose, entry.path, entry.metadata()));
        },
        [&root](std::string_view dir) { return dir != root; });
  }
  return logs;
}

Result<std::string> read_goose_session(const std::string& id) {
  const auto path = goose_db_path();
  if (!path) return fail("Goose database not found");
  auto db = agent_db::open_readonly(*path);
  if (!db) return fail("cannot open Goose database: " + db.error());
  // Running total, carried from the session row into the message rows so that both count together.
  std::size_t size = 0;
  nlohmann::json document = nlohmann::json::object();
  {
    auto row = db->prepare(kSessionQuery);
    if (!row) return fail("cannot read Goose session " + id + ": " + row.error());
    if (auto bound = row->bind_text(1, id); !bound) return fail(bound.error());
    if (row->step() != sqlite::Step::row) return fail("cannot read Goose session " + id + ": Query returned no rows");
    document["session"] = agent_db::row_object(*row, size);
  }
  nlohmann::json& messages = document["messages"] = nlohmann::json::array();
  Status added = agent_db::append_rows(*db, kMessagesQuery, id, messages, size, "goose://" + id);
  if (!added) return added.failure();
  return agent_db::document_text(document, "goose://" + id);
}

}  // namespace tk::sources

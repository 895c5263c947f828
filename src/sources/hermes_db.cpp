#include "sources/hermes_db.hpp"

#include <map>
#include <set>

#include "agents/registry.hpp"
#include "sources/agent_db.hpp"
#include "sources/discovery.hpp"
#include "sources/home.hpp"
#include "sources/reading.hpp"
#include "sources/walk.hpp"
#include "util/utf8.hpp"

namespace tk::sources {

namespace {

// A chain longer than this is cut: a loop of parents written by a fault.
constexpr std::size_t kChainLimit = 64;

// All session columns are fetched and later found by name, so a database lacking an optional one
// can still be listed. The alias makes the computed column findable the same way.
constexpr const char* kListQuery =
    "SELECT s.*, (SELECT MAX(m.id) FROM messages m WHERE m.session_id = s.id) AS tk_last_message FROM sessions s";
constexpr const char* kSessionQuery = "SELECT * FROM sessions WHERE id = ?1";
constexpr const char* kChildrenQuery = "SELECT id FROM sessions WHERE parent_session_id = ?1 ORDER BY started_at, id";
constexpr const char* kMessagesQuery = "SELECT * FROM messages WHERE session_id = ?1 ORDER BY timestamp, id LIMIT ?2";

bool ends_by_compression(std::string_view reason) { return reason == "compression" || reason == "compaction"; }

// What the lister keeps of one session row. Parent and end reason are empty when the column is
// absent or not text; continuations are filled in a second pass, once every row is known.
struct Listed {
  std::string parent;
  std::string end_reason;
  std::string stamp;
  std::vector<std::string> continuations;  // in started_at order of the listing
};

std::string column_text(const sqlite::Statement& row, int column) {
  return column >= 0 && row.column_type(column) == SQLITE_TEXT ? path_text(row.column_text(column)) : std::string();
}

}  // namespace

std::optional<std::string> hermes_db_path() {
  std::string path = join_path(source_home(), ".hermes/state.db");
  if (!agent_db::is_regular_file(path)) return std::nullopt;
  return path;
}

std::vector<LogFile> list_hermes_sources() {
  std::vector<LogFile> logs;
  std::set<std::string, std::less<>> in_database;
  if (const auto path = hermes_db_path()) {
    const std::optional<std::string> witness = file_witness(*path);
    auto db = agent_db::open_readonly(*path);
    auto rows = db ? db->prepare(kListQuery) : Result<sqlite::Statement>(fail("closed"));
    if (rows) {
      const int id_column = agent_db::column_index(*rows, "id");
      const int parent_column = agent_db::column_index(*rows, "parent_session_id");
      const int reason_column = agent_db::column_index(*rows, "end_reason");
      const int started_column = agent_db::column_index(*rows, "started_at");
      const int ended_column = agent_db::column_index(*rows, "ended_at");
      const int count_column = agent_db::column_index(*rows, "message_count");
      const int last_column = agent_db::column_index(*rows, "tk_last_message");
      std::map<std::string, Listed, std::less<>> sessions;
      std::vector<std::pair<std::string, std::string>> order;  // (started_at, id)
      while (id_column >= 0 && rows->step() == sqlite::Step::row) {
        if (rows->column_type(id_column) != SQLITE_TEXT) continue;
        std::string id = rows->column_string(id_column);
        Listed listed;
        listed.parent = column_text(*rows, parent_column);
        listed.end_reason = column_text(*rows, reason_column);
        listed.stamp = agent_db::stamp_value(*rows, ended_column) + ":" + agent_db::stamp_value(*rows, count_column) +
                       ":" + agent_db::stamp_value(*rows, last_column);
        order.emplace_back(agent_db::stamp_value(*rows, started_column), id);
        in_database.insert(id);
        sessions.insert_or_assign(std::move(id), std::move(listed));
      }
      std::sort(order.begin(), order.end());
      for (const auto& [started, id] : order) {
        const Listed& listed = sessions.at(id);
        const auto parent = sessions.find(listed.parent);
        if (parent != sessions.end() && ends_by_compression(parent->second.end_reason)) {
          parent->second.continuations.push_back(id);
        }
      }
      for (const auto& [id, listed] : sessions) {
        // A child with a parent in the table is a continuation (read with
        // its chain) or a sub-agent run; a dangling parent starts a chain.
        if (!listed.parent.empty() && sessions.contains(listed.parent)) continue;
        if (!is_valid_session_id(id)) continue;
        std::string stamp = "v:" + listed.stamp;
        const Listed* link = &listed;
        for (std::size_t n = 0; n < kChainLimit && ends_by_compression(link->end_reason) && !link->continuations.empty(); ++n) {
          const std::string& next = link->continuations.front();
          link = &sessions.at(next);
          stamp += "|" + next + ":" + link->stamp;
        }
        logs.push_back(LogFile{std::string(agents::id::kHermes), "hermes://" + id, std::move(stamp), witness});
      }
    }
  }
  const std::string folder = join_path(source_home(), agents::home_folder(agents::id::kHermes));
  walk_entries(
      folder,
      [&](const WalkEntry& entry) {
        const std::string_view name = entry.name;
        if (!utf8::is_valid(name) || !name.starts_with("session_") || !name.ends_with(".json")) return;
        if (entry.path.size() != folder.size() + 1 + name.size()) return;
        const std::string_view id = name.substr(8, name.size() - 8 - 5);
        if (in_database.contains(id)) return;
        logs.push_back(file_log(agents::id::kHermes, entry.path, entry.metadata()));
      },
      [&folder](std::string_view dir) { return dir != folder; });
  return logs;
}

Result<std::string> read_hermes_session(const std::string& id) {
  const auto path = hermes_db_path();
  if (!path) return fail("Hermes Agent database not found");
  auto db = agent_db::open_readonly(*path);
  if (!db) return fail("cannot open Hermes Agent database: " + db.error());
  std::size_t size = 0;
  nlohmann::json document = nlohmann::json::object();
  // Both references stay valid while the other member is added, because the JSON object is a
  // std::map whose nodes do not move.
  nlohmann::json& sessions = document["sessions"] = nlohmann::json::array();
  nlohmann::json& messages = document["messages"] = nlohmann::json::array();

  auto session = db->prepare(kSessionQuery);
  if (!session) return fail("cannot read Hermes Agent session " + id + ": " + session.error());
  // A failure here is tolerated: the loop then stops after the first session instead of refusing
  // the read.
  auto children = db->prepare(kChildrenQuery);
  auto rows = db->prepare(kMessagesQuery);
  if (!rows) return fail(rows.error());

  std::set<std::string> seen;
  std::string current = id;
  // Ends on a repeated id as well as on the limit: if A leads to B and B back to A, the document
  // holds A and B once each.
  while (sessions.size() < kChainLimit && seen.insert(current).second) {
    (void)session->reset();
    if (auto bound = session->bind_text(1, current); !bound) return fail(bound.error());
    if (session->step() != sqlite::Step::row) {
      // Only a missing first session is an error; a later one that cannot be read ends the chain
      // and keeps what was gathered.
      if (sessions.empty()) return fail("cannot read Hermes Agent session " + id + ": Query returned no rows");
      break;
    }
    nlohmann::json row = agent_db::row_object(*session, size);
    // Must be worked out before the row is moved into the document on the next statement.
    const bool continues = row.contains("end_reason") && row["end_reason"].is_string() &&
                           ends_by_compression(row["end_reason"].get_ref<const std::string&>());
    sessions.push_back(std::move(row));

    (void)rows->reset();
    if (auto bound = rows->bind_text(1, current); !bound) return fail(bound.error());
    if (auto bound = rows->bind_int64(2, agent_db::kMessageLimit); !bound) return fail(bound.error());
    // The message limit applies to the whole chain, since the array is shared by its sessions;
    // once it is full, no further session is visited.
    while (messages.size() < agent_db::kMessageLimit && rows->step() == sqlite::Step::row) {
      messages.push_back(agent_db::row_object(*rows, size));
      if (size > agent_db::kDocumentLimitBytes) return fail(oversize_refusal("hermes://" + id));
    }
    if (!continues || !children || messages.size() >= agent_db::kMessageLimit) break;
    (void)children->reset();
    if (auto bound = children->bind_text(1, current); !bound || children->step() != sqlite::Step::row) break;
    if (children->column_type(0) != SQLITE_TEXT) break;
    current = children->column_string(0);
  }
  return agent_db::document_text(document, "hermes://" + id);
}

}  // namespace tk::sources

#include "sources/opencode_db.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "sources/agent_db.hpp"
#include "sources/home.hpp"
#include "sources/limits.hpp"
#include "util/json_depth.hpp"
#include "util/json_write.hpp"

namespace tk::sources {

namespace {


constexpr const char* kListQuery =
    "SELECT id, time_updated FROM session WHERE time_archived IS NULL ORDER BY time_updated DESC";
constexpr const char* kListQueryWithoutArchive = "SELECT id, time_updated FROM session ORDER BY time_updated DESC";
constexpr const char* kSessionQuery =
    "SELECT id, title, directory, time_created, time_updated FROM session WHERE id = ?1";
// One row per (message, part) pair, and one with a NULL part for a message
// without parts, in message time, message id and part rank order; at most
// 2,000 messages and 200 parts per message, the earliest of each.
//
// The join is made first, against the part table (its message index, or an
// automatic one), and ranked after: joining a ranked subquery instead makes
// SQLite 3.40 scan every ranked part once per message (38 s for 2,000
// messages of 50 parts). `k` tells message rows apart, so parts are ranked
// per message row and per stored message_id value, as a ranking over the
// part table alone would rank them; a message without parts has one row,
// ranked 1. The steps carry rowids, and the data is fetched by them for the
// rows answered: every step materialises its rows, and a stored text of
// 50 MB carried through them was held many times over.
constexpr const char* kMessagesQuery =
    "WITH msgs AS (\n"
    "SELECT id, time_created, rowid AS mr, ROW_NUMBER() OVER () AS k FROM message\n"
    "WHERE session_id = ?1 ORDER BY time_created, id LIMIT 2000\n"
    "),\n"
    "joined AS (\n"
    "SELECT m.k, m.id AS mid, m.time_created AS mt, m.mr,\n"
    "p.message_id AS pm, p.rowid AS pr, p.time_created AS pt, p.id AS pid\n"
    "FROM msgs m\n"
    "LEFT JOIN part p ON p.message_id = m.id\n"
    "),\n"
    "ranked AS (\n"
    "SELECT mid, mt, mr, pr,\n"
    "ROW_NUMBER() OVER (PARTITION BY k, pm ORDER BY pt, pid) AS rn\n"
    "FROM joined\n"
    ")\n"
    "SELECT mid, mt, (SELECT data FROM message WHERE rowid = mr), (SELECT data FROM part WHERE rowid = pr) FROM ranked\n"
    "WHERE rn <= 200\n"
    "ORDER BY mt, mid, rn";

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Failure session_failure(const std::string& id, const std::string& cause) {
  return fail("cannot read OpenCode session " + id + ": " + cause);
}

// Why a record could not be written into the document, or nothing.
std::optional<Failure> refused(const std::string& id, const char* record, Normalized normalized) {
  switch (normalized) {
    case Normalized::written: return std::nullopt;
    case Normalized::too_deep:
      return session_failure(id, std::string(record) + " nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    case Normalized::too_many:
      return session_failure(id, "its records hold more than " + std::to_string(kJsonContainerLimit) +
                                     " objects and arrays");
  }
  return std::nullopt;
}

// The written size of the document pieces, counted as they are gathered:
// a session over the read limit is refused before it is built.
constexpr std::size_t kDocumentFrame = std::string_view("{\"messages\":[],\"session\":}").size();
constexpr std::size_t kMessageFrame = std::string_view("{\"data\":,\"id\":,\"parts\":[],\"time_created\":}").size();

}  // namespace

std::string_view opencode_messages_query() { return kMessagesQuery; }

std::string opencode_session_head(std::string_view directory, std::string_view id, std::int64_t time_created,
                                  std::int64_t time_updated, std::string_view title) {
  std::string session;
  session += '{';
  json_write::key(session, "directory", true);
  json_write::string(session, directory);
  json_write::key(session, "id");
  json_write::string(session, id);
  json_write::key(session, "time_created");
  json_write::integer(session, time_created);
  json_write::key(session, "time_updated");
  json_write::integer(session, time_updated);
  json_write::key(session, "title");
  json_write::string(session, title);
  session += '}';
  return session;
}

std::string opencode_document(const std::vector<OpencodeDocumentMessage>& messages, const std::string& session,
                              std::size_t size) {
  std::string out;
  out.reserve(size);
  out += "{\"messages\":[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const OpencodeDocumentMessage& message = messages[i];
    if (i != 0) out += ',';
    out += "{\"data\":";
    out += message.data;
    out += ",\"id\":";
    out += message.id;
    out += ",\"parts\":[";
    for (std::size_t k = 0; k < message.parts.size(); ++k) {
      if (k != 0) out += ',';
      out += message.parts[k];
    }
    out += "],\"time_created\":";
    out += message.time_created;
    out += '}';
  }
  out += "],\"session\":";
  out += session;
  out += '}';
  return out;
}

Normalized append_normalized_json(std::string& out, std::string_view text, std::size_t& container_budget) {
  // Checked before anything is built: writing a tree back recurses once per
  // level, and the tree costs tens of bytes for each object and array.
  switch (check_json(text, kMaxJsonDepth, &container_budget)) {
    case JsonCheck::valid: break;
    case JsonCheck::invalid: out += "null"; return Normalized::written;
    case JsonCheck::too_deep: return Normalized::too_deep;
    case JsonCheck::too_many: return Normalized::too_many;
  }
  // The default object type is an ordered std::map: members come out sorted
  // by their bytes, and a repeated name is overwritten by its later value.
  const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    out += "null";
    return Normalized::written;
  }
  out += value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  return Normalized::written;
}

bool append_normalized_json(std::string& out, std::string_view text) {
  std::size_t unlimited = static_cast<std::size_t>(-1);
  return append_normalized_json(out, text, unlimited) == Normalized::written;
}

std::optional<std::string> opencode_db_path() {
  // An empty XDG_DATA_HOME counts as unset, as for every XDG variable.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] != '\0') {
    std::string candidate = join_path(xdg, "opencode/opencode.db");
    if (is_regular_file(candidate)) return candidate;
  }
  const std::string home = source_home();
  static constexpr const char* kUnderHome[] = {
      ".local/share/opencode/opencode.db",
      "AppData/Local/opencode/opencode.db",
      "Library/Application Support/opencode/opencode.db",
  };
  for (const char* relative : kUnderHome) {
    std::string candidate = join_path(home, relative);
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<sqlite::Database> opencode_connection() {
  const auto path = opencode_db_path();
  if (!path) return std::nullopt;
  auto db = agent_db::open_readonly(*path);
  if (!db) return std::nullopt;
  return std::move(db).value();
}

std::vector<OpencodeListed> list_opencode_sessions(const sqlite::Database& db) {
  std::vector<OpencodeListed> sessions;
  auto stmt = db.prepare(kListQuery);
  if (!stmt) stmt = db.prepare(kListQueryWithoutArchive);  // an older database without time_archived
  if (!stmt) return sessions;
  while (stmt->step() == sqlite::Step::row) {
    if (stmt->column_type(0) != SQLITE_TEXT) continue;
    const int type = stmt->column_type(1);
    if (type != SQLITE_INTEGER && type != SQLITE_NULL) continue;
    sessions.push_back(OpencodeListed{stmt->column_string(0), stmt->column_int64(1)});
  }
  return sessions;
}

Result<std::string> read_opencode_session(const std::string& id) {
  auto db = opencode_connection();
  if (!db) return fail("OpenCode database not found");
  return read_opencode_document(*db, id, "opencode://");
}

Result<std::string> read_opencode_document(const sqlite::Database& database, const std::string& id,
                                           std::string_view scheme) {
  const sqlite::Database* db = &database;
  const std::string source = std::string(scheme) + id;
  std::string session;
  {
    auto stmt = db->prepare(kSessionQuery);
    if (!stmt) return session_failure(id, stmt.error());
    if (auto bound = stmt->bind_text(1, id); !bound) return session_failure(id, bound.error());
    switch (stmt->step()) {
      case sqlite::Step::row: break;
      case sqlite::Step::done: return session_failure(id, "Query returned no rows");
      case sqlite::Step::error: return session_failure(id, stmt->error_text());
    }
    static constexpr const char* kColumns[] = {"id", "title", "directory", "time_created", "time_updated"};
    for (int column = 0; column < 5; ++column) {
      const int wanted = column < 3 ? SQLITE_TEXT : SQLITE_INTEGER;
      if (stmt->column_type(column) != wanted) {
        return session_failure(id, std::string("column ") + kColumns[column] + " is not " +
                                       (wanted == SQLITE_TEXT ? "text" : "an integer"));
      }
    }
    session = opencode_session_head(stmt->column_text(2), stmt->column_text(0), stmt->column_int64(3),
                                    stmt->column_int64(4), stmt->column_text(1));
  }

  auto rows = db->prepare(kMessagesQuery);
  if (!rows) return fail(rows.error());
  if (auto bound = rows->bind_text(1, id); !bound) return fail(bound.error());

  std::vector<OpencodeDocumentMessage> messages;
  std::unordered_map<std::string, std::size_t> position_by_id;
  std::size_t size = kDocumentFrame + session.size();
  std::size_t containers = kJsonContainerLimit;
  const auto over_limit = [&] { return size > kReadLimitBytes; };
  if (over_limit()) return fail(oversize_refusal(source));
  // An error while stepping ends the rows; what was gathered stays.
  while (rows->step() == sqlite::Step::row) {
    const int part_type = rows->column_type(3);
    if (rows->column_type(0) != SQLITE_TEXT || rows->column_type(1) != SQLITE_INTEGER ||
        rows->column_type(2) != SQLITE_TEXT || (part_type != SQLITE_TEXT && part_type != SQLITE_NULL)) {
      continue;
    }
    std::string message_id = rows->column_string(0);
    auto [slot, inserted] = position_by_id.try_emplace(message_id, messages.size());
    if (inserted) {
      OpencodeDocumentMessage& message = messages.emplace_back();
      json_write::string(message.id, message_id);
      json_write::integer(message.time_created, rows->column_int64(1));
      if (auto refusal = refused(id, "message data", append_normalized_json(message.data, rows->column_text(2), containers))) {
        return *refusal;
      }
      size += kMessageFrame + message.id.size() + message.time_created.size() + message.data.size() +
              (messages.size() > 1 ? 1 : 0);
    }
    if (part_type == SQLITE_TEXT) {
      std::vector<std::string>& parts = messages[slot->second].parts;
      std::string& part = parts.emplace_back();
      if (auto refusal = refused(id, "part data", append_normalized_json(part, rows->column_text(3), containers))) {
        return *refusal;
      }
      size += part.size() + (parts.size() > 1 ? 1 : 0);
    }
    if (over_limit()) return fail(oversize_refusal(source));
  }

  return opencode_document(messages, session, size);
}

}  // namespace tk::sources

#include "sources/copilot_store.hpp"

#include <sys/stat.h>

#include "sources/agent_db.hpp"
#include "sources/home.hpp"
#include "sources/limits.hpp"
#include "util/json_write.hpp"

namespace tk::sources {

namespace {


// Sorting uses updated_at alone while the returned value falls back to created_at. SQLite sorts
// NULL lowest, so sessions without updated_at come last but still carry a value.
constexpr const char* kListQuery = "SELECT id, COALESCE(updated_at, created_at) FROM sessions ORDER BY updated_at DESC";
constexpr const char* kSessionQuery =
    "SELECT id, cwd, branch, summary, created_at, updated_at\n"
    "FROM sessions WHERE id = ?1";
// The LIMIT ends a longer session after its first 5000 turns without raising an error.
constexpr const char* kTurnsQuery =
    "SELECT user_message, assistant_response, timestamp, turn_index\n"
    "FROM turns WHERE session_id = ?1 ORDER BY turn_index LIMIT 5000";

// Asks for the stored type before the text is read, because SQLite converts a value when it is
// read as another type and the mismatch would go unnoticed.
bool is_text_or_null(const sqlite::Statement& stmt, int column) {
  const int type = stmt.column_type(column);
  return type == SQLITE_TEXT || type == SQLITE_NULL;
}

// Without this test SQLite would coerce other types, reading a REAL 2.7 as 2.
bool is_integer_or_null(const sqlite::Statement& stmt, int column) {
  const int type = stmt.column_type(column);
  return type == SQLITE_INTEGER || type == SQLITE_NULL;
}

// NULL reads as "" (column_text yields an empty view for it).
void text_member(std::string& out, std::string_view name, const sqlite::Statement& stmt, int column, bool first = false) {
  json_write::key(out, name, first);
  json_write::string(out, stmt.column_text(column));
}

Failure session_failure(const std::string& id, const std::string& cause) {
  return fail("cannot read Copilot session " + id + ": " + cause);
}

// Writes the `session` object from the session query's row; members in
// ascending byte order of their names.
void write_session(std::string& out, const sqlite::Statement& row) {
  out += '{';
  // Column numbers follow the SELECT list of kSessionQuery, not the order of writing, so a change
  // to that list must be repeated here.
  text_member(out, "branch", row, 2, true);
  text_member(out, "created_at", row, 4);
  text_member(out, "cwd", row, 1);
  text_member(out, "id", row, 0);
  text_member(out, "summary", row, 3);
  text_member(out, "updated_at", row, 5);
  out += '}';
}

// Expects a row of kTurnsQuery whose column types read_copilot_session has already checked.
void write_turn(std::string& out, const sqlite::Statement& row) {
  out += '{';
  text_member(out, "assistant_response", row, 1, true);
  text_member(out, "timestamp", row, 2);
  json_write::key(out, "turn_index");
  json_write::integer(out, row.column_int64(3));  // NULL reads as 0
  text_member(out, "user_message", row, 0);
  out += '}';
}

}  // namespace

std::optional<std::string> copilot_db_path() {
  std::string path = join_path(join_path(source_home(), ".copilot"), "session-store.db");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

Result<sqlite::Database> open_copilot_db(const std::string& path) { return agent_db::open_readonly(path); }

std::vector<ListedSession> list_copilot_sessions(const sqlite::Database& db) {
  std::vector<ListedSession> sessions;
  auto stmt = db.prepare(kListQuery);
  if (!stmt) return sessions;
  while (stmt->step() == sqlite::Step::row) {
    // The id must be text, while a NULL update value is let through: it means both timestamps are
    // NULL.
    if (stmt->column_type(0) != SQLITE_TEXT || !is_text_or_null(*stmt, 1)) continue;
    sessions.push_back(ListedSession{stmt->column_string(0), stmt->column_string(1)});
  }
  return sessions;
}

Result<std::string> read_copilot_session(const std::string& id) {
  const auto path = copilot_db_path();
  if (!path) return fail("Copilot database not found");
  auto db = open_copilot_db(*path);
  if (!db) return fail("cannot open Copilot database: " + db.error());

  std::string out = "{\"session\":";
  {
    auto stmt = db->prepare(kSessionQuery);
    if (!stmt) return session_failure(id, stmt.error());
    if (auto bound = stmt->bind_text(1, id); !bound) return session_failure(id, bound.error());
    switch (stmt->step()) {
      case sqlite::Step::row: break;
      case sqlite::Step::done: return session_failure(id, "Query returned no rows");
      case sqlite::Step::error: return session_failure(id, stmt->error_text());
    }
    // Listed in the SELECT order of kSessionQuery, so that the column index picks the right name
    // for the error text.
    static constexpr const char* kColumns[] = {"id", "cwd", "branch", "summary", "created_at", "updated_at"};
    if (stmt->column_type(0) != SQLITE_TEXT) return session_failure(id, "column id is not text");
    for (int column = 1; column < 6; ++column) {
      if (!is_text_or_null(*stmt, column)) {
        return session_failure(id, std::string("column ") + kColumns[column] + " is neither text nor NULL");
      }
    }
    write_session(out, *stmt);
  }
  constexpr std::size_t kClosing = 2;  // "]}"
  // Reserves room for the closing brackets: with 100 bytes written and 50 more expected, 152 is
  // compared with the limit.
  const auto over_limit = [&](std::size_t more) { return out.size() + more + kClosing > kReadLimitBytes; };
  const auto refusal = [&] { return fail(oversize_refusal("copilot://" + id)); };

  out += ",\"turns\":[";
  // A long summary can exceed the limit before a single turn is read.
  if (over_limit(0)) return refusal();
  auto turns = db->prepare(kTurnsQuery);
  if (!turns) return fail(turns.error());
  if (auto bound = turns->bind_text(1, id); !bound) return fail(bound.error());
  bool first = true;
  // An error while stepping ends the list; the turns read so far stay.
  while (turns->step() == sqlite::Step::row) {
    // Skipping here leaves `first` untouched, so a dropped turn adds no stray comma.
    if (!is_text_or_null(*turns, 0) || !is_text_or_null(*turns, 1) || !is_text_or_null(*turns, 2) ||
        !is_integer_or_null(*turns, 3)) {
      continue;
    }
    // Written text is never shorter than the columns it escapes: a turn
    // that cannot fit is refused before it is written.
    const std::size_t columns =
        turns->column_text(0).size() + turns->column_text(1).size() + turns->column_text(2).size();
    if (over_limit(columns)) return refusal();
    if (!first) out += ',';
    first = false;
    write_turn(out, *turns);
    // Escapes, member names and punctuation come on top of the column sizes, so a turn that passed
    // the estimate is measured again once written.
    if (over_limit(0)) return refusal();
  }
  out += "]}";
  return out;
}

}  // namespace tk::sources

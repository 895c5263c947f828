/*
 * Looks up parent and child sessions in the session_cache table by the ids their agents gave them.
 * One path returns full rows for an id, both the sessions that carry it and those that name it as
 * parent; the other starts from a source and returns just the child files. Each call opens its own
 * database, and a failed step discards the rows read so far.
 */
#include "cache/session_links.hpp"

#include <optional>
#include <string_view>

#include "cache/database.hpp"

namespace tk {

namespace {

// Bounded: an attacker's logs may all name one parent.
constexpr int kLinkLimit = 500;
// The column order must match the array in read_linked, which fills its fields by position.
constexpr std::string_view kColumns =
    "SELECT session_id, agent, title, file_path, started_at, agent_session_id, parent_agent_session_id "
    "FROM session_cache ";
constexpr std::string_view kBySelf = "WHERE agent_session_id = ?1 AND agent_session_id <> '' ORDER BY started_at LIMIT ?2";
constexpr std::string_view kByParent =
    "WHERE parent_agent_session_id = ?1 AND parent_agent_session_id <> '' ORDER BY started_at LIMIT ?2";

// A single column that does not read as text drops the whole row, so callers never see a
// half-filled session.
std::optional<LinkedSession> read_linked(const sqlite::Statement& statement) {
  LinkedSession row;
  std::string* columns[] = {&row.session_id, &row.agent,           &row.title,
                            &row.file_path,  &row.started_at,      &row.agent_session_id,
                            &row.parent_agent_session_id};
  int column = 0;
  for (std::string* out : columns) {
    auto value = statement.text_if(column++);
    if (!value) return std::nullopt;
    out->assign(*value);
  }
  return row;
}

// `where` must use ?1 for the id and ?2 for the limit. The limit applies to each list separately
// and keeps the earliest starts: of 620 children, the 500 oldest are read. Rows that read_linked
// drops still count towards it, so 3 unreadable ones among those leave 497.
Result<std::vector<LinkedSession>> read_linked_rows(const sqlite::Database& db, std::string_view where,
                                                    const std::string& id) {
  auto statement = db.prepare(std::string(kColumns) + std::string(where));
  if (!statement) return statement.failure();
  if (auto bound = statement->bind_text(1, id); !bound) return bound.failure();
  if (auto bound = statement->bind_int64(2, kLinkLimit); !bound) return bound.failure();
  std::vector<LinkedSession> rows;
  for (;;) {
    switch (statement->step()) {
      case sqlite::Step::row:
        if (auto row = read_linked(*statement)) rows.push_back(std::move(*row));
        continue;
      case sqlite::Step::done:
        return rows;
      case sqlite::Step::error:
        return fail(statement->error_text());
    }
  }
}

// Joins the table to itself. The agent must match because two agents could use the same id, and
// children from the parent's own source are left out since only other files are wanted. There is
// one result per joined row, so a file holding three matching children is listed three times.
constexpr std::string_view kChildFiles =
    "SELECT child.file_path FROM session_cache AS parent JOIN session_cache AS child "
    "ON child.parent_agent_session_id = parent.agent_session_id AND child.agent = parent.agent "
    "WHERE parent.source_key = ?1 AND parent.agent = ?2 AND parent.agent_session_id <> '' "
    "AND child.source_key <> parent.source_key ORDER BY child.started_at LIMIT ?3";

}  // namespace

Result<std::vector<std::string>> child_files_of_blocking(const std::string& agent, const std::string& parent_source) {
  auto db = open_db();
  if (!db) return db.failure();
  auto statement = db->prepare(kChildFiles);
  if (!statement) return statement.failure();
  if (auto bound = statement->bind_text(1, parent_source); !bound) return bound.failure();
  if (auto bound = statement->bind_text(2, agent); !bound) return bound.failure();
  if (auto bound = statement->bind_int64(3, kLinkLimit); !bound) return bound.failure();
  std::vector<std::string> files;
  for (;;) {
    switch (statement->step()) {
      case sqlite::Step::row:
        if (auto path = statement->text_if(0)) files.emplace_back(*path);
        continue;
      case sqlite::Step::done:
        return files;
      case sqlite::Step::error:
        return fail(statement->error_text());
    }
  }
}

Result<SessionLinks> load_session_links_blocking(const std::string& agent_session_id) {
  // Answers before the database is opened, so an empty id succeeds with two empty lists even when
  // the cache cannot be opened.
  if (agent_session_id.empty()) return SessionLinks{};
  auto db = open_db();
  if (!db) return db.failure();
  auto sessions = read_linked_rows(*db, kBySelf, agent_session_id);
  if (!sessions) return sessions.failure();
  auto children = read_linked_rows(*db, kByParent, agent_session_id);
  if (!children) return children.failure();
  return SessionLinks{std::move(sessions).value(), std::move(children).value()};
}

}  // namespace tk

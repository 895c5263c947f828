/*
 * Answers the command line's questions about cached sessions and messages straight from the SQLite
 * cache. Each query opens its own read-only connection through open_cache, which refuses a missing
 * cache or one of another schema version, and closes it on return. Session queries share one
 * column list, one row reader and one stepping loop, and differ in their WHERE clause and in how
 * many rows they accept. Failures come back as results with a message. Day arithmetic for the date
 * filters is done here too, on plain year-month-day text.
 */
#include "cli/archive_reads.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>

#include "cache/database.hpp"
#include "util/sqlite.hpp"

namespace tk::cli {

namespace {

// A connection that can only read: the command line never creates,
// migrates or rebuilds the window's cache.
Result<sqlite::Database> open_cache() {
  auto path = cache_file_path();
  if (!path) return path.failure();
  // The cache must exist already: creating an empty one would hide that
  // nothing was ever scanned.
  if (::access(path->c_str(), F_OK) != 0) {
    return fail("no archive yet at " + *path + ": open Threadkeep once so that it scans the agents' logs");
  }
  // Read-only is asked for twice, in the URI and in the flags; the URI form needs SQLITE_OPEN_URI
  // to be understood. NOMUTEX leaves out SQLite's own locking of the connection, so one connection
  // must not be used by two threads at once.
  auto db = sqlite::Database::open(sqlite::file_uri(*path, "mode=ro"),
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return db.failure();
  db->set_busy_timeout(kCacheBusyTimeoutMs);
  auto version = db->prepare("PRAGMA user_version;");
  if (!version) return version.failure();
  if (version->step() != sqlite::Step::row) return fail(version->error_text());
  // Older and newer schemas are both refused, since the queries below name columns that another
  // schema may lack.
  if (version->column_int64(0) != kCacheSchemaVersion) {
    return fail("the archive at " + *path + " was written by another version of Threadkeep: open the window once to bring it up to date");
  }
  return std::move(db).value();
}

// read_session reads these columns by position, so a change in their order or number must be made
// in both places. The trailing space lets a WHERE clause be appended directly.
constexpr std::string_view kSessionColumns =
    "SELECT session_id, agent_session_id, agent, title, project, cwd, started_at, updated_at, message_count, "
    "removed_at IS NOT NULL FROM session_cache ";

SessionRow read_session(const sqlite::Statement& s) {
  SessionRow row;
  row.id = s.column_string(0);
  row.agent_session_id = s.column_string(1);
  row.agent = s.column_string(2);
  row.title = s.column_string(3);
  row.project = s.column_string(4);
  row.cwd = s.column_string(5);
  row.started_at = s.column_string(6);
  row.updated_at = s.column_string(7);
  row.message_count = s.column_int64(8);
  row.removed = s.column_int64(9) != 0;
  return row;
}

// Steps the statement until it is done or at_most rows are held. The count is checked after a row
// is added, so at_most must be 1 or more to mean what it says. Stopping early leaves the statement
// mid-query, and it needs a reset before it is bound again.
Result<std::vector<SessionRow>> collect(const sqlite::Statement& s, std::size_t at_most) {
  std::vector<SessionRow> rows;
  for (;;) {
    switch (s.step()) {
      case sqlite::Step::row:
        rows.push_back(read_session(s));
        if (rows.size() >= at_most) return rows;
        continue;
      case sqlite::Step::done: return rows;
      case sqlite::Step::error: return fail(s.error_text());
    }
  }
}

// A list of values as "?, ?, ?" bound from `first` on.
std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace

// Opens the cache and drops the connection at once, so a caller gets the same error text a query
// would give.
Status check_cache() {
  auto db = open_cache();
  if (!db) return db.failure();
  return ok_status();
}

bool is_day(std::string_view day) { return next_day(day).has_value(); }

// Checks the shape, then the calendar, and steps through sys_days so that month and year ends
// carry over: 2024-02-28 gives 2024-02-29, 2023-12-31 gives 2024-01-01, and 2023-02-29 gives
// nothing.
std::optional<std::string> next_day(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  auto number = [&](std::size_t at, std::size_t n, auto& out) {
    const char* begin = day.data() + at;
    auto [end, ec] = std::from_chars(begin, begin + n, out);
    // The whole field must be digits that parse: from_chars would otherwise stop early and accept
    // "1x" as 1.
    return ec == std::errc() && end == begin + n;
  };
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!date.ok()) return std::nullopt;
  const std::chrono::year_month_day after{std::chrono::sys_days{date} + std::chrono::days{1}};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(after.year()), static_cast<unsigned>(after.month()),
                static_cast<unsigned>(after.day()));
  return std::string(out);
}

Result<std::vector<SessionRow>> list_sessions(const SessionListing& listing) {
  auto db = open_cache();
  if (!db) return db.failure();
  std::string sql(kSessionColumns);
  // An always-true condition, so that each filter can be appended with AND whichever of them is
  // present.
  sql += "WHERE 1";
  if (!listing.agents.empty()) sql += " AND agent IN (" + placeholders(listing.agents.size()) + ")";
  if (!listing.projects.empty()) {
    sql += " AND lower(project) IN (" + placeholders(listing.projects.size()) + ")";
  }
  if (!listing.since.empty()) sql += " AND updated_at >= ?";
  // With the since filter this keeps sessions that overlap the range, not just those that lie
  // inside it.
  if (!listing.until.empty()) sql += " AND started_at < ?";
  sql += " ORDER BY updated_at DESC LIMIT ? OFFSET ?";
  auto s = db->prepare(sql);
  if (!s) return s.failure();
  // Values are bound in the order their placeholders were appended above; a new filter must take
  // the same place in both sequences.
  int at = 1;
  for (const auto& agent : listing.agents) {
    if (auto b = s->bind_text(at++, agent); !b) return b.failure();
  }
  for (auto project : listing.projects) {
    // Folds A to Z only, as SQLite's built-in lower() does, so both sides of the comparison agree
    // on other letters.
    std::transform(project.begin(), project.end(), project.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    if (auto b = s->bind_text(at++, project); !b) return b.failure();
  }
  if (!listing.since.empty()) {
    if (auto b = s->bind_text(at++, listing.since); !b) return b.failure();
  }
  if (!listing.until.empty()) {
    // The bound is the day after, exclusive, so the whole last day counts: until 2024-02-28
    // compares started_at with 2024-02-29.
    const auto end = next_day(listing.until);
    if (!end) return fail("not a day: " + listing.until);
    if (auto b = s->bind_text(at++, *end); !b) return b.failure();
  }
  // SQLite reads a negative LIMIT as no limit, so it is raised to 0 here.
  const std::int64_t limit = std::clamp<std::int64_t>(listing.limit, 0, kMaxListing);
  if (auto b = s->bind_int64(at++, limit); !b) return b.failure();
  if (auto b = s->bind_int64(at++, std::max<std::int64_t>(listing.offset, 0)); !b) return b.failure();
  // A limit of 0 already yields no rows from the SQL; the 1 just keeps to what collect expects.
  return collect(*s, static_cast<std::size_t>(std::max<std::int64_t>(limit, 1)));
}

Result<SessionRow> find_session(std::string_view key) {
  if (key.empty()) return fail("no session id given");
  auto db = open_cache();
  if (!db) return db.failure();
  // An exact id, or an old id the session moved from, wins over prefixes.
  {
    auto s = db->prepare(std::string(kSessionColumns) +
                         "WHERE session_id = ?1 OR session_id = (SELECT new_id FROM session_alias WHERE old_id = ?1) "
                         "LIMIT 1");
    if (!s) return s.failure();
    if (auto b = s->bind_text(1, key); !b) return b.failure();
    auto rows = collect(*s, 1);
    if (!rows) return rows.failure();
    if (!rows->empty()) return std::move(rows->front());
  }
  // substr compares the prefix literally, where LIKE would treat % and _ in the key as wildcards.
  // Three rows are enough to tell one match, two and several apart.
  auto s = db->prepare(std::string(kSessionColumns) +
                       "WHERE substr(session_id, 1, length(?1)) = ?1 "
                       "OR (agent_session_id <> '' AND substr(agent_session_id, 1, length(?1)) = ?1) LIMIT 3");
  if (!s) return s.failure();
  if (auto b = s->bind_text(1, key); !b) return b.failure();
  auto rows = collect(*s, 3);
  if (!rows) return rows.failure();
  const std::string shown(key);
  if (rows->empty()) return fail("no session matches " + shown);
  if (rows->size() > 1) {
    return fail(shown + " matches " + (rows->size() > 2 ? std::string("several") : std::string("2")) +
                " sessions: give more of the id");
  }
  return std::move(rows->front());
}

// Rows follow the order of ids: an unknown id is skipped and a repeated one gives its row again.
// Old ids are not followed through session_alias here.
Result<std::vector<SessionRow>> sessions_by_id(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<SessionRow>{};
  auto db = open_cache();
  if (!db) return db.failure();
  auto s = db->prepare(std::string(kSessionColumns) + "WHERE session_id = ?1");
  if (!s) return s.failure();
  std::vector<SessionRow> rows;
  for (const auto& id : ids) {
    if (auto b = s->bind_text(1, id); !b) return b.failure();
    auto found = collect(*s, 1);
    if (!found) return found.failure();
    for (auto& row : *found) rows.push_back(std::move(row));
    // collect stops at the first row found, and SQLite refuses new bindings on a statement that is
    // still mid-query.
    if (auto r = s->reset(); !r) return r.failure();
  }
  return rows;
}

// Returns the half-open range from <= message_index < to, so 0 and 20 give indexes 0 to 19. The
// writer stores a session's title as a row with index -1, which a from of 0 or more leaves out.
// The texts are the search forms the writer stored, and blank messages have no row, so indexes can
// have gaps.
Result<std::vector<MessageRow>> load_messages(const std::string& session_id, std::int64_t from, std::int64_t to) {
  auto db = open_cache();
  if (!db) return db.failure();
  auto s = db->prepare(
      "SELECT message_index, role, text, failed FROM messages WHERE session_id = ?1 AND message_index >= ?2 "
      "AND message_index < ?3 ORDER BY message_index");
  if (!s) return s.failure();
  if (auto b = s->bind_text(1, session_id); !b) return b.failure();
  if (auto b = s->bind_int64(2, from); !b) return b.failure();
  if (auto b = s->bind_int64(3, to); !b) return b.failure();
  std::vector<MessageRow> rows;
  for (;;) {
    switch (s->step()) {
      case sqlite::Step::row:
        rows.push_back({s->column_int64(0), s->column_string(1), s->column_string(2), s->column_int64(3) != 0});
        continue;
      case sqlite::Step::done: return rows;
      case sqlite::Step::error: return fail(s->error_text());
    }
  }
}

}  // namespace tk::cli

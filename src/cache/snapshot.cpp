// load_cache_snapshot: the whole session table, newest activity first, and
// the whole source table with whether the search index is still to be built
// (so a start after a stopped first scan waits for it as that scan would
// have). Plain reads outside a transaction; a row whose
// columns do not have the expected types is left out. The page may ask for
// the summaries in two parts (a first screenful, then the rest with the
// sources), so that a large archive is drawn before it is read whole.

#include "cache/snapshot.hpp"

#include <map>
#include <optional>
#include <string_view>

#include "archive/kept_copies.hpp"
#include "cache/database.hpp"

namespace tk {

namespace {

constexpr std::string_view kSelectSummaries =
    "SELECT source_key, session_id, agent, title, project, cwd, started_at, updated_at, message_count, "
    "user_message_count, code_block_count, file_path, source_stamp, parser_version, removed_at "
    "FROM session_cache ORDER BY updated_at DESC";
constexpr std::string_view kPageSuffix = " LIMIT ?1 OFFSET ?2";
constexpr std::string_view kSelectSources =
    "SELECT source_key, source_stamp, parser_version, ok, skipped_lines, updated_at FROM source_state";
constexpr std::string_view kIndexPending = "SELECT EXISTS (SELECT 1 FROM index_backlog)";
constexpr std::string_view kSelectAliases = "SELECT old_id, new_id FROM session_alias ORDER BY old_id";

// Reads the columns of the current row in order; any column of another
// storage class marks the row unreadable.
class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& statement) : statement_(statement) {}

  void text(std::string& out) {
    if (auto value = statement_.text_if(column_++)) {
      out.assign(*value);
    } else {
      readable_ = false;
    }
  }
  void integer(std::int64_t& out) {
    if (auto value = statement_.int64_if(column_++)) {
      out = *value;
    } else {
      readable_ = false;
    }
  }
  // NULL is absent; any other class than an integer marks the row unreadable.
  void optional_integer(std::optional<std::int64_t>& out) {
    const int column = column_++;
    if (statement_.is_null(column)) return;
    if (auto value = statement_.int64_if(column)) {
      out = *value;
    } else {
      readable_ = false;
    }
  }
  [[nodiscard]] bool readable() const { return readable_; }

 private:
  const sqlite::Statement& statement_;
  int column_ = 0;
  bool readable_ = true;
};

std::optional<SessionSummaryRow> read_summary(const sqlite::Statement& statement) {
  SessionSummaryRow row;
  RowReader r(statement);
  r.text(row.source_key);
  r.text(row.id);
  r.text(row.agent);
  r.text(row.title);
  r.text(row.project);
  r.text(row.cwd);
  r.text(row.started_at);
  r.text(row.updated_at);
  r.integer(row.message_count);
  r.integer(row.user_message_count);
  r.integer(row.code_block_count);
  r.text(row.file_path);
  r.text(row.source_stamp);
  r.integer(row.parser_version);
  r.optional_integer(row.removed_at_ms);
  if (!r.readable()) return std::nullopt;
  return row;
}

std::optional<std::pair<std::string, std::string>> read_alias(const sqlite::Statement& statement) {
  std::pair<std::string, std::string> alias;
  RowReader r(statement);
  r.text(alias.first);
  r.text(alias.second);
  if (!r.readable()) return std::nullopt;
  return alias;
}

std::optional<SourceStateRow> read_source(const sqlite::Statement& statement) {
  SourceStateRow row;
  std::int64_t ok = 0;
  RowReader r(statement);
  r.text(row.source_key);
  r.text(row.source_stamp);
  r.integer(row.parser_version);
  r.integer(ok);
  r.integer(row.skipped_lines);
  r.text(row.updated_at);
  if (!r.readable()) return std::nullopt;
  row.ok = ok != 0;
  return row;
}

template <class Row, class ReadRow>
Result<std::vector<Row>> read_rows(const sqlite::Statement& statement, ReadRow read_row) {
  std::vector<Row> rows;
  for (;;) {
    switch (statement.step()) {
      case sqlite::Step::row:
        if (auto row = read_row(statement)) rows.push_back(std::move(*row));
        continue;
      case sqlite::Step::done:
        return rows;
      case sqlite::Step::error:
        return fail(statement.error_text());
    }
  }
}

template <class Row, class ReadRow>
Result<std::vector<Row>> read_all(const sqlite::Database& db, std::string_view sql, ReadRow read_row) {
  auto statement = db.prepare(sql);
  if (!statement) return statement.failure();
  return read_rows<Row>(*statement, read_row);
}

Result<std::vector<SessionSummaryRow>> read_summaries(const sqlite::Database& db, const SnapshotRequest& request) {
  if (request.offset == 0 && !request.limit) return read_all<SessionSummaryRow>(db, kSelectSummaries, read_summary);
  auto statement = db.prepare(std::string(kSelectSummaries) + std::string(kPageSuffix));
  if (!statement) return statement.failure();
  // A negative limit is SQLite's "no limit".
  if (auto bound = statement->bind_int64(1, request.limit.value_or(-1)); !bound) return bound.failure();
  if (auto bound = statement->bind_int64(2, request.offset); !bound) return bound.failure();
  return read_rows<SessionSummaryRow>(*statement, read_summary);
}

}  // namespace

Result<CacheSnapshot> load_cache_snapshot_blocking(const SnapshotRequest& request) {
  auto db = open_db();
  if (!db) return db.failure();
  auto summaries = read_summaries(*db, request);
  if (!summaries) return summaries.failure();
  auto aliases = read_all<std::pair<std::string, std::string>>(*db, kSelectAliases, read_alias);
  if (!aliases) return aliases.failure();
  // Those kept beside the copies outlive a rebuilt cache.
  std::map<std::string, std::string> all_aliases(aliases->begin(), aliases->end());
  for (auto& [old_id, new_id] : archive::remembered_aliases()) all_aliases.try_emplace(old_id, std::move(new_id));
  aliases->assign(all_aliases.begin(), all_aliases.end());
  if (!request.sources) return CacheSnapshot{std::move(summaries).value(), {}, false, std::move(aliases).value()};
  auto sources = read_all<SourceStateRow>(*db, kSelectSources, read_source);
  if (!sources) return sources.failure();
  auto pending = sqlite::first_integer(*db, kIndexPending);
  if (!pending) return pending.failure();
  return CacheSnapshot{std::move(summaries).value(), std::move(sources).value(), *pending != 0,
                       std::move(aliases).value()};
}

}  // namespace tk

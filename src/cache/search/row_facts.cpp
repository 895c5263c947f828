/*
 * Turns the messages table and FTS5's docsize table into in-memory arrays that a search can index
 * by rowid. Each request finds which file the connection has open, drops the arrays when they
 * belong to another one, reads the rows past the last one held and returns a view. Session ids are
 * interned as small ordinals on the way, so the arrays and the name list belong together and are
 * replaced together. One mutex covers this sequence from the file check to the copy of the view.
 */
#include "cache/search/row_facts.hpp"
#include "util/file_identity.hpp"

namespace tk {

// SQLite keeps this figure when rows are deleted, so losing the newest messages does not look like
// a rebuilt table, as it would with max(rowid).
Result<std::int64_t> last_message_rowid(const sqlite::Database& db) {
  return sqlite::first_integer(db, "SELECT seq FROM sqlite_sequence WHERE name = 'messages'");
}

// The comparison is exact, case included. Unrecognised text gives `other`; `unknown` is not
// returned here, as it marks placeholders for missing rows.
RowRole row_role_of(std::string_view role) {
  if (role == "user") return RowRole::user;
  if (role == "assistant") return RowRole::assistant;
  if (role == "tool") return RowRole::tool;
  if (role == "system") return RowRole::system;
  if (role == "title") return RowRole::title;
  return RowRole::other;
}

std::uint32_t SessionNames::intern(std::string_view id) {
  std::lock_guard lock(mutex_);
  // The next free ordinal is the list's current length, so names_[ordinal] is the id itself. Both
  // steps need the same lock, or two new ids could get one ordinal.
  auto [it, added] = ordinals_.try_emplace(std::string(id), static_cast<std::uint32_t>(names_.size()));
  if (added) names_.emplace_back(id);
  return it->second;
}

std::vector<std::string> SessionNames::snapshot() const {
  std::lock_guard lock(mutex_);
  return names_;
}

std::size_t SessionNames::size() const {
  std::lock_guard lock(mutex_);
  return names_.size();
}

class RowFactsCache {
 public:
  static RowFactsCache& instance() {
    static RowFactsCache cache;
    return cache;
  }

  Result<RowFactsView> current(const sqlite::Database& db) {
    const char* file = sqlite3_db_filename(db.get(), "main");
    const std::string path = file != nullptr ? file : "";
    const auto identity = file_identity(path);

    auto sequence = last_message_rowid(db);
    if (!sequence) return sequence.failure();

    std::lock_guard lock(mutex_);
    // Another file, or a cache rebuilt under the same name (its rowids start
    // again): nothing of the old arrays holds.
    const bool same_file = identity && path == path_ && identity == file_;
    // A sequence below the last rowid held means that numbering began again. The names get a new
    // object instead of being cleared, because earlier views still resolve their ordinals through
    // the old one.
    if (!same_file || (facts_.rows_ > 0 && *sequence < facts_.last())) {
      facts_ = RowFacts{};
      sessions_ = std::make_shared<SessionNames>();
      path_ = path;
      file_ = identity;
    }
    if (Status extended = extend(db); !extended) return extended.failure();
    return RowFactsView{facts_, sessions_};
  }

 private:
  // FTS5 writes a row's token count as an SQLite varint per column; the
  // index has one column.
  static std::uint32_t docsize_of(const sqlite::Statement& statement, int column) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement.get(), column));
    const int size = sqlite3_column_bytes(statement.get(), column);
    std::uint32_t value = 0;
    // Seven bits per byte, highest group first, until a byte without the top bit: 0x82 0x2C gives
    // 2 * 128 + 44 = 300. An empty blob gives 0.
    for (int i = 0; i < size && i < 5; ++i) {
      value = (value << 7) | (bytes[i] & 0x7F);
      if ((bytes[i] & 0x80) == 0) break;
    }
    return value;
  }

  // Appends rows past the last one; the last chunk is copied before it
  // grows, so views handed out earlier never see it change.
  Status extend(const sqlite::Database& db) {
    auto statement = db.prepare(
        "SELECT m.rowid, m.role, m.session_id, d.sz FROM messages m JOIN messages_fts_docsize d ON d.id = m.rowid "
        "WHERE m.rowid > ?1 ORDER BY m.rowid");
    if (!statement) return statement.failure();
    if (Status bound = statement->bind_int64(1, facts_.rows_ > 0 ? facts_.last() : 0); !bound) return bound;

    std::shared_ptr<RowFacts::Chunk> open;  // the chunk being filled, not yet shared
    const auto push = [&](std::uint32_t length, std::uint32_t session, RowRole role) {
      if (!open) {
        // With 70000 rows held, 4464 are in the last chunk, so that chunk is copied; at an exact
        // multiple of kChunkRows a new one starts.
        const std::size_t in_last = facts_.rows_ % RowFacts::kChunkRows;
        if (in_last != 0) {
          open = std::make_shared<RowFacts::Chunk>(*facts_.chunks_.back());
          facts_.chunks_.back() = open;
        } else {
          open = std::make_shared<RowFacts::Chunk>();
          open->length.reserve(RowFacts::kChunkRows);
          open->session.reserve(RowFacts::kChunkRows);
          open->role.reserve(RowFacts::kChunkRows);
          facts_.chunks_.push_back(open);
        }
      }
      open->length.push_back(length);
      open->session.push_back(session);
      open->role.push_back(role);
      ++facts_.rows_;
      if (facts_.rows_ % RowFacts::kChunkRows == 0) open.reset();
    };

    for (;;) {
      switch (statement->step()) {
        case sqlite::Step::row: {
          const std::int64_t rowid = statement->column_int64(0);
          // Makes last() equal rowid - 1, so the first row needs no padding. If rowid 12 is
          // followed by 15, two placeholders stand for 13 and 14 and keep offsets equal to rowid -
          // first_.
          if (facts_.rows_ == 0) facts_.first_ = rowid;
          while (facts_.last() + 1 < rowid) push(0, 0, RowRole::unknown);  // rows deleted before we saw them
          push(docsize_of(*statement, 3), sessions_->intern(statement->column_text(2)),
               row_role_of(statement->column_text(1)));
          continue;
        }
        case sqlite::Step::done: return ok_status();
        case sqlite::Step::error: return fail(statement->error_text());
      }
    }
  }

  std::mutex mutex_;
  std::string path_;
  std::optional<FileIdentity> file_;
  RowFacts facts_;
  std::shared_ptr<SessionNames> sessions_ = std::make_shared<SessionNames>();
};

Result<RowFactsView> current_row_facts(const sqlite::Database& db) { return RowFactsCache::instance().current(db); }

}  // namespace tk

#pragma once
// What the ranking needs of every indexed row besides its text: its length
// in tokens (FTS5's docsize), its role and its session. Looking these up per
// match costs more than matching itself, so the process keeps them in arrays
// by rowid. Rows are only ever inserted with growing rowids (AUTOINCREMENT)
// or deleted, never changed, so the arrays are extended by the rows past the
// last one seen; a deleted row simply stops matching. A rebuilt or replaced
// cache file starts them afresh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

enum class RowRole : std::uint8_t { user, assistant, tool, system, title, other, unknown };
inline constexpr std::size_t kRowRoleCount = static_cast<std::size_t>(RowRole::unknown) + 1;
RowRole row_role_of(std::string_view role);

// The highest rowid the messages table has handed out (0 for none): rows
// past the last one seen are the new ones.
Result<std::int64_t> last_message_rowid(const sqlite::Database& db);

// A consistent view of the arrays, safe to read while another search extends
// them: chunks never change once full, the last one is replaced when it grows.
class RowFacts {
 public:
  static constexpr std::size_t kChunkRows = 1 << 16;
  struct Chunk {
    std::vector<std::uint32_t> length;
    std::vector<std::uint32_t> session;
    std::vector<RowRole> role;
  };

  [[nodiscard]] std::int64_t first() const { return first_; }
  [[nodiscard]] std::int64_t last() const { return first_ + static_cast<std::int64_t>(rows_) - 1; }
  [[nodiscard]] bool covers(std::int64_t rowid) const { return rowid >= first_ && rowid <= last(); }

  // Only for rowids that covers() accepts.
  [[nodiscard]] const Chunk& chunk_of(std::int64_t rowid, std::size_t& at) const {
    const auto offset = static_cast<std::size_t>(rowid - first_);
    at = offset % kChunkRows;
    return *chunks_[offset / kChunkRows];
  }

 private:
  friend class RowFactsCache;
  std::int64_t first_ = 1;
  std::size_t rows_ = 0;
  std::vector<std::shared_ptr<const Chunk>> chunks_;
};

// Session ids by ordinal, shared by every view; only ever appended to.
class SessionNames {
 public:
  std::uint32_t intern(std::string_view id);
  // The ids known now (a copy of the list's first `count` names is not needed:
  // callers take the whole list under the lock).
  [[nodiscard]] std::vector<std::string> snapshot() const;
  [[nodiscard]] std::size_t size() const;
  // Calls visit(ordinal) with the ordinal of each id known, under one lock.
  template <class Ids, class Visit>
  void for_known(const Ids& ids, Visit visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& id : ids) {
      if (auto it = ordinals_.find(std::string(id.first)); it != ordinals_.end()) visit(it->second, id.second);
    }
  }

 private:
  friend class RowFactsCache;
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> ordinals_;
};

struct RowFactsView {
  RowFacts facts;
  std::shared_ptr<SessionNames> sessions;
};

// Brings the arrays for the cache file that `db` has open up to date with
// what `db` sees and returns a view of them.
Result<RowFactsView> current_row_facts(const sqlite::Database& db);

}  // namespace tk

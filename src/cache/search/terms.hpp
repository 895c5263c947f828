#pragma once
// The index's terms, kept in memory so that a prefix longer than the prefix
// indexes serve becomes its exact terms once per search: FTS5 would otherwise
// gather every matching term's full position lists again on each searching
// connection, whatever rowid range that connection asks for.
//
// The list is read whole from fts5vocab at warm-up and then extended by the
// terms of rows past the last one it covers, tokenized here with the index's
// own tokenizer. It may hold terms no row has any more (deleted rows), never
// lack one a row has: an extra term matches nothing, so an expansion from it
// is still exact. Past kMaxTermBytes of terms none are kept, and prefixes go
// to FTS5 as they are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

inline constexpr std::size_t kMaxTermBytes = std::size_t{64} << 20;

// One immutable state of the list; searches keep it while another extends the list.
class TermSet {
 public:
  // The terms that begin with `prefix` (byte for byte, as FTS5 compares),
  // or nothing when there are more than `at_most`.
  [[nodiscard]] std::optional<std::vector<std::string>> with_prefix(std::string_view prefix,
                                                                   std::size_t at_most) const;
  [[nodiscard]] bool contains(std::string_view term) const;
  [[nodiscard]] std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  [[nodiscard]] std::size_t bytes() const { return blob_.size() + offsets_.size() * sizeof(std::uint32_t); }

 private:
  friend class IndexTermsCache;
  [[nodiscard]] std::string_view at(std::size_t i) const {
    return std::string_view(blob_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  [[nodiscard]] std::size_t lower_bound(std::string_view term) const;
  std::string blob_;                   // the terms in byte order, back to back
  std::vector<std::uint32_t> offsets_;  // term i is blob_[offsets_[i], offsets_[i + 1])
};

// Reads the list if it is not kept yet (or belongs to another file), else
// extends it to what `db` sees. For the warm-up, off the main thread.
Status warm_index_terms(const sqlite::Database& db);

// The kept list extended to what `db` sees (call it inside the read the
// search collects in); null when no complete list is kept.
Result<std::shared_ptr<const TermSet>> current_index_terms(const sqlite::Database& db);

// Breaks `text` into the tokens the index's tokenizer makes of a query.
Result<std::vector<std::string>> index_tokens_of(const sqlite::Database& db, std::string_view text);

// An FTS5 query of quoted phrases joined by OR (as parse_search_query builds
// them) with each long prefix phrase replaced by its exact terms' phrases.
struct ExpandedQuery {
  std::string fts_query;
  std::vector<int> phrase_of;  // for each phrase of fts_query, the phrase of the original it stands for
  int phrases = 0;             // in the original
};
std::optional<ExpandedQuery> expand_long_prefixes(const sqlite::Database& db, const std::string& fts_query,
                                                  const TermSet& terms);

}  // namespace tk

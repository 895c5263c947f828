/*
 * Writes a cache snapshot as one JSON object whose rows are turned into parallel arrays. Each
 * section writes its row count first, then makes one pass over the rows per column, so element i
 * of every array in a section belongs to row i. Both sections share a single string table, which
 * grows as their columns are written. The finished table therefore has to be emitted after the
 * last lookup, although it stands first in the result.
 */
#include "snapshot_columns.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/iso_time.hpp"
#include "util/json_write.hpp"

namespace tk {

namespace jw = json_write;

namespace {

// Texts that many rows share, each written once; rows name them by index.
class StringTable {
 public:
  // Gives equal texts the same index and appends a new text at the end, so an index already
  // written into a column stays right. Looking up "a", "b", "a" in a fresh table gives 0, 1, 0.
  std::int64_t index_of(std::string_view text) {
    auto it = indexes_.find(text);
    if (it != indexes_.end()) return it->second;
    const auto index = static_cast<std::int64_t>(texts_.size());
    texts_.emplace_back(text);
    indexes_.emplace(std::string(text), index);
    return index;
  }
  void write(std::string& out) const {
    out += '[';
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      if (i > 0) out += ',';
      jw::string(out, texts_[i]);
    }
    out += ']';
  }

 private:
  // The transparent hash and comparison let find take the string_view as it is; otherwise each
  // lookup would have to build a std::string, even for a text already in the table.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> indexes_;
};

// Length of the folder part, including its slash: "/a/b.jsonl" gives 3, so the folder is "/a/" and
// the name "b.jsonl". A path without a slash gives 0 and an empty folder.
std::size_t folder_end(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// One column: `"name":[` the rows' values `]`.
template <class Row, class WriteValue>
void column(std::string& out, std::string_view name, const std::vector<Row>& rows, WriteValue write_value) {
  // Only the first key of an object is passed true, so a column must follow an earlier member;
  // both sections write "count" for that.
  jw::key(out, name);
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    write_value(out, rows[i]);
  }
  out += ']';
}

// The folder goes through the string table because many rows repeat it, while the name is written
// out in each row.
template <class Row, class Path>
void path_columns(std::string& out, const std::vector<Row>& rows, StringTable& strings, Path path) {
  column(out, "sourceDir", rows, [&](std::string& o, const Row& r) {
    const std::string_view p = path(r);
    jw::integer(o, strings.index_of(p.substr(0, folder_end(p))));
  });
  column(out, "sourceName", rows, [&](std::string& o, const Row& r) {
    const std::string_view p = path(r);
    jw::string(o, p.substr(folder_end(p)));
  });
}

void summary_columns(std::string& out, const std::vector<SessionSummaryRow>& rows, StringTable& strings) {
  using R = SessionSummaryRow;
  out += '{';
  jw::key(out, "count", true);
  jw::integer(out, static_cast<std::int64_t>(rows.size()));
  // The explicit return type keeps this a view into the row. A string returned by value would be
  // destroyed before path_columns used its view of it.
  path_columns(out, rows, strings, [](const R& r) -> std::string_view { return r.source_key; });
  column(out, "id", rows, [](std::string& o, const R& r) { jw::string(o, r.id); });
  column(out, "agent", rows, [&](std::string& o, const R& r) { jw::integer(o, strings.index_of(r.agent)); });
  column(out, "title", rows, [](std::string& o, const R& r) { jw::string(o, r.title); });
  column(out, "project", rows, [&](std::string& o, const R& r) { jw::integer(o, strings.index_of(r.project)); });
  column(out, "cwd", rows, [&](std::string& o, const R& r) { jw::integer(o, strings.index_of(r.cwd)); });
  column(out, "startedAt", rows, [](std::string& o, const R& r) { jw::string(o, r.started_at); });
  column(out, "updatedAt", rows, [](std::string& o, const R& r) { jw::string(o, r.updated_at); });
  column(out, "messageCount", rows, [](std::string& o, const R& r) { jw::integer(o, r.message_count); });
  column(out, "userMessageCount", rows, [](std::string& o, const R& r) { jw::integer(o, r.user_message_count); });
  column(out, "codeBlockCount", rows, [](std::string& o, const R& r) { jw::integer(o, r.code_block_count); });
  column(out, "filePath", rows, [](std::string& o, const R& r) {
    if (r.file_path == r.source_key) {
      o += "null";
    } else {
      jw::string(o, r.file_path);
    }
  });
  column(out, "sourceStamp", rows, [](std::string& o, const R& r) { jw::string(o, r.source_stamp); });
  column(out, "parserVersion", rows, [](std::string& o, const R& r) { jw::integer(o, r.parser_version); });
  column(out, "removedAt", rows, [](std::string& o, const R& r) {
    // Presence decides here, not the value: a stored 0 is still written as a time.
    if (r.removed_at_ms) {
      jw::string(o, iso8601_utc(*r.removed_at_ms));
    } else {
      o += "null";
    }
  });
  out += '}';
}

// Uses the table the summaries have already filled, so a folder found in both sections keeps one
// index.
void source_columns(std::string& out, const std::vector<SourceStateRow>& rows, StringTable& strings) {
  using R = SourceStateRow;
  out += '{';
  jw::key(out, "count", true);
  jw::integer(out, static_cast<std::int64_t>(rows.size()));
  path_columns(out, rows, strings, [](const R& r) -> std::string_view { return r.source_key; });
  column(out, "sourceStamp", rows, [](std::string& o, const R& r) { jw::string(o, r.source_stamp); });
  column(out, "parserVersion", rows, [](std::string& o, const R& r) { jw::integer(o, r.parser_version); });
  column(out, "ok", rows, [](std::string& o, const R& r) { jw::boolean(o, r.ok); });
  column(out, "skippedLines", rows, [](std::string& o, const R& r) { jw::integer(o, r.skipped_lines); });
  column(out, "updatedAt", rows, [](std::string& o, const R& r) { jw::string(o, r.updated_at); });
  out += '}';
}

}  // namespace

void encode_columns(std::string& out, const CacheSnapshot& snapshot) {
  // The table is filled while the columns are written and comes first in
  // the answer, so the columns go to a buffer of their own.
  StringTable strings;
  std::string columns;
  jw::key(columns, "summaries");
  summary_columns(columns, snapshot.summaries, strings);
  jw::key(columns, "sources");
  source_columns(columns, snapshot.sources, strings);
  jw::key(columns, "indexPending");
  jw::boolean(columns, snapshot.index_pending);
  // No key is written for the aliases here, so encode_aliases has to add the whole member, name
  // included.
  encode_aliases(columns, snapshot.aliases);
  out += '{';
  jw::key(out, "strings", true);
  // Any index_of call after this point could hand out an index the written table lacks.
  strings.write(out);
  out += columns;
  out += '}';
}

}  // namespace tk

/*
 * Lists and reads conversation threads from an SQLite database, which each call opens anew.
 * Listing turns rows into log records that carry an id, a stamp made from updated_at and a witness
 * of the database file. Reading fetches one row by its id, separates the blob from the other
 * columns, decompresses it if needed and returns both parts as one JSON document.
 */
#include "sources/zed_db.hpp"

#include <zstd.h>

#include <memory>

#include "sources/agent_db.hpp"
#include "sources/discovery.hpp"
#include "sources/reading.hpp"

namespace tk::sources {

namespace {

constexpr const char* kListQuery = "SELECT id, updated_at FROM threads WHERE parent_id IS NULL";
constexpr const char* kListQueryWithoutParents = "SELECT id, updated_at FROM threads";
constexpr const char* kThreadQuery = "SELECT * FROM threads WHERE id = ?1";

struct FreeDCtx {
  void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};

}  // namespace

std::optional<std::string> zstd_content(std::string_view blob, std::size_t limit) {
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
  if (!context) return std::nullopt;
  std::string out;
  ZSTD_inBuffer input{blob.data(), blob.size(), 0};
  // Zero from ZSTD_decompressStream means a frame is complete and flushed. Starting at one makes
  // an empty blob enter the loop, where it fails as a cut frame instead of passing as empty
  // content.
  std::size_t pending = 1;
  while (input.pos < input.size || pending != 0) {
    if (out.size() > limit) return std::nullopt;
    const std::size_t used = out.size();
    // The buffer doubles from 64 KiB but stops one byte past the limit, so content that fits
    // exactly can be told from content that is too long. With a limit of 100000 it grows to 65536,
    // then 100001; filling that last byte means refusal.
    out.resize(std::min(limit + 1, std::max<std::size_t>(used * 2, 64 * 1024)));
    if (out.size() == used) return std::nullopt;  // past the limit
    ZSTD_outBuffer output{out.data(), out.size(), used};
    pending = ZSTD_decompressStream(context.get(), &output, &input);
    out.resize(output.pos);
    if (ZSTD_isError(pending)) return std::nullopt;
    if (output.pos == used && input.pos == input.size && pending != 0) return std::nullopt;  // a cut frame
  }
  if (out.size() > limit) return std::nullopt;
  return out;
}

std::optional<std::string> zed_db_path() { return agent_db::data_file("zed/threads/threads.db"); }

std::vector<LogFile> list_zed_sources() {
  std::vector<LogFile> logs;
  const auto path = zed_db_path();
  if (!path) return logs;
  auto db = agent_db::open_readonly(*path);
  if (!db) return logs;
  auto rows = db->prepare(kListQuery);
  // Preparing the first query fails on a table without a parent_id column; the second then lists
  // the threads without that filter.
  if (!rows) rows = db->prepare(kListQueryWithoutParents);
  if (!rows) return logs;
  const std::optional<std::string> witness = file_witness(*path);
  while (rows->step() == sqlite::Step::row) {
    if (rows->column_type(0) != SQLITE_TEXT) continue;
    std::string id = rows->column_string(0);
    if (!is_valid_session_id(id)) continue;
    logs.push_back(LogFile{"zed", "zed://" + id, agent_db::stamp({agent_db::stamp_value(*rows, 1)}), witness});
  }
  return logs;
}

Result<std::string> read_zed_thread(const std::string& id) {
  const auto path = zed_db_path();
  if (!path) return fail("Zed threads database not found");
  auto db = agent_db::open_readonly(*path);
  if (!db) return fail("cannot open Zed threads database: " + db.error());
  auto row = db->prepare(kThreadQuery);
  if (!row) return fail("cannot read Zed thread " + id + ": " + row.error());
  if (auto bound = row->bind_text(1, id); !bound) return fail(bound.error());
  if (row->step() != sqlite::Step::row) return fail("cannot read Zed thread " + id + ": Query returned no rows");

  std::size_t size = 0;
  nlohmann::json session = agent_db::row_object(*row, size);
  session.erase("data");
  const int data_column = agent_db::column_index(*row, "data");
  // Views memory owned by the statement, so it must be used before the row is stepped, reset or
  // finalized. A missing column, a NULL or an empty blob leaves it empty.
  std::string_view blob;
  if (data_column >= 0) {
    const void* bytes = sqlite3_column_blob(row->get(), data_column);
    const int length = sqlite3_column_bytes(row->get(), data_column);
    if (bytes != nullptr && length > 0) blob = std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  const auto type = session.find("data_type");
  const bool compressed = type != session.end() && type->is_string() && type->get_ref<const std::string&>() == "zstd";
  std::optional<std::string> content;
  if (compressed) {
    content = zstd_content(blob, agent_db::kDocumentLimitBytes);
    if (!content) return fail("cannot read Zed thread " + id + ": its data does not decompress within 50 MB");
  } else {
    content = std::string(blob);
  }
  nlohmann::json document = nlohmann::json::object();
  document["session"] = std::move(session);
  // With exceptions off, bad JSON yields a discarded value, which becomes null below, so the
  // session columns are still returned.
  document["thread"] = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (document["thread"].is_discarded()) document["thread"] = nullptr;
  return agent_db::document_text(document, "zed://" + id);
}

}  // namespace tk::sources

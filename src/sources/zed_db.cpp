#include "sources/zed_db.hpp"

#include <zstd.h>

#include <memory>

#include "sources/agent_db.hpp"
#include "sources/discovery.hpp"
#include "sources/reading.hpp"
#include "util/json_depth.hpp"

namespace tk::sources {

namespace {

constexpr const char* kListQuery = "SELECT id, updated_at FROM threads WHERE parent_id IS NULL";
constexpr const char* kListQueryWithoutParents = "SELECT id, updated_at FROM threads";
constexpr const char* kThreadQuery = "SELECT * FROM threads WHERE id = ?1";
constexpr const char* kThreadDataQuery = "SELECT data_type, data FROM threads WHERE id = ?1";
// The session's columns beside the thread, and the document's frame.
constexpr std::size_t kSessionAllowance = 64 * 1024;
// Threads compress about this well when their frames do not say.
constexpr std::size_t kTypicalRatio = 16;

struct FreeDCtx {
  void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};

// Appends a zstd blob's content to `out`; false when it does not decode or
// would add more than `limit` bytes (what was appended is then left there).
bool zstd_append(std::string& out, std::string_view blob, std::size_t limit) {
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
  if (!context) return false;
  const std::size_t start = out.size();
  ZSTD_inBuffer input{blob.data(), blob.size(), 0};
  // Starts above zero so that an empty blob enters the loop and is refused as a cut frame instead
  // of passing as empty content. Later, zero means a frame has ended; input still left then starts
  // another frame.
  std::size_t pending = 1;
  while (input.pos < input.size || pending != 0) {
    const std::size_t used = out.size() - start;
    if (used > limit) return false;
    // The buffer grows from 64 KiB by doubling, but never beyond one byte over the limit. That
    // extra byte tells content of exactly `limit` bytes from content that is too long: with a
    // limit of 100, 101 bytes of room are given, and filling them fails.
    out.resize(start + std::min(limit + 1, std::max<std::size_t>(used * 2, 64 * 1024)));
    if (out.size() - start == used) return false;  // past the limit
    ZSTD_outBuffer output{out.data() + start, out.size() - start, used};
    pending = ZSTD_decompressStream(context.get(), &output, &input);
    // Trims the buffer to what was really written before errors are looked at, so no zero padding
    // stays in `out` on failure.
    out.resize(start + output.pos);
    if (ZSTD_isError(pending)) return false;
    // All input is used, nothing new came out and the frame still expects more, so another round
    // could make no progress.
    if (output.pos == used && input.pos == input.size && pending != 0) return false;  // a cut frame
  }
  return out.size() - start <= limit;
}

}  // namespace

std::optional<std::string> zstd_content(std::string_view blob, std::size_t limit) {
  std::string out;
  if (!zstd_append(out, blob, limit)) return std::nullopt;
  return out;
}

// Works from the blob's length and frame header without unpacking it. A plain blob of 1000 bytes
// gives 1000 + 65536 = 66536; a compressed one whose size is not declared gives 16000 + 65536 =
// 81536. Nothing is returned when the database or the thread cannot be read.
std::optional<std::size_t> zed_thread_size_estimate(const std::string& id) {
  const auto path = zed_db_path();
  if (!path) return std::nullopt;
  auto db = agent_db::open_readonly(*path);
  if (!db) return std::nullopt;
  auto row = db->prepare(kThreadDataQuery);
  if (!row || !row->bind_text(1, id) || row->step() != sqlite::Step::row) return std::nullopt;
  const void* bytes = sqlite3_column_blob(row->get(), 1);
  const auto length = static_cast<std::size_t>(sqlite3_column_bytes(row->get(), 1));
  std::size_t content = length;
  if (row->column_type(0) == SQLITE_TEXT && row->column_text(0) == "zstd") {
    // One frame declares the whole content; several are estimated.
    const bool one_frame = bytes != nullptr && ZSTD_findFrameCompressedSize(bytes, length) == length;
    const unsigned long long declared = one_frame ? ZSTD_getFrameContentSize(bytes, length) : ZSTD_CONTENTSIZE_UNKNOWN;
    // The declared size comes from the data itself and may be any 64-bit number, so it is capped
    // before it is narrowed to size_t.
    content = declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR
                  ? length * kTypicalRatio
                  : static_cast<std::size_t>(std::min<unsigned long long>(declared, agent_db::kDocumentLimitBytes));
  }
  return std::min(content, agent_db::kDocumentLimitBytes) + kSessionAllowance;
}

std::optional<std::string> zed_db_path() { return agent_db::data_file("zed/threads/threads.db"); }

std::vector<LogFile> list_zed_sources() {
  std::vector<LogFile> logs;
  const auto path = zed_db_path();
  if (!path) return logs;
  auto db = agent_db::open_readonly(*path);
  if (!db) return logs;
  auto rows = db->prepare(kListQuery);
  // A database without the parent_id column cannot prepare the first query. The fallback lists all
  // threads, since children cannot be told apart there.
  if (!rows) rows = db->prepare(kListQueryWithoutParents);
  if (!rows) return logs;
  const std::optional<std::string> witness = file_witness(*path);
  while (rows->step() == sqlite::Step::row) {
    if (rows->column_type(0) != SQLITE_TEXT) continue;
    std::string id = rows->column_string(0);
    if (!is_valid_session_id(id)) continue;
    // The stamp comes from the thread's own updated_at, while the witness describes the database
    // file and is the same for all threads of one listing.
    logs.push_back(LogFile{std::string(agents::id::kZed), "zed://" + id, agent_db::stamp({agent_db::stamp_value(*rows, 1)}), witness});
  }
  return logs;
}

// Missing rows, undecodable compressed data and exceeded limits are failures with a message. Data
// that unpacks but is not valid JSON is not: the session is still returned, with a null thread.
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
  // The thread's data gets a member of its own further down, so it is taken out of the session's
  // columns.
  session.erase("data");
  const int data_column = agent_db::column_index(*row, "data");
  std::string_view blob;
  if (data_column >= 0) {
    // The pointer is fetched before the length, as SQLite advises, so both describe the same form
    // of the value. The memory belongs to the statement: `row` must not be stepped or destroyed
    // until the blob has been copied into the document.
    const void* bytes = sqlite3_column_blob(row->get(), data_column);
    const int length = sqlite3_column_bytes(row->get(), data_column);
    if (bytes != nullptr && length > 0) blob = std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  const auto type = session.find("data_type");
  // A missing data_type, or one other than "zstd", means the blob is taken as plain text.
  const bool compressed = type != session.end() && type->is_string() && type->get_ref<const std::string&>() == "zstd";

  // The blob's text goes into the document as it is, checked in one pass
  // that builds nothing: a thread parsed into a tree and written back costs
  // tens of times its size and recurses once per level of nesting.
  const std::string source = "zed://" + id;
  auto columns = agent_db::document_text(session, source);  // one level deep: a row's columns
  if (!columns) return columns.failure();
  std::string document = "{\"session\":";
  document += *columns;
  document += ",\"thread\":";
  // Kept as an offset because appending may move the string's memory; the offset still marks the
  // thread's first byte.
  const std::size_t thread_start = document.size();
  if (compressed) {
    if (!zstd_append(document, blob, agent_db::kDocumentLimitBytes)) {
      return fail("cannot read Zed thread " + id + ": its data does not decompress within 50 MB");
    }
  } else {
    document += blob;
  }
  // This view points into `document` and is stale once the document changes, so the length of the
  // byte order mark is worked out before the erase.
  const std::string_view thread = std::string_view(document).substr(thread_start);
  std::size_t containers = kJsonContainerLimit;
  switch (check_json(thread, kMaxJsonDepth, &containers)) {
    case JsonCheck::valid: {
      // The parser skips a byte order mark; the page's parser would not.
      const std::size_t mark = thread.size() - json_value_text(thread).size();
      document.erase(thread_start, mark);
      break;
    }
    case JsonCheck::invalid:
      // Drops the whole unusable text, leaving {"session":...,"thread":null} once the brace is
      // added.
      document.resize(thread_start);
      document += "null";
      break;
    case JsonCheck::too_deep:
      return fail("cannot read Zed thread " + id + ": its data nests deeper than " + std::to_string(kMaxJsonDepth) +
                  " levels");
    case JsonCheck::too_many:
      return fail("cannot read Zed thread " + id + ": its data holds more than " +
                  std::to_string(kJsonContainerLimit) + " objects and arrays");
  }
  document += '}';
  // The unpacking limit covered the thread alone. The session's columns and the frame come on top,
  // and an uncompressed blob has not been measured until here.
  if (document.size() > agent_db::kDocumentLimitBytes) return fail(oversize_refusal(source));
  return document;
}

}  // namespace tk::sources

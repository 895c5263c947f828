/*
 * Finds agents' databases, opens them and turns their rows into a size-capped JSON document and a
 * change stamp. Rows pass through row_object, which keeps a running size estimate that append_rows
 * checks after each row; document_text then checks the real length of the serialized text.
 * Separately, stamp_value turns single columns into the parts that stamp joins.
 */
#include "sources/agent_db.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

#include "sources/db_snapshot.hpp"
#include "sources/home.hpp"
#include "util/utf8.hpp"

namespace tk::sources::agent_db {

namespace {

// A candidate of the wrong kind counts as missing, so the search moves on to the home folder even
// when XDG_DATA_HOME is set. Since stat follows links, a link to a fitting target is accepted.
std::optional<std::string> first_existing(std::string_view relative, bool directory) {
  const auto fits = [directory](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  };
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    std::string candidate = join_path(xdg, relative);
    if (fits(candidate)) return candidate;
  }
  std::string candidate = join_path(join_path(source_home(), ".local/share"), relative);
  if (fits(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> data_file(std::string_view relative) { return first_existing(relative, false); }
std::optional<std::string> data_dir(std::string_view relative) { return first_existing(relative, true); }

Result<sqlite::Database> open_readonly(const std::string& path) { return db_snapshot::open(path); }

// The size is an estimate: an "id" column holding the text "abc" adds 2 + 8 + 3 = 13, and one
// holding a number adds 10 whatever its digits. If two columns share a name, the later value
// replaces the earlier one.
nlohmann::json row_object(const sqlite::Statement& row, std::size_t& size) {
  nlohmann::json object = nlohmann::json::object();
  const int columns = row.column_count();
  for (int column = 0; column < columns; ++column) {
    const char* raw_name = sqlite3_column_name(row.get(), column);
    if (raw_name == nullptr) continue;
    const std::string name = path_text(raw_name);
    size += name.size() + 8;
    switch (row.column_type(column)) {
      case SQLITE_INTEGER: object[name] = row.column_int64(column); break;
      case SQLITE_FLOAT: object[name] = row.column_double(column); break;
      case SQLITE_TEXT: {
        const std::string_view text = row.column_text(column);
        size += text.size();
        object[name] = utf8::is_valid(text) ? std::string(text) : path_text(text);
        break;
      }
      case SQLITE_NULL: object[name] = nullptr; break;
      default: break;  // blobs
    }
  }
  return object;
}

// Compares names exactly, case included, and returns the first match. The -1 may go straight to
// stamp_value, which turns it into an empty text.
int column_index(const sqlite::Statement& row, std::string_view name) {
  for (int column = 0; column < row.column_count(); ++column) {
    const char* raw = sqlite3_column_name(row.get(), column);
    if (raw != nullptr && name == raw) return column;
  }
  return -1;
}

// Adds to the caller's size, so several queries for one document can share the cap. On a refusal,
// messages keeps the rows appended so far.
Status append_rows(const sqlite::Database& db, std::string_view query, std::string_view session_id,
                   nlohmann::json& messages, std::size_t& size, std::string_view source) {
  auto rows = db.prepare(query);
  if (!rows) return fail(rows.error());
  if (auto bound = rows->bind_text(1, session_id); !bound) return fail(bound.error());
  if (auto bound = rows->bind_int64(2, kMessageLimit); !bound) return fail(bound.error());
  while (rows->step() == sqlite::Step::row) {
    messages.push_back(row_object(*rows, size));
    if (size > kDocumentLimitBytes) return fail(oversize_refusal(source));
  }
  return ok_status();
}

Result<std::string> document_text(const nlohmann::json& document, std::string_view source) {
  // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw.
  std::string text = document.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  // Escaping can make the text longer than the estimate: a newline counted as one byte is written
  // as two.
  if (text.size() > kDocumentLimitBytes) return fail(oversize_refusal(source));
  return text;
}

// Empty parts keep their separator, so "12", "" and "7" give "v:12::7" and each value keeps its
// place.
std::string stamp(std::initializer_list<std::string_view> parts) {
  std::string out = "v:";
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += ':';
    out += part;
    first = false;
  }
  return out;
}

std::string stamp_value(const sqlite::Statement& row, int column) {
  if (column < 0) return {};
  switch (row.column_type(column)) {
    case SQLITE_INTEGER: return std::to_string(row.column_int64(column));
    case SQLITE_FLOAT: {
      char buffer[64];
      // Writes the shortest decimal that reads back as the same double, whatever the locale, so an
      // unchanged value gives an unchanged stamp.
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, row.column_double(column));
      return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    case SQLITE_TEXT: return path_text(row.column_text(column));
    default: return {};
  }
}

}  // namespace tk::sources::agent_db

#pragma once
// What the readers of the agents' own SQLite databases share (Goose, Hermes
// Agent, Crush, Zed, OpenCode, Copilot): where a database under the data
// directory lies, the read-only connection that leaves nothing beside it, rows turned into JSON objects
// by column name (so columns an agent adds later come along untouched), and
// the cap on the size of the document one session becomes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sources/limits.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk::sources::agent_db {

// At most this many message rows of one session go into its document.
inline constexpr int kMessageLimit = 10'000;
// A document is never larger than a plain log file may be.
inline constexpr std::size_t kDocumentLimitBytes = kReadLimitBytes;

bool is_regular_file(const std::string& path);

// XDG_DATA_HOME/relative when XDG_DATA_HOME is an absolute path and that is a
// regular file, else home/.local/share/relative when that is one.
std::optional<std::string> data_file(std::string_view relative);
// The same for a directory.
std::optional<std::string> data_dir(std::string_view relative);

// Read-only, and nothing beside the database is created, locked or written
// (see db_snapshot.hpp): every reader of an agent's database opens it here.
Result<sqlite::Database> open_readonly(const std::string& path);

// The current row as an object: text columns as strings (invalid UTF-8
// replaced), integers and reals as numbers, NULL as null; blobs are left out
// (a reader that wants one reads it itself). Adds the bytes taken to `size`.
nlohmann::json row_object(const sqlite::Statement& row, std::size_t& size);

// Index of the column named `name` in the statement's result, or -1.
int column_index(const sqlite::Statement& row, std::string_view name);

// Runs `query` with ?1 the session id and ?2 the message limit and appends
// each row's object to `messages`; past the document cap, the refusal with
// the source's pseudo-path.
Status append_rows(const sqlite::Database& db, std::string_view query, std::string_view session_id,
                   nlohmann::json& messages, std::size_t& size, std::string_view source);

// Compact JSON, members in byte order of their names; past the cap, the
// refusal every read over the limit gives, with the source's pseudo-path.
Result<std::string> document_text(const nlohmann::json& document, std::string_view source);

// A session's change stamp: "v:" and the listed values joined by ":".
std::string stamp(std::initializer_list<std::string_view> parts);
// A column's value as stamp text: text as it is, numbers in decimal, NULL empty.
std::string stamp_value(const sqlite::Statement& row, int column);

}  // namespace tk::sources::agent_db

#pragma once
// OpenCode's database ("opencode.db"): finding it (XDG_DATA_HOME first),
// opening it read-only, listing its sessions and turning one session with its
// messages and parts into the JSON document the page's parser reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk::sources {

// The first candidate location that is a regular file (links followed).
std::optional<std::string> opencode_db_path();

// A read-only connection with the 5,000 ms busy timeout, or nothing when there
// is no database or it does not open.
std::optional<sqlite::Database> opencode_connection();

struct OpencodeListed {
  std::string id;
  std::int64_t time_updated = 0;
};

// Unarchived sessions (all sessions on databases older than the archive
// column), newest first; rows of unexpected types are skipped and an error
// while stepping ends the list.
std::vector<OpencodeListed> list_opencode_sessions(const sqlite::Database& db);

// The session document for an id already known to be well formed; refused
// like a file when it would be larger than the read limit.
Result<std::string> read_opencode_session(const std::string& id);
// The same from any database of OpenCode's schema (Kilo's), its refusals
// naming the source by `scheme` and the id.
Result<std::string> read_opencode_document(const sqlite::Database& db, const std::string& id, std::string_view scheme);

// The statement that reads a session's messages with their parts (the
// session id bound to ?1): message id, message time, message data, part data.
std::string_view opencode_messages_query();

// One message of a session document, each member already written as JSON.
struct OpencodeDocumentMessage {
  std::string id;                  // JSON string
  std::string time_created;        // JSON integer
  std::string data;                // normalized JSON text
  std::vector<std::string> parts;  // normalized JSON texts
};

// The session member of the document: {directory, id, time_created,
// time_updated, title}.
std::string opencode_session_head(std::string_view directory, std::string_view id, std::int64_t time_created,
                                  std::int64_t time_updated, std::string_view title);

// The whole document, {"messages":[…],"session":…}; `size` is what it is
// expected to take.
std::string opencode_document(const std::vector<OpencodeDocumentMessage>& messages, const std::string& session,
                              std::size_t size);

// What became of a stored JSON text.
enum class Normalized { written, too_deep, too_many };

// A stored JSON text written back compactly with members in ascending byte
// order (a repeated member keeps its later value); "null" when the text is
// not one valid JSON value. Nothing is written when the text nests deeper
// than kMaxJsonDepth, or holds more objects and arrays than are left in
// `container_budget` (which those of a written text are taken from).
Normalized append_normalized_json(std::string& out, std::string_view text, std::size_t& container_budget);
// The same without a budget; false when too deep.
bool append_normalized_json(std::string& out, std::string_view text);

}  // namespace tk::sources

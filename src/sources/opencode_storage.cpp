/*
 * Finds, lists and reads sessions kept as separate JSON files. Listing walks the project folders
 * under session/ and answers a project and a file stem for each session; that pair, joined by a
 * slash, is what the reader takes to open the same file again. Reading then gathers messages from
 * message/<session id>/ and parts from part/<message id>/ and hands them to the document writers
 * declared with the database reader. One running size and one container budget span the whole
 * document, so either can end a read midway.
 */
#include "sources/opencode_storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "sources/home.hpp"
#include "sources/limits.hpp"
#include "sources/opencode_db.hpp"
#include "sources/whole_file.hpp"
#include "util/file_descriptor.hpp"
#include "util/json_write.hpp"

namespace tk::sources {

namespace {

// As the database reader: the earliest 2,000 messages and 200 parts of each.
constexpr std::size_t kMessageLimit = 2000;
constexpr std::size_t kPartLimit = 200;
// A session's or message's own file is small; one larger is not one.
constexpr std::size_t kRecordFileLimit = 1024 * 1024;
// More session files than any one person writes: a flooded folder is cut.
constexpr std::size_t kListedLimit = 200'000;

// Ids and project folders are OpenCode's own: letters, digits, '-' and '_'.
bool is_storage_name(std::string_view name) {
  // Neither '/' nor '.' passes, so an accepted name cannot be ".." or reach into another folder
  // when it becomes part of a path. An absent id, read as empty text, fails here too.
  if (name.empty() || name.size() > 200) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A failed open leaves an invalid descriptor, and opening a name relative to that fails again, so
// a chain of these calls needs only one check at its end.
FileDescriptor open_dir_at(int parent, const std::string& name) {
  return FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in a directory (links and other non-regular entries included;
// each is opened without following links later), at most `limit`.
std::vector<std::string> names_in(const FileDescriptor& dir, std::size_t limit) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so the stream gets a duplicate and `dir` stays
  // usable for openat. Both share one read position: listing the same descriptor twice would
  // continue where the first pass stopped, so each folder is opened afresh before it is listed.
  const int copy = ::dup(dir.get());
  if (copy < 0) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), ::closedir);
  // fdopendir takes the descriptor over only when it succeeds; after a failure the duplicate must
  // be closed by hand.
  if (!listing) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
    if (names.size() >= limit) break;
  }
  return names;
}

std::optional<std::string> read_at(const FileDescriptor& dir, const std::string& name, std::size_t limit) {
  return read_whole_file_at(dir.get(), name, limit);
}

// The "<stem>" of "<stem>.json" when the stem is a storage name.
std::optional<std::string> json_stem(std::string_view name) {
  if (!name.ends_with(".json")) return std::nullopt;
  std::string stem(name.substr(0, name.size() - 5));
  if (!is_storage_name(stem)) return std::nullopt;
  return stem;
}

// Answers null for an absent text, for invalid JSON (parse does not throw here) and for JSON that
// is no object, so callers need a single is_object() test.
nlohmann::json parsed_object(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return value.is_object() ? value : nlohmann::json(nullptr);
}

// Reads a nested number such as time.updated. A missing member, an outer value that is not an
// object and a number written with a fraction all give 0, so an undated message sorts before those
// with a positive time.
std::int64_t integer_at(const nlohmann::json& object, const char* outer, const char* inner) {
  const auto found = object.find(outer);
  if (found == object.end() || !found->is_object()) return 0;
  const auto value = found->find(inner);
  return value != found->end() && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

std::string text_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The session's own id: the one its file states when that is a storage
// name, else the file's stem.
std::string session_id_of(const nlohmann::json& session, const std::string& stem) {
  std::string id = text_at(session, "id");
  return is_storage_name(id) ? id : stem;
}


Failure storage_failure(std::string_view shown, const std::string& cause) {
  return fail("cannot read OpenCode session " + std::string(shown) + ": " + cause);
}

}  // namespace

std::optional<std::string> opencode_storage_path() {
  const auto is_directory = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  // As for the database: XDG_DATA_HOME first, an empty one counting as unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] != '\0') {
    std::string candidate = join_path(xdg, "opencode/storage");
    if (is_directory(candidate)) return candidate;
  }
  std::string candidate = join_path(source_home(), ".local/share/opencode/storage");
  if (is_directory(candidate)) return candidate;
  return std::nullopt;
}

std::vector<OpencodeStored> list_opencode_storage(const std::string& storage, const std::unordered_set<std::string>& skip) {
  std::vector<OpencodeStored> listed;
  // Opened without O_NOFOLLOW, since the storage folder itself may be a link; the folders below it
  // may not.
  const FileDescriptor root(::open(storage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return listed;
  const FileDescriptor sessions = open_dir_at(root.get(), "session");
  if (!sessions.valid()) return listed;
  std::unordered_set<std::string> seen;
  for (const std::string& project : names_in(sessions, kListedLimit)) {
    if (!is_storage_name(project)) continue;
    const FileDescriptor folder = open_dir_at(sessions.get(), project);
    if (!folder.valid()) continue;
    for (const std::string& name : names_in(folder, kListedLimit)) {
      const auto stem = json_stem(name);
      if (!stem) continue;
      const nlohmann::json session = parsed_object(read_at(folder, name, kRecordFileLimit));
      if (!session.is_object()) continue;
      std::string id = session_id_of(session, *stem);
      // One session once: the database's copy wins, and a second file of
      // the same id is passed over.
      if (skip.contains(id) || !seen.insert(id).second) continue;
      // The stem is listed, not the id the file states, because reading opens <stem>.json again.
      // For "a.json" stating the id "b", `skip` and `seen` compare "b" while the entry says "a".
      listed.push_back(OpencodeStored{project, *stem, integer_at(session, "time", "updated")});
      if (listed.size() >= kListedLimit) return listed;
    }
  }
  return listed;
}

Result<std::string> read_opencode_storage_session(std::string_view project_and_id) {
  // Without a slash the stem stays empty and the check below refuses it. Only the first slash
  // splits: "p/a/b" gives the stem "a/b", which fails on its slash.
  const std::size_t slash = project_and_id.find('/');
  const std::string project(project_and_id.substr(0, slash));
  const std::string stem(slash == std::string_view::npos ? std::string_view() : project_and_id.substr(slash + 1));
  if (!is_storage_name(project) || !is_storage_name(stem)) {
    return fail("invalid OpenCode session: " + std::string(project_and_id));
  }
  const auto storage = opencode_storage_path();
  if (!storage) return fail("OpenCode storage not found");
  const FileDescriptor root(::open(storage->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const FileDescriptor sessions = open_dir_at(root.get(), "session");
  const FileDescriptor folder = open_dir_at(sessions.get(), project);
  const nlohmann::json session = parsed_object(read_at(folder, stem + ".json", kRecordFileLimit));
  if (!session.is_object()) return storage_failure(project_and_id, "no such session");
  // From here on the stated id counts, as it names the message folder; `stem` only located the
  // session file.
  const std::string id = session_id_of(session, stem);

  const std::string head = opencode_session_head(text_at(session, "directory"), id, integer_at(session, "time", "created"),
                                                 integer_at(session, "time", "updated"), text_at(session, "title"));

  const std::string shown = std::string(kOpencodeStoragePrefix) + std::string(project_and_id);
  // Running count of the document's bytes, later passed on as its expected size. The 32 here, 64
  // per message and 1 per part are flat allowances on top of the texts: 300 bytes of data with a
  // 20-byte id add 384.
  std::size_t size = head.size() + 32;
  // Shared by all messages and parts: each text takes its objects and arrays from what earlier
  // ones left, so many small records are bounded as well as one large one.
  std::size_t containers = kJsonContainerLimit;
  // Sees `size` by reference, so the new text's bytes must be added before the call. Even a
  // written text is refused once the total has passed the read limit.
  const auto refusal = [&](Normalized normalized) -> std::optional<Failure> {
    switch (normalized) {
      case Normalized::written: return size > kReadLimitBytes ? std::optional(fail(oversize_refusal(shown))) : std::nullopt;
      case Normalized::too_deep: return storage_failure(project_and_id, "a record nests too deep");
      case Normalized::too_many: return storage_failure(project_and_id, "its records hold too many objects and arrays");
    }
    return std::nullopt;
  };

  // A message's parts, in the order of their ids (which grow with time).
  const FileDescriptor part_root = open_dir_at(root.get(), "part");
  const auto read_parts = [&](const FileDescriptor& parts_root, const std::string& message_id,
                              std::vector<std::string>& parts) -> std::optional<Failure> {
    const FileDescriptor part_dir = open_dir_at(parts_root.get(), message_id);
    // No folder means a message without parts, not an error.
    if (!part_dir.valid()) return std::nullopt;
    std::vector<std::string> names = names_in(part_dir, kListedLimit);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // Counts parts kept, not files seen: an unreadable file takes no place, but one with invalid
      // JSON becomes "null" and does.
      if (parts.size() == kPartLimit) break;
      if (!json_stem(name)) continue;
      const auto text = read_at(part_dir, name, kReadLimitBytes);
      if (!text) continue;
      std::string part;
      const Normalized normalized = append_normalized_json(part, *text, containers);
      size += part.size() + 1;
      if (auto refused = refusal(normalized)) return refused;
      parts.push_back(std::move(part));
    }
    return std::nullopt;
  };

  // Messages in their time order (ids break ties), the earliest first.
  std::vector<OpencodeDocumentMessage> messages;
  const FileDescriptor message_root = open_dir_at(root.get(), "message");
  const FileDescriptor message_dir = open_dir_at(message_root.get(), id);
  if (message_dir.valid()) {
    std::vector<std::pair<std::int64_t, std::string>> order;
    for (const std::string& name : names_in(message_dir, kListedLimit)) {
      const auto stem_of_message = json_stem(name);
      if (!stem_of_message) continue;
      const nlohmann::json message = parsed_object(read_at(message_dir, name, kRecordFileLimit));
      if (!message.is_object()) continue;
      // This pass keeps only time and name, so all messages can be ordered before the limit cuts
      // them; the text is read again below for those that remain.
      order.emplace_back(integer_at(message, "time", "created"), name);
    }
    std::sort(order.begin(), order.end());
    // Cut only after sorting: of 2,500 messages the earliest 2,000 stay and the last 500 are
    // dropped.
    if (order.size() > kMessageLimit) order.resize(kMessageLimit);
    for (const auto& [time, name] : order) {
      const auto text = read_at(message_dir, name, kRecordFileLimit);
      if (!text) continue;
      OpencodeDocumentMessage& message = messages.emplace_back();
      json_write::integer(message.time_created, time);
      const std::string own = text_at(parsed_object(text), "id");
      // The id picks the part folder, so a stated one that is no storage name gives way to the
      // stem, which every name in `order` is known to have.
      const std::string message_id = is_storage_name(own) ? own : *json_stem(name);
      json_write::string(message.id, message_id);
      const Normalized normalized = append_normalized_json(message.data, *text, containers);
      size += message.data.size() + message.id.size() + 64;
      if (auto refused = refusal(normalized)) return *refused;
      if (auto refused = read_parts(part_root, message_id, message.parts)) return *refused;
    }
  }
  return opencode_document(messages, head, size);
}

}  // namespace tk::sources

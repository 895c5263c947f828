#include "sources/crush_db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "sources/agent_db.hpp"
#include "sources/discovery.hpp"
#include "sources/home.hpp"
#include "sources/reading.hpp"
#include "util/file_descriptor.hpp"
#include "util/json_depth.hpp"

namespace tk::sources {

namespace {

// 8 * 1024 * 1024 is 8,388,608 bytes; a registry one byte longer is treated as unreadable.
constexpr std::size_t kRegistryLimitBytes = 8 * 1024 * 1024;

// The newest message time joins the stamp, so a changed message shows even if the session row
// stays the same. It is NULL for a session without messages.
constexpr const char* kListQuery =
    "SELECT s.id, s.updated_at, s.message_count, (SELECT MAX(m.updated_at) FROM messages m WHERE m.session_id = s.id) "
    "FROM sessions s WHERE s.parent_session_id IS NULL";
// Fallback for a schema on which kListQuery cannot be prepared. The literal NULL keeps four
// columns, so the caller reads both results alike.
constexpr const char* kListQueryWithoutParents = "SELECT id, updated_at, message_count, NULL FROM sessions";
constexpr const char* kSessionQuery = "SELECT * FROM sessions WHERE id = ?1";
// rowid settles the order of messages that share a created_at value.
constexpr const char* kMessagesQuery =
    "SELECT * FROM messages WHERE session_id = ?1 ORDER BY created_at, rowid LIMIT ?2";

// Gives the whole file or nothing: a failed open, a read error or too much data yields nullopt,
// while an empty file yields an empty string.
std::optional<std::string> read_small_file(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any data arrived, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each chunk, so the text outgrows the limit by at most one buffer.
    if (text.size() > kRegistryLimitBytes) return std::nullopt;
  }
  return text;
}

}  // namespace

std::vector<CrushProject> crush_projects() {
  std::vector<CrushProject> projects;
  const auto registry = agent_db::data_file("crush/projects.json");
  if (!registry) return projects;
  const auto text = read_small_file(*registry);
  if (!text) return projects;
  // Checked before a tree is built, which costs tens of bytes per object.
  std::size_t containers = kJsonContainerLimit;
  if (check_json(*text, kMaxJsonDepth, &containers) != JsonCheck::valid) return projects;
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* list = &document;
  if (document.is_object() && document.contains("projects")) list = &document["projects"];
  if (!list->is_array()) return projects;
  std::set<std::string> seen;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    const auto path = entry.find("path");
    const auto data_dir = entry.find("data_dir");
    if (path == entry.end() || !path->is_string() || data_dir == entry.end() || !data_dir->is_string()) continue;
    const std::string& folder = path->get_ref<const std::string&>();
    std::string dir = data_dir->get_ref<const std::string&>();
    if (dir.empty() || folder.empty()) continue;
    if (dir.front() != '/') dir = join_path(folder, dir);
    std::string database = normalize_path(join_path(dir, "crush.db")).text();
    if (database.front() != '/' || !agent_db::is_regular_file(database) || !seen.insert(database).second) continue;
    projects.push_back(CrushProject{folder, std::move(database)});
  }
  return projects;
}

std::vector<LogFile> list_crush_sources() {
  std::vector<LogFile> logs;
  std::set<std::string, std::less<>> listed;
  for (const CrushProject& project : crush_projects()) {
    auto db = agent_db::open_readonly(project.database);
    if (!db) continue;
    auto rows = db->prepare(kListQuery);
    if (!rows) rows = db->prepare(kListQueryWithoutParents);
    if (!rows) continue;
    const std::optional<std::string> witness = file_witness(project.database);
    while (rows->step() == sqlite::Step::row) {
      if (rows->column_type(0) != SQLITE_TEXT) continue;
      std::string id = rows->column_string(0);
      if (!is_valid_session_id(id) || !listed.insert(id).second) continue;
      logs.push_back(LogFile{std::string(agents::id::kCrush), "crush://" + id,
                             agent_db::stamp({agent_db::stamp_value(*rows, 1), agent_db::stamp_value(*rows, 2),
                                              agent_db::stamp_value(*rows, 3)}),
                             witness});
    }
  }
  return logs;
}

Result<std::string> read_crush_session(const std::string& id) {
  const std::vector<CrushProject> projects = crush_projects();
  if (projects.empty()) return fail("Crush projects not found");
  for (const CrushProject& project : projects) {
    auto db = agent_db::open_readonly(project.database);
    if (!db) continue;
    auto row = db->prepare(kSessionQuery);
    // A failed query and a missing id both move on to the next project, and end in the same
    // message if none has the session.
    if (!row || !row->bind_text(1, id) || row->step() != sqlite::Step::row) continue;
    std::size_t size = 0;
    nlohmann::json document = nlohmann::json::object();
    document["session"] = agent_db::row_object(*row, size);
    document["project"] = {{"path", project.path}};
    nlohmann::json& messages = document["messages"] = nlohmann::json::array();
    // Once a project has the session, a failure is returned rather than trying the next one.
    Status added = agent_db::append_rows(*db, kMessagesQuery, id, messages, size, "crush://" + id);
    if (!added) return added.failure();
    return agent_db::document_text(document, "crush://" + id);
  }
  return fail("cannot read Crush session " + id + ": Query returned no rows");
}

}  // namespace tk::sources

#include "sources/kilo_db.hpp"

#include "agents/registry.hpp"
#include "sources/agent_db.hpp"
#include "sources/discovery.hpp"
#include "sources/opencode_db.hpp"
#include "sources/reading.hpp"

namespace tk::sources {

namespace {
constexpr std::string_view kScheme = "kilo://";
}  // namespace

std::optional<std::string> kilo_db_path() { return agent_db::data_file("kilo/kilo.db"); }

std::vector<LogFile> list_kilo_sources() {
  std::vector<LogFile> logs;
  const auto path = kilo_db_path();
  if (!path) return logs;
  const std::optional<std::string> witness = file_witness(*path);
  auto db = agent_db::open_readonly(*path);
  if (!db) return logs;
  for (const OpencodeListed& session : list_opencode_sessions(*db)) {
    if (!is_valid_session_id(session.id)) continue;
    std::string stamp = "v:" + std::to_string(session.time_updated);
    logs.push_back(LogFile{std::string(agents::id::kKilo), std::string(kScheme) + session.id, std::move(stamp), witness});
  }
  return logs;
}

Result<std::string> read_kilo_session(const std::string& id) {
  const auto path = kilo_db_path();
  if (!path) return fail("Kilo database not found");
  auto db = agent_db::open_readonly(*path);
  if (!db) return fail("Kilo database not found");
  return read_opencode_document(*db, id, kScheme);
}

}  // namespace tk::sources

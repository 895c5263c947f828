#pragma once
// Crush: one database per project (<data_dir>/crush.db), the projects named
// by Crush's registry (crush/projects.json under the data directory). Each
// database is opened read only; sessions are listed by their own ids, and
// a read looks the id up in the registered projects in registry order.

#include <optional>
#include <string>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk::sources {

struct CrushProject {
  std::string path;      // the project's folder: the sessions' working directory
  std::string database;  // <data_dir>/crush.db
};

// The registered projects whose database is a regular file; a registry that
// is missing, too large or not JSON names none.
std::vector<CrushProject> crush_projects();

// "crush://" + id for each top-level session (sub-agent runs are left out);
// an id met in an earlier project is not listed again.
std::vector<LogFile> list_crush_sources();

// {"messages": [message rows], "project": {"path"}, "session": session row}.
Result<std::string> read_crush_session(const std::string& id);

}  // namespace tk::sources

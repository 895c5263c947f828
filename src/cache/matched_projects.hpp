#pragma once
// The blocking operation behind store_matched_projects: the page matches an
// older Gemini CLI chat folder (named after the hash of the project's folder)
// to a directory other sessions name, and the cached rows take it, so that
// search and insights group the session with its project, not its hash.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace tk {

struct MatchedProject {
  std::string session_id;
  std::string project;
  std::string cwd;
};

// Changes only Gemini sessions that have no directory yet; answers how many
// sessions took one.
Result<std::int64_t> store_matched_projects_blocking(const std::vector<MatchedProject>& matches);

}  // namespace tk

#pragma once
// The blocking operation behind load_session_links: the sessions an agent's
// own session id ties together, a sub-agent's session and the session that
// started it.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace tk {

struct LinkedSession {
  std::string session_id;
  std::string agent;
  std::string title;
  std::string file_path;
  std::string started_at;
  std::string agent_session_id;
  std::string parent_agent_session_id;
};

struct SessionLinks {
  // The sessions the agent gave that id (more than one after a fork).
  std::vector<LinkedSession> sessions;
  // The sessions that name it as their parent, oldest first.
  std::vector<LinkedSession> children;
};

// Nothing for an empty id: no session is linked by the absence of one.
Result<SessionLinks> load_session_links_blocking(const std::string& agent_session_id);

// The files of the cached sessions of one agent that name the session cached
// from `parent_source` as their parent (sub-agents that live in sources of
// their own, found without reading any log), oldest first.
Result<std::vector<std::string>> child_files_of_blocking(const std::string& agent, const std::string& parent_source);

}  // namespace tk

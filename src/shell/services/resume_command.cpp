/*
 * Builds a shell command line from an agent's resume form, a session id and a working directory,
 * quoting the last two.
 */
#include "shell/services/resume_command.hpp"

#include "agents/registry.hpp"

namespace tk::shell {

namespace {

bool plain_shell_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/' || c == ',' || c == ':' || c == '@' || c == '%' || c == '+' || c == '=';
}

}  // namespace

std::string shell_quote(std::string_view word) {
  // An empty word must be quoted, or it would vanish from the command; this also keeps front()
  // below from reading an empty view.
  bool plain = !word.empty();
  for (char c : word) plain = plain && plain_shell_char(c);
  // "=" or "~" at the start could read as an assignment or a home directory.
  if (plain && word.front() != '=' && word.front() != '~') return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

bool is_resumable_id(std::string_view id) {
  if (id.empty() || id.size() > 200 || id.front() == '-') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> resume_command(std::string_view agent, std::string_view session_id, std::string_view cwd) {
  const agents::Agent* known = agents::find(agent);
  // An unknown agent gets an empty form and is refused like one that cannot resume.
  const std::string_view form = known != nullptr ? known->resume : std::string_view();
  if (form.empty() || !is_resumable_id(session_id)) return std::nullopt;
  std::string out;
  if (cwd.starts_with('/') && cwd.find('\0') == std::string_view::npos) {
    out += "cd ";
    out += shell_quote(cwd);
    // With && the CLI does not start in the wrong directory when cd fails.
    out += " && ";
  }
  out += form;
  out += ' ';
  out += shell_quote(session_id);
  return out;
}

}  // namespace tk::shell

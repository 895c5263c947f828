/*
 * Builds the one-line shell command that resumes a session from the agent's registered resume
 * form, the session id and the working directory. An unusable id or agent gives no command at all,
 * while an unusable directory costs just the cd part, and the reason is reported beside the
 * command. The checks run on the raw text, before quoting.
 */
#include "resume_command.hpp"

#include "agents/registry.hpp"
#include "util/utf8.hpp"

namespace tk {

namespace {

bool plain_shell_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/' || c == ',' || c == ':' || c == '@' || c == '%' || c == '+' || c == '=';
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string shell_quote(std::string_view word) {
  // An empty word counts as not plain, so it comes out as '' and still takes its place as an
  // argument.
  bool plain = !word.empty();
  for (char c : word) plain = plain && plain_shell_char(c);
  // "=" or "~" at the start could read as an assignment or a home directory.
  if (plain && word.front() != '=' && word.front() != '~') return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // written and the quoting reopened: it's becomes 'it'\''s'.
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

std::optional<std::string_view> unpasteable_reason(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8::sequence_length(text, at);
    if (length == 0) return "invalid-utf8";
    const char32_t c = utf8::decode(text, at, length);
    if (is_control(c)) return "control-character";
    if (c == 0x2028 || c == 0x2029) return "line-separator";
    if (is_bidi_control(c)) return "bidi-control";
    at += length;
  }
  return std::nullopt;
}

std::optional<ResumeCommand> resume_command(std::string_view agent, std::string_view session_id, std::string_view cwd) {
  const agents::Agent* known = agents::find(agent);
  const std::string_view form = known != nullptr ? known->resume : std::string_view();
  if (form.empty() || !is_resumable_id(session_id)) return std::nullopt;
  ResumeCommand out;
  // An empty directory gives no reason here and fails both later tests, so neither the cd part nor
  // cwd_left_out is written.
  if (const auto reason = unpasteable_reason(cwd)) {
    out.cwd_left_out = *reason;
  } else if (!cwd.empty() && !cwd.starts_with('/')) {
    out.cwd_left_out = "not-absolute";
  } else if (!cwd.empty()) {
    out.command += "cd ";
    out.command += shell_quote(cwd);
    out.command += " && ";
  }
  out.command += form;
  out.command += ' ';
  out.command += shell_quote(session_id);
  return out;
}

}  // namespace tk

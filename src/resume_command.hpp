#pragma once
// The shell command that resumes an agent's session in its own CLI, for the
// conversation header's "Copy resume command". Every part that comes from a
// log is quoted for a POSIX shell, and a working directory that quoting cannot
// make safe to paste into a terminal is left out, so pasting the command runs
// exactly the agent's CLI with that id, whatever the log held.

#include <optional>
#include <string>
#include <string_view>

namespace tk {

// The word as one POSIX shell word: unchanged when it holds only characters
// no shell treats specially, else in single quotes (a quote inside written as '\'').
std::string shell_quote(std::string_view word);

// A session id a CLI can be given: 1 to 200 ASCII letters, digits, ".", "_"
// or "-", not starting with "-" (it would read as an option).
bool is_resumable_id(std::string_view id);

// Why text cannot go into a command meant to be pasted, in a short form the
// page translates; nothing when it can. Quotes do not protect against what a
// terminal or line editor does on paste: ESC [201~ ends a bracketed paste,
// ^U erases the line and CR runs it; C1 characters are terminal controls too,
// and line separators and bidirectional controls make the command read
// differently from what runs.
//   "control-character"  C0 (tab, CR, LF, ESC, ...), DEL or C1 (U+0080-U+009F)
//   "line-separator"     U+2028 or U+2029
//   "bidi-control"       U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069
//   "invalid-utf8"       bytes that are not well-formed UTF-8
std::optional<std::string_view> unpasteable_reason(std::string_view text);

struct ResumeCommand {
  std::string command;
  // Why the session's working directory is not in the command (a reason of
  // unpasteable_reason, or "not-absolute"); empty when it is, or there was none.
  std::string cwd_left_out;
};

// "cd <cwd> && <cli> <resume> <id>" (without the cd part when the working
// directory is empty, not absolute or not pasteable); nothing for an agent
// whose CLI cannot resume by id, or an id that is not resumable.
std::optional<ResumeCommand> resume_command(std::string_view agent, std::string_view session_id, std::string_view cwd);

}  // namespace tk

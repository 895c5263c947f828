#pragma once
// The shell command that resumes an agent's session in its own CLI, for the
// conversation header's "Copy resume command". Every part that comes from a
// log is quoted for a POSIX shell, so pasting the command runs exactly the
// agent's CLI with that id, whatever the log held.

#include <optional>
#include <string>
#include <string_view>

namespace tk::shell {

// The word as one POSIX shell word: unchanged when it holds only characters
// no shell treats specially, else in single quotes (a quote inside written as '\'').
std::string shell_quote(std::string_view word);

// A session id a CLI can be given: 1 to 200 ASCII letters, digits, ".", "_"
// or "-", not starting with "-" (it would read as an option).
bool is_resumable_id(std::string_view id);

// "cd <cwd> && <cli> <resume> <id>" (without the cd part when the working
// directory is empty or not absolute); nothing for an agent whose CLI cannot
// resume by id, or an id that is not resumable.
std::optional<std::string> resume_command(std::string_view agent, std::string_view session_id, std::string_view cwd);

}  // namespace tk::shell

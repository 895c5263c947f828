#pragma once
// The short report of a source that could not be read, as the Sources view
// copies it for a bug report: the program's version, the agent, the kind of
// failure and the path. Never the source's content, nor the core's own error
// text (a parser's message may quote the log).

#include <optional>
#include <string>
#include <string_view>

namespace tk::sources {

// The kinds the page sorts failures into.
bool is_failure_kind(std::string_view kind);

// The report, or nothing when the agent is not the registry's or the kind is
// not one of the known ones. Control characters in the path (a newline in a
// file name) are written as U+FFFD, so the report keeps one line per member;
// a path longer than 4096 bytes is cut there.
std::optional<std::string> source_report(std::string_view version, std::string_view agent, std::string_view kind,
                                         std::string_view path);

}  // namespace tk::sources

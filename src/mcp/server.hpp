#pragma once
// `threadkeep mcp`: the archive for coding agents over the Model Context
// Protocol, JSON-RPC 2.0 one message a line on standard input and output.
// Read-only: every tool reads the cache the window keeps.

#include <optional>
#include <string>
#include <string_view>

namespace tk::mcp {

// Protocol revisions answered, newest first; a client asking for another is
// offered the newest.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// A line longer than this is refused unread (a parse error), so one request
// cannot take the memory.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// The answer to one line of input, or nothing (a notification, a blank line).
std::optional<std::string> answer_line(std::string_view line);

// Serves standard input until it ends; the exit status.
int serve_stdio();

}  // namespace tk::mcp

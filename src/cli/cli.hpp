#pragma once
// `threadkeep SUBCOMMAND …`: the archive from a terminal, without a display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/context.hpp"

namespace tk::cli {

inline constexpr std::string_view kSubcommands[] = {"search", "sessions", "show", "usage", "sources", "resume", "mcp"};

// Whether these arguments ask for the command line rather than the window:
// a subcommand, help, the version or the colour option first. Anything else
// starts (or hands over to) the window, which ignores its arguments.
bool wants_command_line(int argc, char** argv);

// Runs the command line over `args` (without the program name), writing to `io`; the exit status.
int run(const std::vector<std::string>& args, Io& io);

// The program's entry for the command line: real standard streams, and
// `threadkeep mcp` serving on them.
int main(int argc, char** argv);

}  // namespace tk::cli

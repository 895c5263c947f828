#pragma once
// `threadkeep SUBCOMMAND …`: the archive from a terminal, without a display.

#include <optional>
#include <string>
#include <vector>

#include "cli/context.hpp"

namespace tk::cli {

// Whether these arguments ask for the command line rather than the window
// (any argument at all: the window takes none).
bool wants_command_line(int argc, char** argv);

// Runs the command line over `args` (without the program name), writing to `io`; the exit status.
int run(const std::vector<std::string>& args, Io& io);

// The program's entry for the command line: real standard streams, and
// `threadkeep mcp` serving on them.
int main(int argc, char** argv);

}  // namespace tk::cli

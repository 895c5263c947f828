#pragma once
// The subcommands, each adding itself to the command line's parser.

#include <CLI/CLI.hpp>

#include "cli/context.hpp"

namespace tk::cli {

void add_search_command(CLI::App& app, Context& context);
void add_sessions_command(CLI::App& app, Context& context);
void add_show_command(CLI::App& app, Context& context);
void add_usage_command(CLI::App& app, Context& context);
void add_sources_command(CLI::App& app, Context& context);
void add_resume_command(CLI::App& app, Context& context);

}  // namespace tk::cli

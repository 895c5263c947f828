/*
 * Decides from the first argument whether the command line is wanted, then parses all arguments
 * with CLI11 and runs the chosen subcommand. Subcommand callbacks run inside the parse; they share
 * one Context, which collects their text through Io and their exit status. main writes that text
 * to the real streams only after run has returned. The mcp callback merely sets a flag, and
 * serving starts when the parse is over.
 */
#include "cli/cli.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "cli/commands.hpp"
#include "config.hpp"
#include "mcp/server.hpp"

namespace tk::cli {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool has_subcommand(const CLI::App& app, const std::string& name) {
  // CLI11 reports an unknown name by throwing, so the exception is the ordinary "no" here.
  try {
    return app.get_subcommand(name) != nullptr;
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
}

// The first argument that is neither an option nor the value of a bare --color.
const std::string* first_word(const std::vector<std::string>& args) {
  // For "--color always foo" this skips two arguments and returns "foo"; "--color=always" is a
  // single argument and takes nothing after it along.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--color") {
      ++i;
    } else if (!args[i].starts_with('-')) {
      return &args[i];
    }
  }
  return nullptr;
}

}  // namespace

bool wants_command_line(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string_view first = argv[1];
  for (std::string_view name : kSubcommands) {
    if (first == name) return true;
  }
  return first == "-h" || first == "--help" || first == "--version" || first.starts_with("--color");
}

int run(const std::vector<std::string>& args, Io& io) {
  Context context{io};
  CLI::App app{"Threadkeep: the archive of AI coding agents' conversations. Without a subcommand, opens the window.",
               "threadkeep"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(config::kVersion));
  std::string colour = "auto";
  app.add_option("--color", colour, "auto (default), always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  // Set before the subcommands are added, because each takes this setting from its parent when it
  // is created. It lets --color also stand after the subcommand.
  app.fallthrough();
  add_search_command(app, context);
  add_sessions_command(app, context);
  add_show_command(app, context);
  add_usage_command(app, context);
  add_sources_command(app, context);
  add_resume_command(app, context);
  bool serve_mcp = false;
  app.add_subcommand("mcp", "Serve the archive to coding agents over the Model Context Protocol (stdio)")
      ->callback([&serve_mcp] { serve_mcp = true; });
  // The colour choice must be known before any subcommand writes.
  app.parse_complete_callback([&] {
    context.colour_mode = colour == "always" ? ColourMode::always : colour == "never" ? ColourMode::never
                                                                                         : ColourMode::automatic;
  });

  // CLI11 would call a mistyped subcommand (after --color) a missing one.
  if (const std::string* first = first_word(args); first != nullptr && !has_subcommand(app, *first)) {
    io.err += "threadkeep: unknown subcommand " + terminal_safe(*first) + "\nRun with --help for more information.\n";
    return kExitUsage;
  }
  // CLI11 takes the first entry for the program's name. The other pointers borrow from args, which
  // must stay unchanged during the parse.
  std::vector<const char*> argv{"threadkeep"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    // Help and version arrive here as exceptions too, with code 0 and their text in out. Every
    // other CLI11 code becomes kExitUsage.
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(error, out, err);
    io.out += out.str();
    io.err += err.str();
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (serve_mcp) return mcp::serve_stdio();
  return context.status;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Io io;
  // Only standard output is tested, so redirecting standard error does not change the automatic
  // colour choice.
  io.terminal = ::isatty(STDOUT_FILENO) == 1;
  const int status = run(args, io);
  write_all(stdout, io.out);
  write_all(stderr, io.err);
  return status;
}

}  // namespace tk::cli

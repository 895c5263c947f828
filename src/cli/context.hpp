#pragma once
// What every subcommand shares: where its output goes, the colour choice,
// and the exit status it leaves.

#include <string>
#include <string_view>

#include "cli/output.hpp"

namespace tk::cli {

// Exit statuses: 0 done, 1 failed, 2 the command line was wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

struct Io {
  std::string out;
  std::string err;
  bool terminal = false;  // standard output is a terminal
};

struct Context {
  Io& io;
  ColourMode colour_mode = ColourMode::automatic;
  int status = kExitOk;

  [[nodiscard]] bool colour() const { return use_colour(colour_mode, io.terminal); }
  void fail(std::string_view message) {
    io.err += "threadkeep: ";
    io.err += message;
    io.err += '\n';
    status = kExitError;
  }
  void usage_error(std::string_view message) {
    fail(message);
    status = kExitUsage;
  }
};

}  // namespace tk::cli

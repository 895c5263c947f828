// threadkeep-invoke: runs one worker command in-process, through the same
// table and decoding as the window's bridge. Used by scripts and benchmarks.
//
//   threadkeep-invoke COMMAND [JSON-ARGUMENT-OBJECT | -]
//
// Prints the compact JSON result and exits 0, or prints the error text on
// standard error and exits 1.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "commands.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: threadkeep-invoke COMMAND [JSON-ARGUMENT-OBJECT | -]\n";
    return 2;
  }
  const std::string name = argv[1];
  const tk::Command* command = tk::find_command(name);
  if (command == nullptr) {
    std::cerr << tk::unknown_command_error(name) << '\n';
    return 1;
  }
  if (command->placement != tk::Placement::worker_pool) {
    std::cerr << "command " << name << " runs only inside the program's window\n";
    return 1;
  }
  std::string arguments;
  if (argc == 3) {
    arguments = argv[2];
    if (arguments == "-") {
      std::ios::sync_with_stdio(false);
      arguments.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
  }
  const tk::Answer answer = tk::run_command(*command, arguments, tk::CommandContext{});
  if (!answer.ok) {
    std::cerr << answer.text << '\n';
    return 1;
  }
  std::fwrite(answer.text.data(), 1, answer.text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

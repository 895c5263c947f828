#pragma once
// The process service: lets the page restart the program (after an update).
// The restart ends the event loop, gives up the single-instance name so that
// the new process does not hand over to this one, and then starts the
// program's file (which an update may just have replaced) as a new process.

#include <string>

#include "shell/window/application.hpp"

namespace tk::shell {

class ProcessService {
 public:
  explicit ProcessService(Application& app);

  // Registers the service "process_restart" with the page server.
  void install();
  // Called after the event loop ended; starts the program again when a
  // restart was asked for. Returns the exit status.
  int finish(int status, char** argv);

  // The program's own file, resolved at start (before an update renames a
  // new file over it, after which /proc/self/exe names the deleted old one).
  const std::string& executable() const { return executable_; }

 private:
  Application& app_;
  std::string executable_;
  bool restart_ = false;
};

// Resolves the running program's file.
std::string own_executable_path();

}  // namespace tk::shell

#include "scan/engine_signals.hpp"

#include <signal.h>

#include <cerrno>
#include <mutex>

namespace tk::scan {

namespace {

// The engine suspends threads with SIGUSR1 unless told otherwise.
constexpr int kSuspendSignal = SIGUSR1;

// Written once, before the wrapper is installed, and only read afterwards.
struct sigaction engine_action {};

void call_keeping_errno(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  if ((engine_action.sa_flags & SA_SIGINFO) != 0) {
    engine_action.sa_sigaction(signal, info, context);
  } else {
    engine_action.sa_handler(signal);
  }
  errno = saved;
}

void install() {
  struct sigaction current {};
  if (sigaction(kSuspendSignal, nullptr, &current) != 0) return;
  const bool handled = (current.sa_flags & SA_SIGINFO) != 0
                           ? current.sa_sigaction != nullptr
                           : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
  // Nothing to wrap: this engine suspends threads some other way.
  if (!handled) return;
  engine_action = current;
  struct sigaction wrapped = current;
  wrapped.sa_flags |= SA_SIGINFO;
  wrapped.sa_sigaction = call_keeping_errno;
  sigaction(kSuspendSignal, &wrapped, nullptr);
}

}  // namespace

void keep_errno_across_engine_signals() {
  static std::once_flag once;
  std::call_once(once, install);
}

}  // namespace tk::scan

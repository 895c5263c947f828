#include "shell/services/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config.hpp"
#include "shell/runtime/main_loop.hpp"

namespace tk::shell {

std::string own_executable_path() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

ProcessService::ProcessService(Application& app) : app_(app), executable_(own_executable_path()) {}

void ProcessService::install() {
  app_.page_server().add_service("process_restart", [this](const std::string&, const std::function<void(Answer)>& reply) {
    if (executable_.empty()) {
      reply(Answer::error("cannot find the program's file"));
      return;
    }
    restart_ = true;
    reply(Answer::success("null"));
    // Let the answer reach the page before the loop ends.
    post_to_event_loop([this] { app_.quit(0); });
  });
}

int ProcessService::finish(int status, char** argv) {
  if (!restart_) return status;
  // Give up the single-instance name first: the new process must become the
  // primary instance instead of handing over to this one.
  GErrorSlot error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (bus) {
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", config::kApplicationId), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  }
  // The new process is started apart from this one, which then ends as
  // usual: its web processes end and are reaped with it. It starts with no
  // signal blocked and none of our descriptors but the standard three.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> args{const_cast<char*>(executable_.c_str())};
  for (char** arg = argv + (argv[0] != nullptr ? 1 : 0); *arg != nullptr; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  GErrorSlot spawn_error;
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, spawn_error.out())) {
    std::fprintf(stderr, "cannot restart %s: %s\n", executable_.c_str(), spawn_error.message());
  }
  return status;
}

}  // namespace tk::shell

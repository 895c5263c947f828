#pragma once
// Test-build only: application actions, reachable over D-Bus through the
// application's org.gtk.Actions object, that let an end-to-end test request
// a close of the main window as a window manager would and read the window's
// state. The normal build installs nothing.

#include "shell/window/application.hpp"

namespace tk::shell {

void install_window_probe(Application& app);

}  // namespace tk::shell

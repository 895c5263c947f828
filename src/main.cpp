// Threadkeep's entry: builds the desktop shell with its services, runs the
// setup step, and runs the event loop until the program ends.

#include <cstdio>

#include <glib.h>

#include "shell/application.hpp"

int main(int argc, char** argv) {
  // WebKitGTK's DMA-BUF renderer shows a blank white window on some X11
  // drivers; the older path works everywhere. A user's own setting wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  auto built = tk::shell::Application::build();
  if (!built) {
    std::fprintf(stderr, "error while building Threadkeep: %s\n", built.error().c_str());
    return 1;
  }
  tk::shell::Application& app = **built;
  app.set_setup([](tk::shell::Application&) {
    // The tray is created here; without one, closing the window ends the program.
  });
  return app.run(argc, argv);
}

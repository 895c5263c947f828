// Threadkeep's entry: builds the desktop shell with its services, runs the
// setup step (the tray), and runs the event loop until the program ends.

#include <cstdio>
#include <memory>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "cache/search/search.hpp"
#include "cli/cli.hpp"
#include "config.hpp"
#include "shell/services/clipboard_service.hpp"
#include "shell/services/process.hpp"
#include "shell/services/watch_service.hpp"
#include "shell/tray/tray.hpp"
#include "shell/updates/updater_service.hpp"
#include "shell/window/application.hpp"
#include "shell/window/window_probe.hpp"

namespace {

// The window icon (both resolutions) in the form tray hosts draw.
std::vector<tk::shell::IconPixmap> tray_icon() {
  std::vector<tk::shell::IconPixmap> icon;
  for (const char* resource : {"/page/logo.png", "/page/logo@2x.png"}) {
    tk::GErrorSlot error;
    tk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_resource(resource, error.out()));
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) continue;
    icon.push_back(tk::shell::icon_pixmap_from_rgba(
        gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get()), gdk_pixbuf_get_rowstride(pixbuf.get()),
        gdk_pixbuf_get_n_channels(pixbuf.get()), gdk_pixbuf_read_pixels(pixbuf.get())));
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  tk::prepare_sqlite();  // before anything (GTK and WebKit included) touches SQLite
  // A subcommand runs without a display: nothing of GTK is initialised on that path.
  if (tk::cli::wants_command_line(argc, argv)) return tk::cli::main(argc, argv);
  auto built = tk::shell::Application::build();
  if (!built) {
    std::fprintf(stderr, "error while building Threadkeep: %s\n", built.error().c_str());
    return 1;
  }
  tk::shell::Application& app = **built;

  // The tray state: present only once the icon sits on a tray host. It is
  // never removed, so the close rule below never changes during a run.
  std::unique_ptr<tk::shell::Tray> tray;

  tk::shell::ProcessService process(app);
  tk::shell::UpdaterService updater(app, tk::shell::UpdaterService::configured(process.executable()));
  // Follows the agents' folders while the program runs, window hidden or not.
  tk::shell::WatchService watch(app);
  app.set_setup([&](tk::shell::Application& a) {
    tk::shell::install_window_probe(a);
    process.install();
    updater.install();
    watch.install();
    tk::shell::register_clipboard(a);
    // The first search should not wait for what the ranking reads of every row.
    a.worker_pool().submit([] { (void)tk::warm_search_blocking(); }, [] {}, [](const std::string&) {});
    tk::shell::TrayActions actions{[&a] { a.show_main_window(); }, [&a] { a.quit(0); }};
    auto created = tk::shell::Tray::create(g_application_get_dbus_connection(G_APPLICATION(a.gtk_app())), tray_icon(),
                                           std::move(actions));
    // Without a tray the program simply runs on; closing the window ends it.
    if (!created) return;
    tray = std::move(*created);
    a.command_context().set_tray_locale = [&tray](std::string_view locale) { return tray->set_locale(locale); };
  });
  // Closing the main window hides it to the tray while a tray exists.
  app.set_close_handler([&tray, &app](std::string_view label) {
    if (label != tk::config::kWindowLabel || !tray) return false;
    if (GtkWindow* window = app.window(label)) gtk_widget_hide(GTK_WIDGET(window));
    return true;
  });
  // The arguments of a start are not used; passing them on would make a
  // second start with a file argument fail instead of handing over.
  const int status = app.run(argc > 0 ? 1 : 0, argv);
  // The tray goes before the application's bus connection.
  tray.reset();
  // A restart asked for by the page (after an update) starts the program's
  // file again in place of this process.
  return process.finish(status, argv);
}

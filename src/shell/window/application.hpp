#pragma once
// Our small desktop shell: one GtkApplication keyed on the application
// identifier, the window "main" with its web view showing the page, the page
// server and command bridge, the worker pool, and the places where the tray,
// the close rule and the other services attach.

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands.hpp"
#include "util/glib_handles.hpp"
#include "shell/window/page_server.hpp"
#include "shell/runtime/worker_pool.hpp"
#include "util/result.hpp"

namespace tk::shell {

class Application {
 public:
  // Fails when the desktop cannot be reached (no display).
  static Result<std::unique_ptr<Application>> build();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs once before the event loop (the tray is created here).
  void set_setup(std::function<void(Application&)> setup) { setup_ = std::move(setup); }
  // Asked on every close request of a window; true cancels the close.
  void set_close_handler(std::function<bool(std::string_view label)> handler) { close_handler_ = std::move(handler); }

  int run(int argc, char** argv);
  void quit(int status = 0);

  GtkApplication* gtk_app() const { return app_.get(); }
  // The window labelled `label`, or nullptr ("main" is the only one).
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view() const { return view_; }
  CommandContext& command_context() { return context_; }
  PageServer& page_server() { return *server_; }
  WorkerPool& worker_pool() { return *pool_; }

  // Un-minimise, show, focus; each step is tried even if one before failed.
  void show_main_window();

 private:
  Application();
  static void on_startup(GApplication* app, gpointer self);
  static void on_activate(GApplication* app, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void create_main_window();
  WebKitWebContext* create_web_context();

  GObjectPtr<GtkApplication> app_;
  std::unique_ptr<WorkerPool> pool_;
  CommandContext context_;
  std::unique_ptr<PageServer> server_;
  GObjectPtr<WebKitWebContext> web_context_;
  GtkWindow* main_window_ = nullptr;  // owned by GTK (the application holds it)
  WebKitWebView* view_ = nullptr;     // owned by the window
  std::function<void(Application&)> setup_;
  std::function<bool(std::string_view)> close_handler_;
  int exit_status_ = 0;
  // Set once the page's document has committed: from then on the view
  // refuses every navigation.
  bool page_loaded_ = false;
};

}  // namespace tk::shell

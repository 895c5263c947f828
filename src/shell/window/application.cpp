/*
 * Runs the desktop side of the program: one GTK application, its window, the web view inside it
 * and the rule for where that view may go. build() makes the object and connects the signals, and
 * run() enters the loop. Startup then calls the setup callback, the first activation creates the
 * window, and a later one raises it again. The load handler sets page_loaded_ and the policy
 * handler reads it, which switches the view from "start document" to "anchors within it".
 */
#include "shell/window/application.hpp"

#include <string_view>

#include "config.hpp"
#include "shell/services/folder_picker.hpp"
#include "shell/services/opener.hpp"
#include "shell/window/test_hooks.hpp"
#include "util/app_dirs.hpp"

namespace tk::shell {

namespace {

// Without a '#', find() gives npos and substr() keeps the whole address; "a/b#c" becomes "a/b".
// The result points into the caller's characters.
std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

// The view loads the page once and never navigates again: not to another
// origin, and not within ours either (a link, a form, a refresh or a script
// of hostile content could otherwise reach the bridge's routes or reload the
// page). Only a move to a "#" anchor of the loaded document goes ahead, and no
// second window is ever opened.
gboolean Application::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  // FALSE leaves the response to WebKit's default handling; the rules below concern navigations.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The cast holds because the response and new-window types have returned above.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = target != nullptr ? target : "";
  bool allowed = false;
  if (!static_cast<Application*>(self)->page_loaded_) {
    allowed = uri == config::kStartDocument;
  } else if (const char* current = webkit_web_view_get_uri(view); current != nullptr) {
    // Reloads, history moves and form submissions fail here even if their address has an anchor.
    // With "p.html#a" loaded, "p.html#b" passes since both reduce to "p.html"; plain "p.html" has
    // no '#' and is refused, as it would load the document again.
    const auto kind = webkit_navigation_action_get_navigation_type(action);
    allowed = (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_OTHER) &&
              uri.find('#') != std::string_view::npos && without_fragment(uri) == without_fragment(current);
  }
  if (!allowed) webkit_policy_decision_ignore(decision);
  // FALSE lets WebKit carry on with an allowed move; TRUE ends the signal once the decision has
  // been ignored.
  return allowed ? FALSE : TRUE;
}

void Application::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Commit comes before the load finishes, so the stricter rule already holds while the rest of
  // the document is still arriving. Nothing sets the flag back.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Application*>(self)->page_loaded_ = true;
}

namespace {

// Returns a new reference the caller must release, or nullptr if the resource is absent or cannot
// be decoded.
GdkPixbuf* load_icon(const char* resource) {
  GErrorSlot error;
  return gdk_pixbuf_new_from_resource(resource, error.out());
}

}  // namespace

Application::Application() = default;

// Members die in reverse order of declaration, which would end server_ and context_ before pool_.
// Resetting the pool here ends it while both still exist.
Application::~Application() {
  // Workers may still post answers; they are dropped with the loop.
  pool_.reset();
}

Result<std::unique_ptr<Application>> Application::build() {
  // Unlike gtk_init, the check returns on failure, so a missing display becomes an ordinary error
  // result.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  std::unique_ptr<Application> self(new Application());
  self->app_.reset(gtk_application_new(config::kApplicationId, G_APPLICATION_DEFAULT_FLAGS));
  if (!self->app_) return fail("cannot create the application");
  self->pool_ = std::make_unique<WorkerPool>(WorkerPool::default_size());
  // The server keeps references to the pool and the context, so the pool must exist first.
  self->server_ = std::make_unique<PageServer>(*self->pool_, self->context_);
  // The handlers get the raw address, which stays valid when the unique_ptr is moved to the
  // caller.
  g_signal_connect(self->app_.get(), "startup", G_CALLBACK(&Application::on_startup), self.get());
  g_signal_connect(self->app_.get(), "activate", G_CALLBACK(&Application::on_activate), self.get());
  return self;
}

int Application::run(int argc, char** argv) {
  const int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  // A failure reported by GLib wins; otherwise the status given to quit() counts, so quit(3) makes
  // a normal run return 3.
  return status != 0 ? status : exit_status_;
}

// Stores the status before stopping the loop, since run() reads it afterwards. This path does not
// ask the close handler.
void Application::quit(int status) {
  exit_status_ = status;
  g_application_quit(G_APPLICATION(app_.get()));
}

// Also gives nullptr for the known label until the first activation has created the window.
GtkWindow* Application::window(std::string_view label) const {
  return label == config::kWindowLabel ? main_window_ : nullptr;
}

void Application::on_startup(GApplication*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  // No window or web view exists yet at this point, so the callback must not rely on either.
  if (app->setup_) app->setup_(*app);
}

void Application::on_activate(GApplication*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  // A later activation is a second start of the program handing over.
  if (app->main_window_ != nullptr) {
    app->show_main_window();
    return;
  }
  app->create_main_window();
}

// The caller owns the returned context.
WebKitWebContext* Application::create_web_context() {
  // Local storage lives in the program's own data directory and survives
  // restarts. Without a resolvable directory WebKit's defaults apply.
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (auto dir = app_data_dir(); dir && make_private_dir(*dir)) {
    const std::string base = *dir + "/webkit";
    data.reset(webkit_website_data_manager_new("base-data-directory", (base + "/data").c_str(), "base-cache-directory",
                                               (base + "/cache").c_str(), nullptr));
  }
  WebKitWebContext* context =
      data ? webkit_web_context_new_with_website_data_manager(data.get()) : webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void Application::create_main_window() {
  web_context_.reset(create_web_context());
  // The scheme has to be known to the context before the view below loads its start document.
  server_->register_scheme(web_context_.get());
  test_hooks::prepare_context(web_context_.get(), *this);
  register_folder_picker(*this);
  register_opener(*this);

  GtkWidget* window = gtk_application_window_new(app_.get());
  main_window_ = GTK_WINDOW(window);
  gtk_window_set_title(main_window_, config::kWindowTitle);
  gtk_window_set_default_size(main_window_, config::kWindowWidth, config::kWindowHeight);
  GdkGeometry geometry{};
  geometry.min_width = config::kWindowMinWidth;
  geometry.min_height = config::kWindowMinHeight;
  // GTK reads just the fields named by the flag, here the two minimum sizes.
  gtk_window_set_geometry_hints(main_window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(main_window_, TRUE);
  gtk_window_set_decorated(main_window_, TRUE);
  gtk_window_set_deletable(main_window_, TRUE);
  gtk_window_set_accept_focus(main_window_, TRUE);
  gtk_window_set_focus_on_map(main_window_, TRUE);
  gtk_window_set_keep_above(main_window_, FALSE);

  GList* icons = nullptr;
  for (const char* resource : {"/page/logo.png", "/page/logo@2x.png"}) {
    // An icon that fails to load is skipped; if both fail, the window's icon is left unset.
    if (GdkPixbuf* icon = load_icon(resource)) icons = g_list_append(icons, icon);
  }
  if (icons != nullptr) {
    gtk_window_set_icon_list(main_window_, icons);
    // The window holds its own references to the icons, so the list and ours are released.
    g_list_free_full(icons, g_object_unref);
  }

  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* app = static_cast<Application*>(self);
                     // TRUE stops GTK from destroying the window. With no handler set, the test
                     // ends early and the close goes ahead.
                     return app->close_handler_ && app->close_handler_(config::kWindowLabel) ? TRUE : FALSE;
                   }),
                   this);

  // The context can be given only at construction, hence g_object_new with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "is-controlled-by-automation", test_hooks::kAutomation ? TRUE : FALSE, nullptr));
  // Must precede the load: the server answers 403 while it has no view.
  server_->set_view(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, test_hooks::kAutomation ? TRUE : FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, test_hooks::kAutomation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Connected before the load so that the first navigation already passes through the policy and
  // its commit is seen.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Application::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Application::on_load_changed), this);
  test_hooks::prepare_view(view_, *this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  // The load is asynchronous; requests are answered once control is back in the event loop.
  webkit_web_view_load_uri(view_, config::kStartDocument);
  gtk_widget_show_all(window);
  gtk_window_present(main_window_);
}

void Application::show_main_window() {
  GtkWindow* w = window(config::kWindowLabel);
  if (w == nullptr) return;
  gtk_window_deiconify(w);
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_present(w);
}

}  // namespace tk::shell

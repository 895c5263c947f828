/*
 * In a test build, publishes the main window's state as a stateful action on the application and
 * adds actions that close or iconify that window. Installing connects to the application's window
 * signals, so a window added later gets change handlers of its own, and those handlers end in one
 * function that recomputes the whole state from GTK. The Application pointer travels through the
 * signals as user data, so it must live as long as they can fire. Outside a test build the install
 * function has an empty body.
 */
#include "shell/window/window_probe.hpp"

#include "shell/window/test_hooks.hpp"

namespace tk::shell {

#if THREADKEEP_TEST_BUILD

namespace {

// The state action "test-window-state" holds
// {visible, iconified, active, windows}; it is refreshed on every change.
void refresh(Application& app) {
  // The action is looked up by name on each refresh, so no pointer to it is kept here; when it is
  // not registered, the refresh does nothing.
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app.gtk_app()), "test-window-state");
  if (action == nullptr) return;
  GtkWindow* window = app.window("main");
  bool iconified = false;
  // A widget has no GdkWindow before it is realized, so until then the window counts as not
  // iconified.
  if (window != nullptr && gtk_widget_get_realized(GTK_WIDGET(window))) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    iconified = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  GVariantBuilder state;
  g_variant_builder_init(&state, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&state, "{sv}", "visible",
                        g_variant_new_boolean(window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))));
  g_variant_builder_add(&state, "{sv}", "iconified", g_variant_new_boolean(iconified));
  g_variant_builder_add(&state, "{sv}", "active",
                        g_variant_new_boolean(window != nullptr && gtk_window_is_active(window)));
  g_variant_builder_add(&state, "{sv}", "windows",
                        g_variant_new_uint32(g_list_length(gtk_application_get_windows(app.gtk_app()))));
  // The builder hands back a floating reference, which the action takes over, so there is nothing
  // to release here.
  g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_builder_end(&state));
}

void on_window_changed(gpointer app) { refresh(*static_cast<Application*>(app)); }

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer app) {
  refresh(*static_cast<Application*>(app));
  // FALSE lets the event go on to the handlers that follow.
  return FALSE;
}

void on_notify(GObject*, GParamSpec*, gpointer app) { refresh(*static_cast<Application*>(app)); }

struct ActionEntry {
  Application* app;
  void (*run)(Application&);
};

void add_action(Application& app, const char* name, void (*run)(Application&)) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     auto* entry = static_cast<ActionEntry*>(data);
                     entry->run(*entry->app);
                   }),
                   (new ActionEntry{&app, run}));  // lives as long as the program
  g_action_map_add_action(G_ACTION_MAP(app.gtk_app()), G_ACTION(action));
  // The action map holds its own reference, so the one from creation is dropped.
  g_object_unref(action);
}

}  // namespace

void install_window_probe(Application& app) {
  GVariantBuilder empty;
  // The first state fixes the action's state type, so this must be the same a{sv} that refresh
  // later sets.
  g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
  GSimpleAction* state = g_simple_action_new_stateful("test-window-state", nullptr, g_variant_builder_end(&empty));
  g_action_map_add_action(G_ACTION_MAP(app.gtk_app()), G_ACTION(state));
  g_object_unref(state);

  add_action(app, "test-close-window", [](Application& a) {
    if (GtkWindow* w = a.window("main")) gtk_window_close(w);
  });
  add_action(app, "test-iconify", [](Application& a) {
    if (GtkWindow* w = a.window("main")) gtk_window_iconify(w);
  });
  add_action(app, "test-refresh-window-state", [](Application& a) { refresh(a); });

  // A window added before this connection gets no change handlers, so the probe has to be
  // installed before the windows are created.
  g_signal_connect(app.gtk_app(), "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
                     g_signal_connect(window, "notify::visible", G_CALLBACK(on_notify), data);
                     g_signal_connect(window, "notify::is-active", G_CALLBACK(on_notify), data);
                     // Connected "after" so that GTK's own handler has taken in the event before
                     // the state is read.
                     g_signal_connect_after(window, "window-state-event", G_CALLBACK(on_window_state), data);
                     on_window_changed(data);
                   }),
                   &app);
  g_signal_connect(app.gtk_app(), "window-removed", G_CALLBACK(+[](GtkApplication*, GtkWindow*, gpointer data) {
                     on_window_changed(data);
                   }),
                   &app);
}

#else

void install_window_probe(Application&) {}

#endif

}  // namespace tk::shell

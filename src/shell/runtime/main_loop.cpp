#include "shell/runtime/main_loop.hpp"

#include <memory>

#include <glib.h>

namespace tk::shell {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { std::unique_ptr<Task>{static_cast<Task*>(data)}; }

}  // namespace

void post_to_event_loop(std::function<void()> task) {
  auto owned = std::make_unique<Task>(std::move(task));
  // Always through a source on the default context: g_main_context_invoke
  // would run the task at once on a worker that finds the context unowned
  // (for example before the loop runs), off the window's thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // GLib owns the task from here and frees it through delete_task.
  g_source_set_callback(source, run_task, owned.release(), delete_task);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace tk::shell

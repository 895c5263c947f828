#include "shell/main_loop.hpp"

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
  // GLib owns the task from here and frees it through delete_task.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, owned.release(), delete_task);
}

}  // namespace tk::shell

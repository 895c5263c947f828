#include "shell/services/folder_picker.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "shell/window/application.hpp"
#include "util/glib_handles.hpp"
#include "shell/window/test_hooks.hpp"
#include "util/utf8.hpp"

namespace tk::shell {

namespace {

using Reply = std::function<void(Answer)>;

// The dialog's title as the page sent it; a body we cannot read gets no title
// rather than no dialog.
std::string title_from(const std::string& body) {
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    const auto it = parsed.find("title");
    if (it != parsed.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

Answer answer_path(const char* path) {
  if (path == nullptr || *path == '\0') return Answer::success("null");
  const std::string text(path);
  // A lossy name would send the export into a different folder.
  if (!utf8::is_valid(text)) return Answer::error("the chosen folder's name is not valid UTF-8");
  return Answer::success(nlohmann::json(text).dump());
}

// Lives from the dialog's opening to its answer.
struct PendingPick {
  GObjectPtr<GtkFileChooserNative> dialog;
  Reply reply;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<PendingPick> pick(static_cast<PendingPick*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pick->dialog.get())));
    pick->reply(answer_path(path.get()));
  } else {
    pick->reply(Answer::success("null"));
  }
}

void open_dialog(Application& app, const std::string& title, Reply reply) {
  GtkWindow* parent = app.window(config::kWindowLabel);
  auto pick = std::make_unique<PendingPick>();
  pick->dialog.reset(gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                 nullptr, nullptr));
  pick->reply = std::move(reply);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pick->dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pick->dialog.get()), TRUE);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pick->dialog.get());
  // The pick owns the dialog and is released exactly once, by the response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pick.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace

void register_folder_picker(Application& app) {
  app.page_server().add_service("pick_folder", [&app](std::string body, Reply reply) {
#if THREADKEEP_TEST_BUILD
    // End-to-end tests answer the picker without a person.
    if (const char* chosen = std::getenv("THREADKEEP_TEST_PICK_FOLDER"); chosen != nullptr) {
      reply(answer_path(chosen));
      return;
    }
#endif
    open_dialog(app, title_from(body), std::move(reply));
  });
}

}  // namespace tk::shell

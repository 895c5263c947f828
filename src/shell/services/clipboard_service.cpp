#include "shell/services/clipboard_service.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "shell/window/application.hpp"
#include "resume_command.hpp"
#include "sources/source_report.hpp"
#include "shell/window/test_hooks.hpp"

namespace tk::shell {

namespace {

// A missing member and one of another type both come back empty, so {"cwd": 5} reads like no cwd
// at all. Callers check for an object first.
std::string text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Puts `text` on the desktop's clipboard; false when there is none.
bool copy_to_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  // GTK keeps its own copy, so `text` need not outlive this call.
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
#if THREADKEEP_TEST_BUILD
  // End-to-end tests read what was copied from a file.
  if (const char* log = std::getenv("THREADKEEP_TEST_CLIPBOARD_LOG"); log != nullptr && *log != '\0') {
    std::ofstream out(log, std::ios::app);
    out << text << '\n';
  }
#endif
  return true;
}

}  // namespace

void register_clipboard(Application& app) {
  app.page_server().add_service("copy_resume_command", [](const std::string& body, std::function<void(Answer)> reply) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // meets the same error as a body like [1].
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) return reply(Answer::error("copy_resume_command needs an object"));
    const auto resume =
        resume_command(text_member(parsed, "agent"), text_member(parsed, "sessionId"), text_member(parsed, "cwd"));
    if (!resume) return reply(Answer::error("this session cannot be resumed from a command line"));
    if (!copy_to_clipboard(resume->command)) return reply(Answer::error("no clipboard"));
    nlohmann::json answer = {{"command", resume->command}};
    if (!resume->cwd_left_out.empty()) answer["cwdLeftOut"] = resume->cwd_left_out;
    // By default dump throws on invalid UTF-8; replacing bad bytes keeps the reply going out,
    // though it may then differ from the copied text.
    reply(Answer::success(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  });
  app.page_server().add_service("copy_source_report", [](const std::string& body, std::function<void(Answer)> reply) {
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) return reply(Answer::error("copy_source_report needs an object"));
    const auto report = sources::source_report(config::kVersion, text_member(parsed, "agent"),
                                               text_member(parsed, "kind"), text_member(parsed, "path"));
    if (!report) return reply(Answer::error("copy_source_report needs an agent id and a kind of failure"));
    if (!copy_to_clipboard(*report)) return reply(Answer::error("no clipboard"));
    const nlohmann::json answer = {{"report", *report}};
    reply(Answer::success(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  });
}

}  // namespace tk::shell

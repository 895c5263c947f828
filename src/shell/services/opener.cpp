/*
 * Registers the open_url service, which turns the page's JSON request into a call to the desktop's
 * default handler. A request passes through the JSON checks and then openable_url, and each way
 * out of the handler replies once.
 */
#include "shell/services/opener.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "shell/services/link_target.hpp"
#include "shell/window/application.hpp"
#include "util/glib_handles.hpp"
#include "shell/window/test_hooks.hpp"

namespace tk::shell {

void register_opener(Application& app) {
  // The handler keeps a reference to the application, which must outlive the registered service.
  app.page_server().add_service("open_url", [&app](std::string body, std::function<void(Answer)> reply) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // gets the error reply below.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    const auto url_member = parsed.is_object() ? parsed.find("url") : parsed.end();
    if (!parsed.is_object() || url_member == parsed.end() || !url_member->is_string()) {
      reply(Answer::error("open_url needs a url"));
      return;
    }
    const auto opened = openable_url(url_member->get<std::string>());
    if (!opened) {
      reply(Answer::error("only web and mail links can be opened"));
      return;
    }
    // From here on only the checked or rebuilt address is used, not the page's own text.
    const std::string& url = *opened;
#if THREADKEEP_TEST_BUILD
    // End-to-end tests record what would have been opened instead of
    // starting a browser on the test machine.
    if (const char* log = std::getenv("THREADKEEP_TEST_OPENER_LOG"); log != nullptr && *log != '\0') {
      std::ofstream out(log, std::ios::app);
      out << url << '\n';
      reply(out ? Answer::success("true") : Answer::error("cannot write the opener log"));
      return;
    }
#endif
    GErrorSlot error;
    if (!gtk_show_uri_on_window(app.window(config::kWindowLabel), url.c_str(), GDK_CURRENT_TIME, error.out())) {
      reply(Answer::error(error.message()));
      return;
    }
    reply(Answer::success("true"));
  });
}

}  // namespace tk::shell

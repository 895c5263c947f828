#include "shell/window/test_hooks.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cache/search/tickets.hpp"
#include "cache/writes.hpp"
#include "config.hpp"
#include "shell/window/application.hpp"

namespace tk::shell::test_hooks {

#if THREADKEEP_TEST_BUILD

namespace {

// Measures the longest gap between ticks of a 1 ms timer on the event loop:
// the longest time anything held the loop since the last reading.
struct LoopProbe {
  // Starts when the program is loaded, so the first reading can include the time spent before the
  // loop ran.
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  double max_gap_ms = 0;
};
LoopProbe probe;

// Does nothing if the variable is unset or empty. Closing the file after each line hands it to the
// system at once, so it survives an abrupt end of the program.
void append_to_request_log(const std::string& line) {
  const char* log = std::getenv("THREADKEEP_TEST_REQUEST_LOG");
  if (log == nullptr || *log == '\0') return;
  // Append mode: a restarted program adds to the same file.
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

// Ticks at 0, 1 and 41 ms give gaps of 1 and 40, so the maximum becomes 40. The timer's own
// interval is included, so an idle loop reads about 1, not 0.
gboolean tick(gpointer) {
  const auto now = std::chrono::steady_clock::now();
  const double gap = std::chrono::duration<double, std::milli>(now - probe.last).count();
  if (gap > probe.max_gap_ms) probe.max_gap_ms = gap;
  probe.last = now;
  return G_SOURCE_CONTINUE;
}

// THREADKEEP_TEST_SEARCH_DELAY_MS: every search first waits this long, or
// until a newer query cancels it, so tests can type faster than it answers.
int search_delay_ms = 0;

// Blocks the searching thread in 2 ms slices to notice cancellation soon: with a 300 ms delay and
// a cancel at 50, it returns at about 52.
void delay_search(const SearchTicket& ticket) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(search_delay_ms);
  while (!ticket.cancelled() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// THREADKEEP_TEST_INDEX_GATE: every search index build first waits until
// this file exists, so a test can stop the program while the page shows the
// build, and then let a later build finish.
std::string index_gate;

void wait_for_index_gate() {
  while (::access(index_gate.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

void record_bridge_request(std::string_view method, std::string_view path, bool accepted) {
  append_to_request_log(std::string(accepted ? "accepted " : "refused ") + std::string(method) + " " + std::string(path));
}

void prepare_context(WebKitWebContext* context, Application& app) {
  append_to_request_log("start " + std::to_string(getpid()));
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, config::kProductName);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer app_ptr) -> WebKitWebView* {
                                        return static_cast<Application*>(app_ptr)->web_view();
                                      }),
                                      self);
                   }),
                   &app);

  g_timeout_add(1, tick, nullptr);
  app.page_server().add_service("test_loop_probe", [](const std::string&, const std::function<void(Answer)>& reply) {
    const double gap = probe.max_gap_ms;
    probe.max_gap_ms = 0;
    probe.last = std::chrono::steady_clock::now();
    reply(Answer::success("{\"maxGapMs\":" + std::to_string(gap) + "}"));
  });
  if (const char* delay = std::getenv("THREADKEEP_TEST_SEARCH_DELAY_MS"); delay != nullptr && std::atoi(delay) > 0) {
    search_delay_ms = std::atoi(delay);
    set_search_start_hook(delay_search);
  }
  if (const char* gate = std::getenv("THREADKEEP_TEST_INDEX_GATE"); gate != nullptr && *gate != '\0') {
    index_gate = gate;
    set_index_build_hook(wait_for_index_gate);
  }
  // Searches running now, and those a newer query stopped early.
  app.page_server().add_service("test_search_activity", [](const std::string&, const std::function<void(Answer)>& reply) {
    const SearchTicketCounts a = search_ticket_counts();
    reply(Answer::success("{\"running\":" + std::to_string(a.running) + ",\"interrupted\":" +
                          std::to_string(a.interrupted) + ",\"completed\":" + std::to_string(a.completed) + "}"));
  });
}

void prepare_view(WebKitWebView* view, Application& app) {
  // WebDriver closes the session's window through the view.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer app_ptr) {
                     // Ends the loop directly, without asking the close handler, which could
                     // otherwise keep the program running.
                     static_cast<Application*>(app_ptr)->quit(0);
                   }),
                   &app);
}

#else

void prepare_context(WebKitWebContext*, Application&) {}
void prepare_view(WebKitWebView*, Application&) {}
void record_bridge_request(std::string_view, std::string_view, bool) {}

#endif

}  // namespace tk::shell::test_hooks

#pragma once
// What the test build of the program adds so end-to-end tests can drive it:
// WebDriver automation and a few hooks no person needs. The normal build
// compiles all of this to nothing.

#include <string_view>

#include <webkit2/webkit2.h>

#ifndef THREADKEEP_TEST_BUILD
#define THREADKEEP_TEST_BUILD 0
#endif

namespace tk::shell {
class Application;
}

namespace tk::shell::test_hooks {

inline constexpr bool kAutomation = THREADKEEP_TEST_BUILD != 0;

void prepare_context(WebKitWebContext* context, Application& app);
void prepare_view(WebKitWebView* view, Application& app);

// With THREADKEEP_TEST_REQUEST_LOG naming a file, every start of the program
// and every request to a command or service route (accepted as a call of the
// page's bridge or refused) is appended to it as one line:
//   start <pid>
//   <accepted|refused> <method> <path>
// so a test sees restarts and requests that the page's code did not make.
void record_bridge_request(std::string_view method, std::string_view path, bool accepted);

}  // namespace tk::shell::test_hooks

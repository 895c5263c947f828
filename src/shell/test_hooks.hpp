#pragma once
// What the test build of the program adds so end-to-end tests can drive it:
// WebDriver automation and a few hooks no person needs. The normal build
// compiles all of this to nothing.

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

}  // namespace tk::shell::test_hooks

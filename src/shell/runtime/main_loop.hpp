#pragma once
// Hands work from any thread to the event-loop thread.

#include <functional>

namespace tk::shell {

// Runs `task` on the default main context (the window's thread) soon.
void post_to_event_loop(std::function<void()> task);

}  // namespace tk::shell

#pragma once
// How much memory the engine's web process may keep before it gives back
// what it can: caches, collected script garbage, free pages.

#include <webkit2/webkit2.h>

namespace tk::shell::engine_memory {

// A web context whose web processes keep to the page's limits, storing its
// data through `data` (or WebKit's defaults when null). The caller owns it.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data);

}  // namespace tk::shell::engine_memory

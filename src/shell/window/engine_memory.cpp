#include "shell/window/engine_memory.hpp"

#include <cstdlib>
#include <memory>
#include <string_view>

namespace tk::shell::engine_memory {

namespace {

struct PressureSettingsFree {
  void operator()(WebKitMemoryPressureSettings* settings) const { webkit_memory_pressure_settings_free(settings); }
};
using PressureSettingsPtr = std::unique_ptr<WebKitMemoryPressureSettings, PressureSettingsFree>;

// The page's process: beyond half of the limit it releases its caches and
// collects its garbage soon, beyond four fifths at once. The kill threshold
// stays off: the page holds the user's state and must never be ended for
// its size.
constexpr unsigned kWebLimitMb = 300;
constexpr double kWebConservative = 0.5;
constexpr double kWebStrict = 0.8;
constexpr double kWebPollSeconds = 5;

PressureSettingsPtr pressure_settings(unsigned limit_mb, double conservative, double strict, double poll_seconds) {
  PressureSettingsPtr settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mb);
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 0);
  // Each threshold must stay below the next one after every step.
  if (strict > webkit_memory_pressure_settings_get_conservative_threshold(settings.get())) {
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), strict);
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), conservative);
  } else {
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), strict);
  }
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), poll_seconds);
  return settings;
}

}  // namespace

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  const char* e = g_getenv("TKX_LIMIT");
  if (e && std::string_view(e) == "none") {
    return data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  }
  auto settings = pressure_settings(kWebLimitMb, kWebConservative, kWebStrict, kWebPollSeconds);
  if (data == nullptr) {
    return WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings.get(), nullptr));
  }
  return WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                         "memory-pressure-settings", settings.get(), nullptr));
}

}  // namespace tk::shell::engine_memory

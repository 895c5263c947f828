#pragma once
// The tray: icon "main-tray" with the tooltip "Threadkeep" and a two-item
// menu, "tray-show" then "tray-quit", in English or Chinese. A Tray object is
// the program's tray state: it exists only once the icon is on a tray host,
// and its presence is what makes closing the window hide it instead.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "shell/tray/dbus_menu.hpp"
#include "shell/tray/status_notifier.hpp"
#include "util/result.hpp"

namespace tk::shell {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTrayTooltip = "Threadkeep";
inline constexpr const char* kTrayShowItem = "tray-show";
inline constexpr const char* kTrayQuitItem = "tray-quit";
inline constexpr const char* kTrayMenuPath = "/MenuBar";

struct TrayLabels {
  std::string show;
  std::string quit;
};

// Chinese only for a locale of exactly two characters equal to "zh" in any
// ASCII case; longer tags such as zh-CN, "en" and "" give English.
TrayLabels tray_labels_for(std::string_view locale);

struct TrayActions {
  std::function<void()> show_main_window;
  std::function<void()> quit;
};

class Tray {
 public:
  // Fails (and leaves nothing behind) when there is no tray host.
  static Result<std::unique_ptr<Tray>> create(GDBusConnection* connection, std::vector<IconPixmap> icon,
                                              TrayActions actions, int watcher_timeout_ms = 3000);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Sets the show item's label, then the quit item's; stops at the first failure.
  Status set_locale(std::string_view locale);

  // The menu handler: an item was chosen.
  void on_menu_item(std::string_view item_id);
  // The icon handler: only a primary (left) click shows the window.
  void on_icon_event(TrayIconEvent event);

  std::string label(std::string_view item_id) const;
  const StatusNotifierItem& item() const { return *item_; }

 private:
  explicit Tray(TrayActions actions) : actions_(std::move(actions)) {}

  TrayActions actions_;
  std::unique_ptr<DBusMenu> menu_;
  std::unique_ptr<StatusNotifierItem> item_;
};

}  // namespace tk::shell

/*
 * Builds a tray icon with a two-item menu and routes input from both into one pair of callbacks.
 * Creation exports the menu first and registers the icon second, and a failure of either destroys
 * the half-built object. A menu choice arrives as a number, becomes an item name and then runs a
 * callback, while a primary click on the icon goes straight to the show callback. Changing the
 * locale rewrites only the two menu labels.
 */
#include "shell/tray/tray.hpp"

namespace tk::shell {

namespace {

// The dbusmenu protocol numbers its items; these are the menu's two.
constexpr int kShowMenuId = 1;
constexpr int kQuitMenuId = 2;

// An unknown id gives an empty name, which on_menu_item matches to neither item, so nothing runs.
std::string_view item_name(int menu_id) {
  switch (menu_id) {
    case kShowMenuId: return kTrayShowItem;
    case kQuitMenuId: return kTrayQuitItem;
    default: return {};
  }
}

int menu_id(std::string_view item) {
  if (item == kTrayShowItem) return kShowMenuId;
  if (item == kTrayQuitItem) return kQuitMenuId;
  return 0;
}

bool is_zh(char c, char lower) { return c == lower || c == static_cast<char>(lower - 'a' + 'A'); }

}  // namespace

TrayLabels tray_labels_for(std::string_view locale) {
  if (locale.size() == 2 && is_zh(locale[0], 'z') && is_zh(locale[1], 'h')) return {"显示窗口", "退出"};
  return {"Show window", "Quit"};
}

Result<std::unique_ptr<Tray>> Tray::create(GDBusConnection* connection, std::vector<IconPixmap> icon,
                                           TrayActions actions, int watcher_timeout_ms) {
  if (connection == nullptr) return fail("no session bus");
  std::unique_ptr<Tray> tray(new Tray(std::move(actions)));
  const TrayLabels labels = tray_labels_for("en");
  // The callbacks below keep this raw pointer. It stays valid when the unique_ptr moves to the
  // caller, and item_ and menu_, which receive them, are destroyed before actions_.
  Tray* self = tray.get();
  tray->menu_ = std::make_unique<DBusMenu>(
      std::vector<DBusMenu::Item>{{kShowMenuId, labels.show}, {kQuitMenuId, labels.quit}},
      [self](int id) { self->on_menu_item(item_name(id)); });
  if (Status exported = tray->menu_->export_on(connection, kTrayMenuPath); !exported) return exported.failure();

  StatusNotifierOptions options;
  options.id = kTrayId;
  options.title = kTrayTooltip;
  options.tooltip = kTrayTooltip;
  options.icon = std::move(icon);
  options.menu_path = kTrayMenuPath;
  options.watcher_timeout_ms = watcher_timeout_ms;
  // Comes after the menu export, since a host may ask for the menu path as soon as it sees the
  // icon.
  auto item = StatusNotifierItem::create(connection, std::move(options),
                                         [self](TrayIconEvent event) { self->on_icon_event(event); });
  if (!item) return item.failure();
  tray->item_ = std::move(*item);
  return tray;
}

Status Tray::set_locale(std::string_view locale) {
  const TrayLabels labels = tray_labels_for(locale);
  if (Status s = menu_->set_label(kShowMenuId, labels.show); !s) return s;
  return menu_->set_label(kQuitMenuId, labels.quit);
}

void Tray::on_menu_item(std::string_view item_id) {
  if (item_id == kTrayShowItem) {
    // Calling an empty std::function throws, so an unset callback is skipped.
    if (actions_.show_main_window) actions_.show_main_window();
  } else if (item_id == kTrayQuitItem) {
    if (actions_.quit) actions_.quit();
  }
}

void Tray::on_icon_event(TrayIconEvent event) {
  if (event == TrayIconEvent::primary_click && actions_.show_main_window) actions_.show_main_window();
}

std::string Tray::label(std::string_view item_id) const { return menu_->label(menu_id(item_id)); }

}  // namespace tk::shell

#pragma once
// A flat menu exported over D-Bus with the com.canonical.dbusmenu interface,
// which tray hosts read to draw a StatusNotifierItem's menu. Items are plain
// clickable entries; their labels can change while the menu is exported.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "util/glib_handles.hpp"
#include "util/result.hpp"

namespace tk::shell {

class DBusMenu {
 public:
  struct Item {
    int id;  // > 0; 0 is the menu's root
    std::string label;
  };
  using ClickHandler = std::function<void(int id)>;

  DBusMenu(std::vector<Item> items, ClickHandler on_click);
  ~DBusMenu();
  DBusMenu(const DBusMenu&) = delete;
  DBusMenu& operator=(const DBusMenu&) = delete;

  Status export_on(GDBusConnection* connection, std::string path);

  // Changes one item's label and tells the host; fails for an unknown id.
  Status set_label(int id, std::string_view label);
  std::string label(int id) const;

 private:
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer self);
  GVariant* item_properties(int id) const;
  GVariant* layout_node(int id, int depth) const;
  const Item* find(int id) const;

  std::vector<Item> items_;
  ClickHandler on_click_;
  guint revision_ = 1;
  GObjectPtr<GDBusConnection> connection_;
  std::string path_;
  guint registration_ = 0;
};

}  // namespace tk::shell

#pragma once
// A tray icon spoken directly in the StatusNotifierItem protocol over D-Bus.
// Unlike the indicator libraries, the protocol reports a primary activation
// (the left click) as its own call, Activate; the menu is a DBusMenu.
//
// Creating an item registers it with the session's StatusNotifierWatcher and
// fails when there is none, or when no tray host has registered with it: an
// icon nobody draws must not be mistaken for a tray.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "util/glib_handles.hpp"
#include "util/result.hpp"

namespace tk::shell {

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// One icon size, pixels as ARGB32 in network byte order (the protocol's form).
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

enum class TrayIconEvent { primary_click, secondary_click };

struct StatusNotifierOptions {
  std::string id;
  std::string title;
  std::string tooltip;
  std::vector<IconPixmap> icon;
  std::string menu_path;  // where the DBusMenu is exported
  int watcher_timeout_ms = 3000;
};

class StatusNotifierItem {
 public:
  static constexpr const char* kObjectPath = "/StatusNotifierItem";

  using EventHandler = std::function<void(TrayIconEvent)>;

  // Exports the item on `connection` and registers it with the watcher.
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* connection, StatusNotifierOptions options,
                                                            EventHandler on_event);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& bus_name() const { return bus_name_; }

 private:
  StatusNotifierItem(GDBusConnection* connection, StatusNotifierOptions options, EventHandler on_event);
  Status register_with_watcher();
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer self);
  GVariant* pixmaps() const;

  GObjectPtr<GDBusConnection> connection_;
  StatusNotifierOptions options_;
  EventHandler on_event_;
  std::string bus_name_;
  std::string watcher_owner_;
  guint registration_ = 0;
  guint name_owner_ = 0;
  guint watcher_watch_ = 0;
};

// Converts a GdkPixbuf-style RGBA (or RGB) buffer into the protocol's form.
IconPixmap icon_pixmap_from_rgba(int width, int height, int rowstride, int channels, const std::uint8_t* pixels);

}  // namespace tk::shell

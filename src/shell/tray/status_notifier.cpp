/*
 * Puts an icon into the desktop's tray by exporting a StatusNotifierItem object on the session bus
 * and registering it with the watcher service. Creation runs in a fixed order: export the object,
 * own a bus name, register that name with the watcher, then follow the watcher's name so that a
 * replacement is told too. A failure at any of the first three steps returns an error, and
 * destroying the half-built item undoes what was done. Afterwards hosts read the icon, texts and
 * menu path as properties, and clicks arrive as method calls that become events for the handler.
 */
#include "shell/tray/status_notifier.hpp"

#include <unistd.h>

#include <atomic>

namespace tk::shell {

namespace {

// The service name and the interface name are the same text but play different parts: one
// addresses the service, the other selects its methods and properties.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GDBus checks calls and property reads against this description, so a property listed here needs
// a value of the same type from on_get_property.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Activate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Scroll"><arg type="i" name="delta" direction="in"/><arg type="s" name="orientation" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s" name="status"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  </interface>
</node>
)xml";

// Parsed on first use and kept for the life of the process. A failed parse gives null, which
// create turns into an error.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// Calls the bus daemon itself and blocks for up to `timeout_ms`. A floating `parameters` is
// consumed by the call. The result is null on failure, and `error_text` is written just in that
// case; a null `reply_type` accepts any reply.
GVariantPtr call_bus(GDBusConnection* connection, const char* method, GVariant* parameters, const char* reply_type,
                     int timeout_ms, std::string& error_text) {
  GErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, parameters,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error.out());
  if (reply == nullptr) error_text = error.message();
  return GVariantPtr(reply);
}

}  // namespace

// Converts rows of RGB or RGBA bytes into the tightly packed A, R, G, B byte order that IconPixmap
// uses. The RGBA pixel 10, 20, 30, 40 becomes 40, 10, 20, 30, and an RGB pixel 10, 20, 30 becomes
// 255, 10, 20, 30, fully opaque. Unusable input gives an empty pixmap, which pixmaps() later
// skips.
IconPixmap icon_pixmap_from_rgba(int width, int height, int rowstride, int channels, const std::uint8_t* pixels) {
  IconPixmap icon;
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) || pixels == nullptr) return icon;
  icon.width = width;
  icon.height = height;
  // The factors are widened before they are multiplied, so the product is not computed in int. A
  // 32 by 32 icon takes 4096 bytes.
  icon.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint8_t* out = icon.argb.data();
  for (int y = 0; y < height; ++y) {
    // Rows are found by `rowstride`, not by width times channels, because source rows may end in
    // padding: three RGB pixels take 9 bytes but may be stored in 12. The output has no padding.
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * rowstride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      *out++ = channels == 4 ? p[3] : 0xff;
      *out++ = p[0];
      *out++ = p[1];
      *out++ = p[2];
    }
  }
  return icon;
}

// Takes its own reference to the connection, which the destructor still needs for its last calls.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, StatusNotifierOptions options, EventHandler on_event)
    : connection_(ref_object(connection)), options_(std::move(options)), on_event_(std::move(on_event)) {}

// Works for an item at any stage of creation, since each step is undone just if its member was
// set. The watch and the object registration both hold raw pointers to this item, so they are
// removed before the members are destroyed.
StatusNotifierItem::~StatusNotifierItem() {
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  if (!bus_name_.empty()) {
    std::string ignored;
    // Waits for up to a second for the bus to answer; a failure is ignored because nothing could
    // be done about it here.
    call_bus(connection_.get(), "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), "(u)", 1000, ignored);
  }
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* connection,
                                                                       StatusNotifierOptions options,
                                                                       EventHandler on_event) {
  if (connection == nullptr) return fail("no session bus");
  if (node_info() == nullptr) return fail("cannot describe the tray icon");
  // The item lives on the heap from the start because its address is given to GDBus below and must
  // not change when ownership passes to the caller.
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(connection, std::move(options), std::move(on_event)));

  static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method_call, &StatusNotifierItem::on_get_property,
                                              nullptr, {}};
  GErrorSlot error;
  // The object is exported before the name is requested and announced, so a host that reacts at
  // once already finds its properties.
  item->registration_ = g_dbus_connection_register_object(connection, kObjectPath, node_info()->interfaces[0], &vtable,
                                                          item.get(), nullptr, error.out());
  if (item->registration_ == 0) return fail(error.message());

  // The well-known name hosts expect: one per process and item.
  static std::atomic<int> counter{0};
  // The process id separates programs and the counter separates items within one process: process
  // 4242 names its first item org.kde.StatusNotifierItem-4242-1 and its second one with -2.
  const std::string name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  std::string error_text;
  GVariantPtr reply = call_bus(connection, "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                               "(u)", item->options_.watcher_timeout_ms, error_text);
  if (!reply) return fail(error_text);
  guint32 outcome = 0;
  g_variant_get(reply.get(), "(u)", &outcome);
  // A reply alone does not mean success: the bus also answers normally when another connection
  // holds the name. `bus_name_` is set after this check, so the destructor does not release a name
  // that was never owned.
  if (outcome != 1 /* primary owner */) return fail("cannot own the bus name " + name);
  item->bus_name_ = name;

  // Registration comes before the watch below, so that `watcher_owner_` is normally known when the
  // watch reports the current owner.
  if (Status registered = item->register_with_watcher(); !registered) return registered.failure();

  // A tray host that restarts brings a new watcher; register again with it.
  item->watcher_watch_ = g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer self_ptr) {
        auto* self = static_cast<StatusNotifierItem*>(self_ptr);
        // The watch also reports an owner that is already present, not just later ones. Comparing
        // unique names keeps that first report from registering the item twice.
        if (self->watcher_owner_ == owner) return;  // the one we registered with
        self->watcher_owner_ = owner;
        // Sent to the new owner's unique name without waiting, since this runs in an event loop
        // callback. The null callback means that the outcome is not looked at.
        g_dbus_connection_call(self->connection_.get(), owner, kWatcherPath, kWatcherInterface,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      },
      nullptr, item.get(), nullptr);
  return item;
}

// Blocks for up to the configured timeout on each of its calls. It fails when no watcher answers,
// when no host is there to draw the icon, or when the watcher refuses the item.
Status StatusNotifierItem::register_with_watcher() {
  const int timeout = options_.watcher_timeout_ms;
  GErrorSlot error;
  // A watcher can run without any host, in which case a registered icon would not be seen, so this
  // is asked first. NO_AUTO_START keeps the call from launching a watcher service just to answer
  // it.
  GVariantPtr hosts(g_dbus_connection_call_sync(
      connection_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, error.out()));
  if (!hosts) return fail(std::string("no tray: ") + error.message());
  GVariant* value = nullptr;
  g_variant_get(hosts.get(), "(v)", &value);
  // Unpacking "v" hands over a new reference, which this wrapper releases; `value` stays usable
  // while it lives.
  GVariantPtr owned(value);
  // The type is checked first because the property arrives as a variant and could hold something
  // other than a boolean.
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(value)) {
    return fail("no tray: no tray host is registered");
  }
  GErrorSlot register_error;
  GVariantPtr reply(g_dbus_connection_call_sync(connection_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                                                "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr,
                                                register_error.out()));
  if (!reply) return fail(std::string("no tray: ") + register_error.message());
  std::string ignored;
  // Finding the owner is optional. If it fails, `watcher_owner_` stays empty and the watch's first
  // report registers the item once more.
  if (GVariantPtr owner = call_bus(connection_.get(), "GetNameOwner", g_variant_new("(s)", kWatcherName), "(s)",
                                   timeout, ignored)) {
    const gchar* unique = nullptr;
    g_variant_get(owner.get(), "(&s)", &unique);
    watcher_owner_ = unique;
  }
  return ok_status();
}

// Offers the icon in each size given in the options, so the host can choose one. The result is
// floating and is built again for each read.
GVariant* StatusNotifierItem::pixmaps() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& icon : options_.icon) {
    if (icon.argb.empty()) continue;
    // The bytes are copied into the variant, so it does not depend on the options staying alive.
    // The last argument is the element size, one byte.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The calls declare no return values, so one empty reply serves them all. The click position in
// the arguments is not used.
void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                        GVariant*, GDBusMethodInvocation* invocation, gpointer self_ptr) {
  auto* self = static_cast<StatusNotifierItem*>(self_ptr);
  const std::string_view name = method;
  // Answer first: a handler may hide or show windows, or end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!self->on_event_) return;
  if (name == "Activate") {
    self->on_event_(TrayIconEvent::primary_click);
  } else if (name == "SecondaryActivate") {
    self->on_event_(TrayIconEvent::secondary_click);
  }
  // ContextMenu is only called by hosts that cannot draw a DBusMenu; the
  // menu is always exported, so there is nothing to pop up here. Scroll is
  // not used.
}

// Each value must have the type declared in the XML, and GDBus takes over the returned variant.
// For a null return `error` has to be set.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* name, GError** error, gpointer self_ptr) {
  auto* self = static_cast<StatusNotifierItem*>(self_ptr);
  const StatusNotifierOptions& o = self->options_;
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(o.id.c_str());
  if (property == "Title") return g_variant_new_string(o.title.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  // The path must be a valid D-Bus object path, and the menu has to be exported at that same path
  // for hosts to find it.
  if (property == "Menu") return g_variant_new_object_path(o.menu_path.c_str());
  // A left click activates; the menu opens the host's usual way.
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "IconPixmap") return self->pixmaps();
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  // Empty names leave the host with the pixel data from IconPixmap.
  if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
      property == "AttentionIconName" || property == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (property == "ToolTip") {
    // The four parts are icon name, icon pixels, title and body text. The tooltip text goes into
    // the title, and the body stays empty.
    return g_variant_new("(s@a(iiay)ss)", "", self->pixmaps(), o.tooltip.c_str(), "");
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", name);
  return nullptr;
}

}  // namespace tk::shell

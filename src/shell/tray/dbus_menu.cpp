/*
 * Answers a tray host's D-Bus calls about a one-level menu: a root with id 0 and the items as its
 * direct children. A host reads the tree or single properties, which are built afresh from the
 * item list for each request, and reports clicks, which are passed to the click handler after the
 * call has been answered. A label change goes the other way: it updates the item, raises the
 * layout revision and, once the menu is exported, broadcasts signals so that hosts read again.
 * GDBus holds a raw pointer to the menu from export until the destructor unregisters it.
 */
#include "shell/tray/dbus_menu.hpp"

#include <algorithm>
#include <cstring>

namespace tk::shell {

namespace {

// Has to equal the interface name in the XML below, since the signals are emitted under this name.
constexpr const char* kInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before it runs the handler, so
// on_method_call can unpack arguments with fixed format strings. A signature changed here must be
// changed in the matching g_variant_get and g_variant_new calls too.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>
)xml";

// Gives null when the XML does not parse. That null is kept as well, so each later call gives it
// again; export_on checks for it before using the interface list.
GDBusNodeInfo* node_info() {
  // Parsed once; the process keeps it.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

void return_unknown_id(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown menu item %d", id);
}

}  // namespace

DBusMenu::DBusMenu(std::vector<Item> items, ClickHandler on_click)
    : items_(std::move(items)), on_click_(std::move(on_click)) {}

// The registration carries a raw pointer to this object, so it has to go before the members do. A
// menu that was never exported has id 0 and nothing to undo.
DBusMenu::~DBusMenu() {
  if (registration_ != 0 && connection_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

// The members are set after registration has succeeded, so a failed export leaves the menu
// unexported and set_label keeps working without signals. The object must stay at its address
// while registered, because `this` is handed over without a reference or a destroy function.
Status DBusMenu::export_on(GDBusConnection* connection, std::string path) {
  if (node_info() == nullptr) return fail("cannot describe the tray menu");
  // The null third entry is the property setter: the properties are all declared read-only.
  static const GDBusInterfaceVTable vtable = {&DBusMenu::on_method_call, &DBusMenu::on_get_property, nullptr, {}};
  GErrorSlot error;
  const guint id = g_dbus_connection_register_object(connection, path.c_str(), node_info()->interfaces[0], &vtable,
                                                     this, nullptr, error.out());
  if (id == 0) return fail(error.message());
  connection_ = ref_object(connection);
  path_ = std::move(path);
  registration_ = id;
  return ok_status();
}

// The pointer refers into items_, which neither grows nor shrinks after construction. The root id
// 0 is not an entry in the list, so callers that accept the root test for it themselves.
const DBusMenu::Item* DBusMenu::find(int id) const {
  for (const Item& item : items_) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// An unknown id gives an empty string, the same as an item whose label is empty.
std::string DBusMenu::label(int id) const {
  const Item* item = find(id);
  return item != nullptr ? item->label : std::string();
}

// The new label is stored before anything is sent, so it stays in place even when a signal fails
// and a failure is returned. Before export it is just stored, and the host sees it on its first
// read.
Status DBusMenu::set_label(int id, std::string_view label) {
  auto it = std::find_if(items_.begin(), items_.end(), [id](const Item& item) { return item.id == id; });
  if (it == items_.end()) return fail("unknown menu item " + std::to_string(id));
  it->label = std::string(label);
  // A host compares this number with the one from its last GetLayout. It starts at 1, so after the
  // first label change both LayoutUpdated and GetLayout carry 2.
  ++revision_;
  if (!connection_) return ok_status();
  // Hosts either refresh the changed properties or reload the layout.
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", id, item_properties(id));
  GErrorSlot error;
  // The null destination broadcasts the signal to whoever listens. The null in the value stands
  // for an empty list of removed properties.
  if (!g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), kInterface, "ItemsPropertiesUpdated",
                                     g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), error.out())) {
    return fail(error.message());
  }
  // Parent 0 names the root, so the host reloads the whole menu.
  if (!g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                     g_variant_new("(ui)", revision_, 0), error.out())) {
    return fail(error.message());
  }
  return ok_status();
}

// Returns a floating variant that the caller must place in a container or sink. An unknown id
// gives an empty dictionary rather than an error, so callers that need to tell the difference call
// find first.
GVariant* DBusMenu::item_properties(int id) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    // This property tells the host that the root has children to show.
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (const Item* item = find(id)) {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item->label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// A depth of 0 gives the node without children, and a negative depth means no limit. With depth 1
// the root lists its items, each built with depth 0; with -1 they are built with -2, which changes
// nothing because items have no children.
GVariant* DBusMenu::layout_node(int id, int depth) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (const Item& item : items_) g_variant_builder_add(&children, "v", layout_node(item.id, depth - 1));
  }
  return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
}

void DBusMenu::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
  auto* self = static_cast<DBusMenu*>(self_ptr);
  const std::string_view name = method;
  if (name == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = -1;
    // The list of wanted property names is skipped, so the answer carries the full set of
    // properties whatever the host asked for.
    g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
    if (parent != 0 && self->find(parent) == nullptr) return return_unknown_id(invocation, parent);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout_node(parent, depth)));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Ids that no longer match an item are left out of the answer instead of failing the whole
      // call.
      if (id == 0 || self->find(id) != nullptr) g_variant_builder_add(&result, "(i@a{sv})", id, self->item_properties(id));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    // An unknown id gives an empty dictionary here, so it ends in the same "no property" error as
    // an unknown name.
    GVariant* props = self->item_properties(id);
    GVariant* value = g_variant_lookup_value(props, property, nullptr);
    // The dictionary is still floating, so it is sunk first and then released. The looked-up value
    // has a reference of its own and outlives it.
    g_variant_unref(g_variant_ref_sink(props));
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                            property);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    // Answer before acting: the handler may end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // An event for an unknown id, or of another kind than "clicked", has been answered normally
    // and has no further effect.
    if (std::strcmp(event, "clicked") == 0 && self->find(id) != nullptr && self->on_click_) self->on_click_(id);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    // Clicks are collected first and run after the reply, for the same reason as in Event. With
    // items 1 and 2, clicks on 1, 9 and 2 answer with [9] as errors and then call the handler for
    // 1 and 2.
    std::vector<int> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* data = nullptr;
    guint32 timestamp = 0;
    // The loop form frees `data` and replaces `event` on each turn, so neither may be kept; the id
    // is copied.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &timestamp)) {
      if (self->find(id) == nullptr) {
        g_variant_builder_add(&errors, "i", id);
      } else if (std::strcmp(event, "clicked") == 0) {
        clicked.push_back(id);
      }
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (int clicked_id : clicked) {
      if (self->on_click_) self->on_click_(clicked_id);
    }
  } else if (name == "AboutToShow") {
    // No update is needed before showing, because set_label already announces changes when they
    // happen.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    // A null for an array of a known element type makes an empty array: no updates needed and no
    // id errors.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s",
                                          method);
  }
}

// These values are the same for every menu, so the object pointer is not used. Returning null
// requires `error` to be set, which the last lines do for a name not handled above.
GVariant* DBusMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer) {
  const std::string_view property = name;
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", name);
  return nullptr;
}

}  // namespace tk::shell

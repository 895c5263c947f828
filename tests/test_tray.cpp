// The tray over a private session bus: a watcher with a tray host runs on its
// own thread (as a separate process would), a host connection reads the menu
// and clicks like a panel does, and the tray's handlers are observed.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/tray/tray.hpp"

using tk::GObjectPtr;
using tk::shell::GVariantPtr;
using tk::shell::Tray;

namespace {

// Returns a private connection that the caller owns, or null on failure, since the error is
// dropped. The message-bus flag makes GIO say hello to the bus, so every connection gets a unique
// name of its own even within one process. A given context is the thread's default only while
// connecting.
GDBusConnection* connect(const char* address, GMainContext* context = nullptr) {
  if (context) g_main_context_push_thread_default(context);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (context) g_main_context_pop_thread_default(context);
  return c;
}

// A StatusNotifierWatcher on its own thread and connection.
class Watcher {
 public:
  // Returns only once the thread has exported the object and asked for the bus name, so a tray
  // made on the next line can find the watcher.
  Watcher(const char* address, bool host_registered) : host_registered_(host_registered) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::atomic<bool> ready{false};
    // Started after the context and loop exist, because the thread uses both at once. `ready`
    // lives on the constructor's stack; the thread touches it for the last time when setting it,
    // and the constructor waits for that.
    thread_ = std::thread([this, address, &ready] {
      g_main_context_push_thread_default(context_);
      connection_ = connect(address, context_);
      static const char* xml =
          "<node><interface name='org.kde.StatusNotifierWatcher'>"
          "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
          "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
          "</interface></node>";
      info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
      // The unary plus turns the captureless lambdas into plain function pointers, so the Watcher
      // reaches them as `self`. They run on this thread, whose default context is current when the
      // object is registered.
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
              GDBusMethodInvocation* invocation, gpointer self) {
            // "&s" only borrows the text from `params`; push_back makes the copy that outlives the
            // call.
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            auto* watcher = static_cast<Watcher*>(self);
            // The test's thread reads the list through registered(). The name is stored before the
            // reply goes out, so a caller that has its reply finds itself already listed.
            std::lock_guard lock(watcher->mutex_);
            watcher->registered_.push_back(service);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
              gpointer self) -> GVariant* {
            return g_variant_new_boolean(static_cast<Watcher*>(self)->host_registered_);
          },
          nullptr,
          {}};
      // Exported before the name is requested, so whoever sees the name appear also finds the
      // object behind it.
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      if (reply) g_variant_unref(reply);
      // The loop need not be running yet: a call that arrives earlier waits in the context until
      // g_main_loop_run() dispatches it.
      ready = true;
      g_main_loop_run(loop_);
      g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready) std::this_thread::yield();
  }
  // The quit is queued on the thread's own context, which that thread holds, so it takes effect
  // even if the loop has not started; a direct g_main_loop_quit() that early would be lost. The
  // join comes before the unrefs because the thread uses these objects until it ends.
  ~Watcher() {
    g_main_context_invoke(context_, +[](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_dbus_node_info_unref(info_);
  }
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  std::mutex mutex_;
  std::vector<std::string> registered_;

 private:
  // Set before the thread starts and only read afterwards, so it needs no lock.
  bool host_registered_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
};

// One private bus serves the whole suite, and each test gets two fresh connections: `app_` carries
// the tray, `host_` plays the panel. Both are served by the test's own thread, so the handlers and
// their counters need no locking, but replies arrive only while that thread runs its main context.
class TrayOnBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void SetUp() override {
    app_.reset(connect(address()));
    host_.reset(connect(address()));
    ASSERT_TRUE(app_ && host_);
  }
  static const char* address() { return g_test_dbus_get_bus_address(bus_); }

  // Returns null on failure and keeps the message in `last_error_` for the test to check. The
  // actions capture the fixture, so the tray must not outlive it; tests hold it in a local.
  std::unique_ptr<Tray> make_tray() {
    tk::shell::TrayActions actions{[this] { ++shows_; }, [this] { ++quits_; }};
    auto tray = Tray::create(app_.get(), {tk::shell::icon_pixmap_from_rgba(1, 1, 4, 4, pixel_)}, actions, 2000);
    if (!tray) {
      last_error_ = tray.error();
      return nullptr;
    }
    // The tray sits inside the result object, so it is not moved out implicitly; a unique_ptr
    // cannot be copied.
    return std::move(*tray);
  }

  // Calls the item from the host's connection while the tray's own
  // connection is served by this thread's main context.
  GVariantPtr call(const Tray& tray, const char* path, const char* interface, const char* method, GVariant* params) {
    // May live on the stack because call() does not return before the callback has set `done`.
    struct Pending {
      GVariant* reply = nullptr;
      bool done = false;
    } pending;
    // A synchronous call would block the very thread that has to answer for the tray. The 5000 ms
    // timeout makes the callback run even without an answer; the reply is then null, and so is the
    // returned pointer.
    g_dbus_connection_call(
        host_.get(), tray.item().bus_name().c_str(), path, interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          p->done = true;
        },
        &pending);
    while (!pending.done) g_main_context_iteration(nullptr, TRUE);
    return GVariantPtr(pending.reply);
  }

  // Asks for the layout from the root (0) to any depth (-1), with an empty name list meaning all
  // properties. Yields an empty list if the call fails.
  std::vector<std::string> menu_labels(const Tray& tray) {
    GVariantPtr layout = call(tray, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<std::string> labels;
    if (!layout) return labels;
    GVariant* children = nullptr;
    // The reply is a revision and the root node (id, properties, children); only the children are
    // kept. "@" hands out a new reference, hence the unrefs below.
    g_variant_get(layout.get(), "(u(i@a{sv}@av))", nullptr, nullptr, nullptr, &children);
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", nullptr, &props, nullptr);
      const gchar* label = nullptr;
      // Entries without a label are skipped. The text is borrowed from `props`, so it is copied
      // before that is released.
      if (g_variant_lookup(props, "label", "&s", &label)) labels.emplace_back(label);
      g_variant_unref(props);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    return labels;
  }

  // Get wraps its result in a variant; this unwraps it so callers see the property's own type.
  // Null if the call failed.
  GVariantPtr item_property(const Tray& tray, const char* name) {
    GVariantPtr reply = call(tray, tk::shell::StatusNotifierItem::kObjectPath, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return GVariantPtr(value);
  }

  // Waits for the reply, and tests read the counters straight afterwards, so the tray's handler
  // has to have run by then.
  void click(const Tray& tray, int menu_id) {
    call(tray, "/MenuBar", "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", menu_id, "clicked", g_variant_new_string(""), 0u));
  }

  static inline GTestDBus* bus_ = nullptr;
  GObjectPtr<GDBusConnection> app_;
  GObjectPtr<GDBusConnection> host_;
  // Four different channel values, so any mix-up of their order shows in the pixmap test.
  std::uint8_t pixel_[4] = {10, 20, 30, 255};
  int shows_ = 0;
  int quits_ = 0;
  std::string last_error_;
};

// The near misses cover a region suffix, a prefix, an extra letter and a leading space: only the
// two letters alone select Chinese, so "zH" does and "zh-CN" does not.
TEST(TrayLabels, ChineseOnlyForExactlyZhInAnyCase) {
  struct Case {
    const char* locale;
    bool chinese;
  } cases[] = {{"zh", true}, {"ZH", true}, {"Zh", true}, {"zH", true}, {"zh-CN", false},
               {"zh_CN", false}, {"en", false}, {"", false}, {"z", false}, {"zhh", false}, {" zh", false}};
  for (const Case& c : cases) {
    const tk::shell::TrayLabels labels = tk::shell::tray_labels_for(c.locale);
    EXPECT_EQ(labels.show, c.chinese ? "显示窗口" : "Show window") << '"' << c.locale << '"';
    EXPECT_EQ(labels.quit, c.chinese ? "退出" : "Quit") << '"' << c.locale << '"';
  }
}

TEST_F(TrayOnBus, NoWatcherMeansNoTrayAndNothingLeftExported) {
  EXPECT_EQ(make_tray(), nullptr);
  EXPECT_NE(last_error_.find("no tray"), std::string::npos) << last_error_;
  // The menu's path is free again: a later attempt can export it.
  Watcher watcher(address(), true);
  // Uses the same `app_` connection as the failed attempt, where a path still exported would get
  // in the way.
  EXPECT_NE(make_tray(), nullptr) << last_error_;
}

TEST_F(TrayOnBus, WatcherWithoutHostIsNoTray) {
  Watcher watcher(address(), false);
  EXPECT_EQ(make_tray(), nullptr);
  // The longer text matters: "no tray" alone would also match the error for a missing watcher.
  EXPECT_NE(last_error_.find("no tray host"), std::string::npos) << last_error_;
}

TEST_F(TrayOnBus, RegistersTheIconWithItsMenu) {
  Watcher watcher(address(), true);
  auto tray = make_tray();
  ASSERT_NE(tray, nullptr) << last_error_;
  // Checked without running the main context first, so registration must be complete when
  // make_tray() returns.
  ASSERT_EQ(watcher.registered().size(), 1u);
  EXPECT_EQ(watcher.registered()[0], tray->item().bus_name());

  EXPECT_STREQ(g_variant_get_string(item_property(*tray, "Id").get(), nullptr), "main-tray");
  EXPECT_FALSE(g_variant_get_boolean(item_property(*tray, "ItemIsMenu").get()));
  EXPECT_STREQ(g_variant_get_string(item_property(*tray, "Menu").get(), nullptr), "/MenuBar");
  const gchar* tooltip = nullptr;
  g_variant_get(item_property(*tray, "ToolTip").get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &tooltip, nullptr);
  EXPECT_STREQ(tooltip, "Threadkeep");
  // The icon pixel arrives as ARGB in network order.
  GVariantPtr pixmaps = item_property(*tray, "IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  GVariant* bytes = nullptr;
  gint32 w = 0;
  gint32 h = 0;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  // Guards the `argb + 4` below. The array is borrowed from `bytes`, which is therefore released
  // only after the comparison.
  ASSERT_EQ(n, 4u);
  // RGBA 10, 20, 30, 255 becomes 255, 10, 20, 30: alpha moves to the front and the colours keep
  // their order.
  EXPECT_EQ((std::vector<std::uint8_t>{argb, argb + 4}), (std::vector<std::uint8_t>{255, 10, 20, 30}));
  g_variant_unref(bytes);

  EXPECT_EQ(menu_labels(*tray), (std::vector<std::string>{"Show window", "Quit"}));
}

TEST_F(TrayOnBus, LeftClickAndShowItemShowTheWindowQuitItemQuits) {
  Watcher watcher(address(), true);
  auto tray = make_tray();
  ASSERT_NE(tray, nullptr) << last_error_;
  const char* sni = "org.kde.StatusNotifierItem";
  const char* path = tk::shell::StatusNotifierItem::kObjectPath;

  // Middle click and scrolling must be harmless: the count is still 0 before Activate raises it to
  // 1.
  call(*tray, path, sni, "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  call(*tray, path, sni, "Scroll", g_variant_new("(is)", 1, "vertical"));
  EXPECT_EQ(shows_, 0);
  call(*tray, path, sni, "Activate", g_variant_new("(ii)", 4, 4));
  EXPECT_EQ(shows_, 1);

  // Id 1 is the show entry and id 2 the quit entry; each click may move only its own counter.
  click(*tray, 1);
  EXPECT_EQ(shows_, 2);
  EXPECT_EQ(quits_, 0);
  click(*tray, 2);
  EXPECT_EQ(quits_, 1);
  click(*tray, 99);  // not an item: nothing happens
  EXPECT_EQ(shows_, 2);
  EXPECT_EQ(quits_, 1);
}

TEST_F(TrayOnBus, LocaleChangesBothLabelsAsTheHostSeesThem) {
  Watcher watcher(address(), true);
  auto tray = make_tray();
  ASSERT_NE(tray, nullptr) << last_error_;
  ASSERT_TRUE(tray->set_locale("ZH"));
  EXPECT_EQ(menu_labels(*tray), (std::vector<std::string>{"显示窗口", "退出"}));
  // Going back from Chinese shows that relabelling works in both directions, and that a region
  // suffix falls back to English.
  ASSERT_TRUE(tray->set_locale("zh-CN"));
  EXPECT_EQ(menu_labels(*tray), (std::vector<std::string>{"Show window", "Quit"}));
}

TEST_F(TrayOnBus, RegistersAgainWithARestartedTrayHost) {
  // Held by pointer so the watcher can be destroyed mid-test while the tray lives on.
  auto first = std::make_unique<Watcher>(address(), true);
  auto tray = make_tray();
  ASSERT_NE(tray, nullptr) << last_error_;
  first.reset();
  Watcher second(address(), true);
  // The registration arrives through this thread's event loop.
  const gint64 deadline = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
  // `second` fills its list on its own thread, but the tray reacts only when this thread
  // dispatches events. The iteration does not block, so the five-second deadline is checked even
  // when nothing arrives.
  while (second.registered().empty() && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  ASSERT_EQ(second.registered().size(), 1u);
  // The same bus name shows that the existing item registered again rather than a new one.
  EXPECT_EQ(second.registered()[0], tray->item().bus_name());
}

}  // namespace

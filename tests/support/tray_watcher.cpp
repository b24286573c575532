/*
 * Plays the panel's part for tray icons: it runs KDE's kded with its StatusNotifierWatcher module
 * on the test's bus and registers the test's own connection as the host. The constructor has to
 * get through starting kded, loading the module and registering, in that order, before an icon can
 * appear. After that each query goes straight over D-Bus: Items lists the registered icons, and
 * one of its strings, split into service and path, addresses the icon for the other calls. No
 * answers are cached, so each call sees the present state.
 */
#include "tests/support/tray_watcher.h"

#include <gio/gio.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/gio_bus.h"

namespace kestrel::test {
namespace {

// Both the watcher's bus name and its interface.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kItem[] = "org.kde.StatusNotifierItem";

// kded6 (Plasma 6) or kded5 (Plasma 5), whichever is installed; its number.
std::string Kded(int* version) {
  // Version 6 wins when both are installed. *version is written only when a path is returned.
  for (int v : {6, 5}) {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      const std::string path = std::string(dir) + "/kded" + std::to_string(v);
      if (!std::filesystem::exists(path)) continue;
      *version = v;
      return path;
    }
  }
  return {};
}

// The plugin folder has to match kded's version, since a Qt 5 module cannot load into a Qt 6
// program.
std::string ModuleOf(int version) {
  const std::string plugins = version == 6 ? "qt6/plugins/kf6/kded" : "qt5/plugins/kf5/kded";
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/", "/usr/lib/aarch64-linux-gnu/", "/usr/lib/"}) {
    const std::string path = lib + plugins + "/statusnotifierwatcher.so";
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

// "service/path" split at the first slash.
std::pair<std::string, std::string> Split(const std::string& item) {
  // ":1.42/org/example/Item" gives ":1.42" and "/org/example/Item"; a bare service name gets the
  // usual path.
  const auto slash = item.find('/');
  if (slash == std::string::npos) return {item, "/StatusNotifierItem"};
  return {item.substr(0, slash), item.substr(slash)};
}

// Returns the value without its variant wrapper. The caller owns the reference and has to unref
// it.
GVariant* Property(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interface,
                   const char* name) {
  GVariant* reply = CallBus(bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", interface, name), std::string("tray host: ") + name);
  GVariant* boxed = nullptr;
  // "v" hands out a reference of its own, so the value outlives the reply released next.
  g_variant_get(reply, "(v)", &boxed);
  g_variant_unref(reply);
  return boxed;
}

// Flattens the menu depth first: an entry is followed by everything in its submenu, then by its
// next sibling. The nesting itself is not kept.
void ReadEntries(GVariant* children, std::vector<TrayMenuEntry>& entries) {
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while ((child = g_variant_iter_next_value(&iter))) {
    // Each child comes wrapped in a variant, which holds id, properties and children as
    // (ia{sv}av).
    GVariant* layout = g_variant_get_variant(child);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &grandchildren);
    TrayMenuEntry entry;
    entry.id = id;
    const gchar* label = nullptr;
    // "&s" only borrows the text from props, so it is copied into the entry before props is
    // released. A property the menu does not send leaves the entry's default in place.
    if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
    gint32 toggle = -1;
    if (g_variant_lookup(props, "toggle-state", "i", &toggle)) entry.toggleState = toggle;
    entries.push_back(entry);
    ReadEntries(grandchildren, entries);
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(layout);
    g_variant_unref(child);
  }
}

}  // namespace

// Gives the reason a test cannot use the watcher, or an empty string when kded and the module for
// its version are both there.
std::string TrayWatcher::Missing() {
  int version = 0;
  if (Kded(&version).empty()) return "kded (plasma-workspace's kded5 or kded6) is not installed";
  if (ModuleOf(version).empty()) return "kded's statusnotifierwatcher module (plasma-workspace) is not installed";
  return {};
}

TrayWatcher::TrayWatcher(const std::string& busAddress, const std::string& home, const std::string& logPath) {
  int version = 0;
  const std::string kded = Kded(&version);
  SpawnOptions options;
  // Without the system's data folders kded finds no configuration updates to run first: one of them
  // (krunnerhistory) waits for KDE's activity manager, which no test session runs, and holds kded 30 s.
  // Its modules are plugins, found without them.
  const std::string data = home + "/.kded-data";
  std::filesystem::create_directories(data);
  // The offscreen platform and the empty display variables keep kded off any real screen; HOME and
  // XDG_CONFIG_HOME keep its settings in the test's folder.
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", busAddress}, {"HOME", home}, {"QT_QPA_PLATFORM", "offscreen"},
                 {"XDG_CONFIG_HOME", home + "/.config"}, {"XDG_DATA_DIRS", data}, {"DISPLAY", ""},
                 {"WAYLAND_DISPLAY", ""}};
  options.stdoutPath = logPath;
  options.stderrPath = logPath;
  kded_ = std::make_unique<ChildProcess>(std::vector<std::string>{kded}, options);
  bus_ = ConnectBus(busAddress, "tray host");
  // The watcher is a module kded loads when asked; kded answers once it has started.
  const std::string kdedName = "org.kde.kded" + std::to_string(version);
  // Asks every 200 ms for up to 30 s. A call that throws counts as "not yet", because kded may not
  // have taken its bus name; an answer of false is tried again as well.
  const bool loaded = PollUntil(
      [&] {
        try {
          GVariant* reply = CallBus(bus_, kdedName.c_str(), "/kded", kdedName.c_str(), "loadModule",
                                    g_variant_new("(s)", "statusnotifierwatcher"), "tray host");
          gboolean ok = FALSE;
          g_variant_get(reply, "(b)", &ok);
          g_variant_unref(reply);
          return ok == TRUE;
        } catch (const std::runtime_error&) {
          return false;
        }
      },
      Ms(30000), Ms(200));
  if (!loaded) throw std::runtime_error(kded + " did not load its statusnotifierwatcher module");
  // The test is the host a panel would be (Qt shows its icon only where one is registered), under the
  // name of its own connection, which lasts as long as the watcher is needed.
  GVariant* reply = CallBus(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierHost",
                            g_variant_new("(s)", g_dbus_connection_get_unique_name(bus_)), "tray host");
  g_variant_unref(reply);
}

// The host's connection is let go first, then kded is stopped.
TrayWatcher::~TrayWatcher() {
  if (bus_) g_object_unref(bus_);
  kded_->Stop();
}

std::vector<std::string> TrayWatcher::Items() {
  GVariant* items = Property(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems");
  std::vector<std::string> names;
  GVariantIter iter;
  g_variant_iter_init(&iter, items);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
  g_variant_unref(items);
  return names;
}

std::string TrayWatcher::ToolTipTitle(const std::string& item) {
  const auto [service, path] = Split(item);
  GVariant* tip = Property(bus_, service, path, kItem, "ToolTip");
  const gchar* title = nullptr;
  // ToolTip is (sa(iiay)ss): icon name, pixmaps, title, text. Index 2 is the title.
  g_variant_get_child(tip, 2, "&s", &title);
  std::string text = title ? title : "";
  g_variant_unref(tip);
  return text;
}

// The raw bytes of the first pixmap offered, without its size; empty when the icon offers none.
std::vector<std::uint8_t> TrayWatcher::IconPixels(const std::string& item) {
  const auto [service, path] = Split(item);
  GVariant* pixmaps = Property(bus_, service, path, kItem, "IconPixmap");
  std::vector<std::uint8_t> bytes;
  if (g_variant_n_children(pixmaps) > 0) {
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    // A pixmap is (iiay): width, height, then the bytes at index 2.
    GVariant* data = g_variant_get_child_value(first, 2);
    gsize n = 0;
    // The last argument is the size of one element, so n counts bytes. p points into data, hence
    // the copy before data is released.
    const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
    bytes.assign(p, p + n);
    g_variant_unref(data);
    g_variant_unref(first);
  }
  g_variant_unref(pixmaps);
  return bytes;
}

void TrayWatcher::Activate(const std::string& item) {
  const auto [service, path] = Split(item);
  // The two numbers are the screen position of the click, which an application may use to place a
  // window.
  g_variant_unref(CallBus(bus_, service.c_str(), path.c_str(), kItem, "Activate", g_variant_new("(ii)", 10, 10),
                          "tray host"));
}

std::vector<TrayMenuEntry> TrayWatcher::Menu(const std::string& item) {
  const auto [service, path] = Split(item);
  GVariant* menuPath = Property(bus_, service, path, kItem, "Menu");
  // Menu holds an object path on the icon's own service. It is copied because the string belongs
  // to menuPath.
  const std::string menu = g_variant_get_string(menuPath, nullptr);
  g_variant_unref(menuPath);
  // Parent 0 is the menu's root, depth -1 asks for all levels, and an empty list of names asks for
  // all properties.
  GVariant* reply = CallBus(bus_, service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "tray host");
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // The root is only a container, so the entries start with its children at index 2.
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<TrayMenuEntry> entries;
  ReadEntries(children, entries);
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

// id is one that Menu returned for this icon. The menu's path is read again here, so Menu need not
// be called on this object first.
void TrayWatcher::Click(const std::string& item, int id) {
  const auto [service, path] = Split(item);
  GVariant* menuPath = Property(bus_, service, path, kItem, "Menu");
  const std::string menu = g_variant_get_string(menuPath, nullptr);
  g_variant_unref(menuPath);
  // The event carries a dummy value (int32 0) and timestamp 0, as "clicked" needs no data of its
  // own.
  g_variant_unref(CallBus(bus_, service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "tray host"));
}

}  // namespace kestrel::test

/*
 * Reads and changes the monitor layout through Mutter's DisplayConfig interface. ReadState unpacks
 * one GetCurrentState reply, and both public functions build on it. ApplyMonitors takes the serial
 * and the mode ids from one such state, sends the wanted layout and then reads the state again
 * until Same finds the layout in it. The bus reference taken at the start of each public function
 * is also dropped when a call throws.
 */
#include "tests/support/mutter_display_config.h"

#include <gio/gio.h>

#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <thread>

#include "tests/support/gio_bus.h"

namespace kestrel::test {
namespace {

constexpr char kName[] = "org.gnome.Mutter.DisplayConfig";
constexpr char kPath[] = "/org/gnome/Mutter/DisplayConfig";

// The id is Mutter's own name for the mode and goes back to it unchanged in ApplyMonitors; the
// size is for the caller's LogicalMonitor.
struct Mode {
  std::string id;
  int width = 0, height = 0;
};

// One snapshot: the serial belongs to exactly the monitors and modes read with it, so values of
// two reads must not be mixed.
struct State {
  guint32 serial = 0;
  std::map<std::string, Mode> currentModes;  // by connector
  std::vector<LogicalMonitor> logical;
};

State ReadState(GDBusConnection* bus) {
  GVariant* reply = CallBus(bus, kName, kPath, kName, "GetCurrentState", nullptr, "CurrentMonitors");
  State state;
  GVariant* monitors = nullptr;
  GVariant* logical = nullptr;
  // "@" takes the two arrays out whole, each as a reference to be released at the end; the null
  // drops the trailing properties.
  g_variant_get(reply, "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", &state.serial, &monitors,
                &logical, nullptr);
  GVariantIter monitorIter;
  g_variant_iter_init(&monitorIter, monitors);
  for (GVariant* monitor; (monitor = g_variant_iter_next_value(&monitorIter));) {
    const gchar* connector = nullptr;
    GVariantIter* modes = nullptr;
    // connector points into monitor, so it has to be copied, here as the map's key, before monitor
    // is released.
    g_variant_get(monitor, "((&ssss)a(siiddada{sv})@a{sv})", &connector, nullptr, nullptr, nullptr, &modes, nullptr);
    const gchar* id = nullptr;
    gint32 width = 0, height = 0;
    GVariant* properties = nullptr;
    // Unlike g_variant_iter_loop, g_variant_iter_next frees nothing between steps, so each round
    // releases its own properties. The nulls skip refresh rate, preferred scale and supported
    // scales.
    while (g_variant_iter_next(modes, "(&siidd@ad@a{sv})", &id, &width, &height, nullptr, nullptr, nullptr,
                               &properties)) {
      gboolean current = FALSE;
      // Without an "is-current" entry the flag stays FALSE. A monitor that is switched off has no
      // current mode and so gets no entry in the map.
      g_variant_lookup(properties, "is-current", "b", &current);
      if (current) state.currentModes[connector] = Mode{id, width, height};
      g_variant_unref(properties);
    }
    g_variant_iter_free(modes);
    g_variant_unref(monitor);
  }
  GVariantIter logicalIter;
  g_variant_iter_init(&logicalIter, logical);
  gint32 x = 0, y = 0;
  gdouble scale = 1;
  guint32 transform = 0;
  gboolean primary = FALSE;
  GVariantIter* members = nullptr;
  while (g_variant_iter_next(&logicalIter, "(iiduba(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, &members,
                             nullptr)) {
    LogicalMonitor entry;
    const gchar* connector = nullptr;
    // Mirrored monitors share one logical monitor; the first member's connector stands for them
    // all.
    if (g_variant_iter_next(members, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr)) entry.connector = connector;
    g_variant_iter_free(members);
    entry.x = x;
    entry.y = y;
    entry.scale = scale;
    entry.primary = primary;
    // Works because the physical monitors were read before. If the connector has no current mode,
    // the mode size keeps its defaults.
    if (const auto mode = state.currentModes.find(entry.connector); mode != state.currentModes.end()) {
      entry.modeWidth = mode->second.width;
      entry.modeHeight = mode->second.height;
    }
    state.logical.push_back(entry);
  }
  g_variant_unref(monitors);
  g_variant_unref(logical);
  g_variant_unref(reply);
  return state;
}

// Order does not matter, as Mutter may list the monitors differently from the caller. Scales are
// doubles and may differ by less than 1e-6: 1.25 matches 1.2500000001 but not 1.5. The mode size
// is not compared, since ApplyMonitors keeps the current mode.
bool Same(const std::vector<LogicalMonitor>& now, const std::vector<LogicalMonitor>& wanted) {
  if (now.size() != wanted.size()) return false;
  for (const LogicalMonitor& want : wanted) {
    bool found = false;
    for (const LogicalMonitor& is : now)
      found = found || (is.connector == want.connector && is.x == want.x && is.y == want.y &&
                        std::fabs(is.scale - want.scale) < 1e-6 && is.primary == want.primary);
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::vector<LogicalMonitor> CurrentMonitors(const std::string& busAddress) {
  GDBusConnection* bus = ConnectBus(busAddress, "CurrentMonitors");
  try {
    State state = ReadState(bus);
    g_object_unref(bus);
    return state.logical;
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
}

void ApplyMonitors(const std::string& busAddress, const std::vector<LogicalMonitor>& layout) {
  GDBusConnection* bus = ConnectBus(busAddress, "ApplyMonitors");
  try {
    // Mutter refuses a configuration whose serial is out of date, so the state is read right
    // before the request.
    const State state = ReadState(bus);
    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    for (const LogicalMonitor& monitor : layout) {
      // The layout names connectors only; the mode is the one in use now, so a monitor that is off
      // cannot be switched on here.
      const auto mode = state.currentModes.find(monitor.connector);
      if (mode == state.currentModes.end())
        throw std::runtime_error("ApplyMonitors: Mutter lists no monitor " + monitor.connector);
      GVariantBuilder members;
      g_variant_builder_init(&members, G_VARIANT_TYPE("a(ssa{sv})"));
      // An empty array has no element to take its type from, so the type is given explicitly.
      g_variant_builder_add(&members, "(ss@a{sv})", monitor.connector.c_str(), mode->second.id.c_str(),
                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
      // The 0u is the transform, so every monitor is set unrotated. A second one at x 1024 with
      // scale 1 becomes (1024, 0, 1.0, 0, false, its member). Passing &members also ends that
      // builder, which is why each round sets up a new one.
      g_variant_builder_add(&logical, "(iiduba(ssa{sv}))", monitor.x, monitor.y, monitor.scale, 0u,
                            monitor.primary ? TRUE : FALSE, &members);
    }
    // Method 1: temporary, as Settings applies a layout before the user keeps it.
    g_variant_unref(CallBus(bus, kName, kPath, kName, "ApplyMonitorsConfig",
                            g_variant_new("(uua(iiduba(ssa{sv}))@a{sv})", state.serial, 1u, &logical,
                                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                            "ApplyMonitors"));
    // The reply alone does not show that the layout is in force, so the state is polled every 100
    // ms. The steady clock keeps the 10 s limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Same(ReadState(bus).logical, layout)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("ApplyMonitors: GetCurrentState did not show the layout within 10 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
}

}  // namespace kestrel::test

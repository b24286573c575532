#include "platform/gnome/gnome_global_hotkeys.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/hotkey_table.h"
#include "platform/gnome/gnome_binding_advice.h"
#include "platform/gnome/gnome_key_settings.h"
#include "platform/gnome/gnome_keys.h"
#include "platform/session_bus/bus_actions.h"

namespace kestrel {
namespace {

// Whether another kestrel runs in this session (another process owns the application id): its
// shortcuts are no leftovers.
bool AnotherKestrelRuns() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;  // nobody owns it
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid != static_cast<guint32>(getpid());
}

}  // namespace

struct GnomeGlobalHotKeys::Impl {
  GnomeKeySettings settings;
  HotKeyTable<> keys;

  bool Writing() const { return settings.Problem().empty(); }

  // Takes the entries at these paths out of the list, keeping the others in order, and resets them.
  void Remove(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::vector<std::string> list = settings.CustomPaths();
    const auto gone = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
    list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
    settings.SetCustomPaths(list);
    for (const std::string& p : paths) settings.ResetCustom(p);
    settings.Sync();
  }

  void RemoveLeftovers() {
    std::vector<std::string> leftovers;
    for (const std::string& p : settings.CustomPaths())
      if (IsKestrelBindingPath(p)) leftovers.push_back(p);
    Remove(leftovers);
  }

  // Adds one key's shortcut; empty when it took, else why not.
  std::string Take(const HotKeyRequest& key) {
    if (!Writing()) return settings.Problem();
    const std::string accelerator = GnomeAccelerator(key.key);
    if (accelerator.empty() || key.name.empty()) return "GNOME has no name for this key";
    const std::string path = KestrelBindingPath(key.name);
    if (std::string holder = settings.Holder(accelerator, path); !holder.empty()) return holder;
    settings.WriteCustom(path, GnomeCustomShortcut(key));
    std::vector<std::string> list = settings.CustomPaths();
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
    settings.SetCustomPaths(list);
    return {};
  }
};

GnomeGlobalHotKeys::GnomeGlobalHotKeys() : impl_(std::make_unique<Impl>()) {
  if (impl_->Writing() && !AnotherKestrelRuns()) impl_->RemoveLeftovers();
}

GnomeGlobalHotKeys::~GnomeGlobalHotKeys() {
  std::vector<std::string> paths;
  for (const auto& k : impl_->keys.Entries()) paths.push_back(KestrelBindingPath(k.request.name));
  impl_->Remove(paths);
}

const std::string& GnomeGlobalHotKeys::Problem() const { return impl_->settings.Problem(); }

HotKeyRegistration GnomeGlobalHotKeys::Register(const std::vector<HotKeyRequest>& keys) {
  HotKeyRegistration answer = impl_->keys.Register(keys, [this](const HotKeyRequest& r, NothingHeld*) { return impl_->Take(r); });
  if (impl_->Writing()) impl_->settings.Sync();
  return answer;
}

bool GnomeGlobalHotKeys::Release(int id) {
  const auto released = impl_->keys.Remove(id);
  if (released) impl_->Remove({KestrelBindingPath(released->request.name)});
  return released.has_value();
}

}  // namespace kestrel

#include "platform/gnome/gnome_global_hotkeys.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/hotkey_table.h"
#include "platform/core/virtual_keys.h"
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
  // Asks the bus itself which process owns the application id, waiting at most 2000 ms. An error,
  // such as the name having no owner, gives a null reply.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;  // nobody owns it
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  // The id may already belong to this very process, so ownership alone proves nothing; only a
  // different process id means another instance.
  return pid != static_cast<guint32>(getpid());
}

// Why a key stopped, or cannot be had, in words for the user: the entry by its name in GNOME's list, and
// where GNOME's Settings shows it.
std::string InSettings(const CustomShortcut& entry, const std::string& what) {
  return "its entry \"" + entry.name + "\" " + what + " (GNOME's " + kCustomShortcutsPlace + ")";
}

}  // namespace

struct GnomeGlobalHotKeys::Impl {
  explicit Impl(HotKeyEvents e) : events(std::move(e)) {}

  HotKeyEvents events;
  GnomeKeySettings settings;
  // Each key with its entry as kestrel wrote it, or as the user rebound it since.
  HotKeyTable<CustomShortcut> keys;
  // kestrel's own writes under way: the changes they make are not the user's.
  int writing = 0;

  bool Writing() const { return settings.Problem().empty(); }

  bool Listed(const std::string& path) const {
    const std::vector<std::string> list = settings.CustomPaths();
    return std::find(list.begin(), list.end(), path) != list.end();
  }

  // Takes the entries at these paths out of the list, keeping the others in order, and resets them.
  void Remove(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    ++writing;
    for (const std::string& p : paths) settings.Unwatch(p);
    std::vector<std::string> list = settings.CustomPaths();
    const auto gone = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
    list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
    settings.SetCustomPaths(list);
    for (const std::string& p : paths) settings.ResetCustom(p);
    settings.Sync();
    --writing;
  }

  // What a kestrel that crashed left: entries at kestrel's paths that still run kestrel (one whose
  // command the user changed is the user's).
  void RemoveLeftovers() {
    std::vector<std::string> leftovers;
    for (const std::string& p : settings.CustomPaths())
      if (IsKestrelBindingPath(p) && settings.ReadCustom(p).command.rfind(ActionCommand(""), 0) == 0)
        leftovers.push_back(p);
    Remove(leftovers);
  }

  // Adds one key's shortcut; empty when it took, else why not.
  std::string Take(const HotKeyRequest& key, CustomShortcut* held) {
    if (!Writing()) return settings.Problem();
    const std::string accelerator = GnomeAccelerator(key.key);
    if (accelerator.empty() || key.name.empty()) return "GNOME has no name for this key";
    const std::string path = KestrelBindingPath(key.name);
    const CustomShortcut entry = GnomeCustomShortcut(key);
    if (Listed(path)) {
      const CustomShortcut there = settings.ReadCustom(path);
      if (there.command != entry.command)
        return InSettings(there, "runs \"" + there.command + "\" now, not kestrel; remove it there to give the key back");
    }
    if (std::string holder = settings.Holder(accelerator, path); !holder.empty()) return holder;
    ++writing;
    settings.WriteCustom(path, entry);
    std::vector<std::string> list = settings.CustomPaths();
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
    settings.SetCustomPaths(list);
    settings.Watch(path);
    --writing;
    *held = entry;
    return {};
  }

  // The key has gone from GNOME's list or runs something else: kestrel lets it go, and leaves its entry as
  // the user made it.
  void Lose(int id, const std::string& reason) {
    const auto lost = keys.Remove(id);
    if (!lost) return;
    settings.Unwatch(KestrelBindingPath(lost->request.name));
    if (events.lost) events.lost({id, reason});
  }

  // Every held key's entry against what kestrel holds of it; a change of kestrel's own finds nothing.
  void Check() {
    if (writing) return;
    std::vector<int> ids;
    for (const auto& k : keys.Entries()) ids.push_back(k.request.id);
    const std::vector<std::string> list = settings.CustomPaths();
    for (int id : ids) {
      auto* key = keys.Find(id);  // an event before may have released it
      if (!key) continue;
      const std::string path = KestrelBindingPath(key->request.name);
      const CustomShortcut now = settings.ReadCustom(path);
      if (std::find(list.begin(), list.end(), path) == list.end()) {
        Lose(id, InSettings(key->held, "was taken out of GNOME's custom shortcuts; switch ON to add it again"));
      } else if (now.command != key->held.command) {
        Lose(id, InSettings(now, "runs \"" + now.command + "\" now, not kestrel"));
      } else if (now.binding != key->held.binding) {
        Rebound(*key, now.binding);
      }
    }
  }

  // The user gave kestrel's entry another key: the field follows where it can hold the key.
  void Rebound(HotKeyTable<CustomShortcut>::Entry& key, const std::string& binding) {
    const GnomeBinding bound = ParseGnomeAccelerator(binding);
    if (!bound.valid)
      return Lose(key.request.id, InSettings(key.held, "has no key any more; switch ON to give it kestrel's again"));
    const bool same = ParseGnomeAccelerator(key.held.binding) == bound;  // only written another way
    key.held.binding = binding;
    if (same) return;
    const unsigned virtualKey = bound.other ? 0 : VirtualKeyForKeysym(bound.keysym);
    HotKeyRebinding rebinding{key.request.id, {bound.modifiers, virtualKey}, binding};
    if (virtualKey != 0) {
      rebinding.text = GnomeKeyLabel(rebinding.key);
      key.request.key = rebinding.key;
    }
    if (events.rebound) events.rebound(rebinding);
  }
};

GnomeGlobalHotKeys::GnomeGlobalHotKeys(HotKeyEvents events) : impl_(std::make_unique<Impl>(std::move(events))) {
  if (!impl_->Writing()) return;
  if (!AnotherKestrelRuns()) impl_->RemoveLeftovers();
  impl_->settings.OnChange([impl = impl_.get()] { impl->Check(); });
}

GnomeGlobalHotKeys::~GnomeGlobalHotKeys() {
  std::vector<std::string> paths;
  for (const auto& k : impl_->keys.Entries()) paths.push_back(KestrelBindingPath(k.request.name));
  impl_->Remove(paths);
}

const std::string& GnomeGlobalHotKeys::Problem() const { return impl_->settings.Problem(); }

HotKeyRegistration GnomeGlobalHotKeys::Register(const std::vector<HotKeyRequest>& keys) {
  HotKeyRegistration answer =
      impl_->keys.Register(keys, [this](const HotKeyRequest& r, CustomShortcut* held) { return impl_->Take(r, held); });
  if (impl_->Writing()) impl_->settings.Sync();
  return answer;
}

bool GnomeGlobalHotKeys::Release(int id) {
  const auto released = impl_->keys.Remove(id);
  if (released) impl_->Remove({KestrelBindingPath(released->request.name)});
  return released.has_value();
}

}  // namespace kestrel

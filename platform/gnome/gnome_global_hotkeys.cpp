/*
 * Provides hot keys by keeping one GNOME custom shortcut for each registered key, or by only
 * remembering the keys so that Advice() can describe them. Impl::Writing() chooses between the two
 * on every path. When it holds, construction clears leftover entries, registration checks for
 * conflicts and then writes, and unregistering or destruction takes the entries out again. No key
 * press passes through this object, which is why it takes no handler.
 */
#include "platform/gnome/gnome_global_hotkeys.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <map>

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

}  // namespace

// While Writing() holds, keys mirrors the entries this object has put into the settings, and the
// destructor relies on that to know what to remove. Otherwise it is just the list that Advice()
// prints.
struct GnomeGlobalHotKeys::Impl {
  Mode mode;
  GnomeKeySettings settings;
  std::vector<HotKeyRequest> keys;        // registered
  std::map<int, std::string> refusals;  // why the last registration of an id failed

  explicit Impl(Mode m) : mode(m) {}

  bool Writing() const { return mode == Mode::kSettings && settings.Problem().empty(); }

  // Takes the entries at these paths out of the list, keeping the others in order, and resets them.
  void Remove(const std::vector<std::string>& paths) {
    // With nothing to remove, the user's list is not rewritten.
    if (paths.empty()) return;
    std::vector<std::string> list = settings.CustomPaths();
    const auto gone = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
    // The shorter list is stored before the entries are reset, so that a path is no longer listed
    // by the time its name, command and binding are cleared. Removing K from the list A, K, B
    // leaves A, B.
    list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
    settings.SetCustomPaths(list);
    for (const std::string& p : paths) settings.ResetCustom(p);
    settings.Sync();
  }

  // Finds entries by their path prefix, not through keys, so it would also take those of another
  // running instance. The constructor rules that out first.
  void RemoveLeftovers() {
    std::vector<std::string> leftovers;
    for (const std::string& p : settings.CustomPaths())
      if (IsKestrelBindingPath(p)) leftovers.push_back(p);
    Remove(leftovers);
  }

  bool Register(const HotKeyRequest& key) {
    // Dropping the old reason first means that a refusal on record belongs to the latest attempt
    // for this id.
    refusals.erase(key.id);
    const std::string accelerator = GnomeAccelerator(key.modifiers, key.virtualKey);
    // Either match refuses the request: an id already in use, even with a new combination, or a
    // combination already held under another id. The earlier registration stays as it is.
    const bool taken = std::any_of(keys.begin(), keys.end(), [&](const HotKeyRequest& k) {
      return k.id == key.id || (k.modifiers == key.modifiers && k.virtualKey == key.virtualKey);
    });
    if (accelerator.empty() || key.name.empty()) {
      refusals[key.id] = "GNOME has no name for this key";
      return false;
    }
    if (taken) {
      refusals[key.id] = "kestrel's other hot key holds it";
      return false;
    }
    if (Writing()) {
      const std::string path = KestrelBindingPath(key.name);
      // The key's own path is left out of the search, so an entry already stored there does not
      // count as a rival.
      if (std::string holder = settings.Holder(accelerator, path); !holder.empty()) {
        refusals[key.id] = holder;
        return false;
      }
      // The entry is filled in before its path joins the list, so the list does not name an entry
      // that has no content yet. A path already listed keeps its place and is not added twice.
      settings.WriteCustom(path, GnomeCustomShortcut(key));
      std::vector<std::string> list = settings.CustomPaths();
      if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
      settings.SetCustomPaths(list);
    }
    keys.push_back(key);
    return true;
  }
};

GnomeGlobalHotKeys::GnomeGlobalHotKeys(Mode mode) : impl_(std::make_unique<Impl>(mode)) {
  if (impl_->Writing() && !AnotherKestrelRuns()) impl_->RemoveLeftovers();
}

GnomeGlobalHotKeys::~GnomeGlobalHotKeys() {
  if (!impl_->Writing()) return;
  std::vector<std::string> paths;
  for (const HotKeyRequest& k : impl_->keys) paths.push_back(KestrelBindingPath(k.name));
  impl_->Remove(paths);
}

bool GnomeGlobalHotKeys::RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) {
  // Makes up the name and description from the id: id 3 becomes "key-3" and "hot key 3". One
  // request yields exactly one result, so front() is valid.
  return RegisterHotKeys({{id, modifiers, virtualKey, "key-" + std::to_string(id), "hot key " + std::to_string(id)}})
      .front();
}

std::vector<bool> GnomeGlobalHotKeys::RegisterHotKeys(const std::vector<HotKeyRequest>& requests) {
  std::vector<bool> taken;
  // Results follow the order of the requests. A refusal does not stop the rest, and a key accepted
  // earlier in the batch blocks a later duplicate.
  for (const HotKeyRequest& r : requests) taken.push_back(impl_->Register(r));
  if (impl_->Writing()) impl_->settings.Sync();
  return taken;
}

bool GnomeGlobalHotKeys::UnregisterHotKey(int id) {
  auto& keys = impl_->keys;
  const auto it = std::find_if(keys.begin(), keys.end(), [id](const HotKeyRequest& k) { return k.id == id; });
  if (it == keys.end()) return false;
  // Must run before the erase, since it still reads the name through the iterator.
  if (impl_->Writing()) impl_->Remove({KestrelBindingPath(it->name)});
  keys.erase(it);
  return true;
}

std::string GnomeGlobalHotKeys::RefusalReason(int id) const {
  const auto it = impl_->refusals.find(id);
  return it == impl_->refusals.end() ? std::string() : it->second;
}

std::string GnomeGlobalHotKeys::Advice() const {
  if (impl_->Writing() || impl_->keys.empty()) return {};
  // In kAdvice mode the reason is left empty, because no failure led to the advice; otherwise the
  // text quotes the settings problem.
  return GnomeBindingAdvice(impl_->keys, impl_->mode == Mode::kAdvice ? std::string() : impl_->settings.Problem());
}

}  // namespace kestrel

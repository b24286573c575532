/*
 * Reads, writes and watches GNOME's key bindings through GSettings objects. The constructor
 * decides once whether the store can be used: mediaKeys is set only after both schemas were found
 * and the backend was not one that forgets, and the methods for the custom shortcuts do nothing
 * without it. An entry's GSettings is made anew from its path for a read or a write, while watched
 * entries stay in a map with their handler connected. A change to the list or to a watched entry
 * ends in the one callback given to OnChange. The define has to precede gsettingsbackend.h, which
 * refuses to compile without it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "platform/gnome/gnome_key_settings.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstring>
#include <map>

#include "platform/gnome/gnome_keys.h"

namespace kestrel {
namespace {

constexpr char kKestrelPrefix[] = "kestrel-";

// The schemas whose keys are GNOME's own bindings (lists of accelerators).
constexpr const char* kBindingSchemas[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings", "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings", kMediaKeysSchema,
};

// One deleter for the GLib types used here: the pointer's type picks the overload and so the
// matching release function. unique_ptr does not call it for null, which g_object_unref would
// complain about.
struct Unref {
  void operator()(GSettings* s) const { g_object_unref(s); }
  void operator()(GSettingsSchema* s) const { g_settings_schema_unref(s); }
  void operator()(GSettingsSchemaKey* k) const { g_settings_schema_key_unref(k); }
  void operator()(GSettingsBackend* b) const { g_object_unref(b); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(gchar** v) const { g_strfreev(v); }
  void operator()(gchar* v) const { g_free(v); }
};
// Takes over a reference the caller owns; a borrowed pointer put in here would be released once
// too often. Owned<gchar*> holds a gchar**, a whole list of strings.
template <class T>
using Owned = std::unique_ptr<T, Unref>;

Owned<GSettingsSchema> Lookup(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not owned
  // The lookup answers null for a schema that is not installed, where g_settings_new would end the
  // process. TRUE searches the parent sources as well.
  return Owned<GSettingsSchema>(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

// A binding may be stored as one accelerator or as a list of them. A value of another type gives
// no strings, so Holder can pass each key of a schema through here without knowing its type.
std::vector<std::string> Strings(GVariant* value) {
  std::vector<std::string> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    out.emplace_back(g_variant_get_string(value, nullptr));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** items = g_variant_get_strv(value, &n);
    for (gsize i = 0; i < n; ++i) out.emplace_back(items[i]);
    // Frees the array alone: the strings in it belong to value, and out has its own copies.
    g_free(items);
  }
  return out;
}

std::string GetString(GSettings* s, const char* key) {
  Owned<gchar> value(g_settings_get_string(s, key));
  return value ? value.get() : "";
}

}  // namespace

std::string KestrelBindingPath(const std::string& keyName) {
  return std::string(kCustomKeybindingsDir) + kKestrelPrefix + keyName + "/";
}

bool IsKestrelBindingPath(const std::string& path) {
  return path.rfind(std::string(kCustomKeybindingsDir) + kKestrelPrefix, 0) == 0;
}

struct GnomeKeySettings::Impl {
  Owned<GSettingsSchema> customSchema;
  // The sign that the store can be used. customSchema may be set while this is null, so the
  // methods test this one before they call Custom.
  Owned<GSettings> mediaKeys;
  std::function<void()> changed;
  std::map<std::string, Owned<GSettings>> watched;  // path -> the entry's settings, kept to hear of changes

  ~Impl() {
    // The handlers hold this as a bare pointer. A GSettings can live on if something else has a
    // reference to it, so they are disconnected before Impl goes.
    if (mediaKeys) g_signal_handlers_disconnect_by_data(mediaKeys.get(), this);
    for (auto& [path, s] : watched) g_signal_handlers_disconnect_by_data(s.get(), this);
  }

  // What changed is not passed on: the callback has to read the settings again and compare.
  static void Changed(GSettings*, const gchar*, gpointer self) {
    if (const auto& changed = static_cast<Impl*>(self)->changed) changed();
  }
  // GSettings tells of a key's changes only once the key was read after the handler was connected.
  void Listen(GSettings* s, const std::vector<const char*>& keys) {
    g_signal_connect(s, "changed", G_CALLBACK(&Impl::Changed), this);
    for (const char* key : keys) g_variant_unref(g_settings_get_value(s, key));
  }

  // GIO ends the process on a malformed path: an entry of the user's list that is one reads as empty.
  Owned<GSettings> Custom(const std::string& path) const {
    // A lone "/" fails on its length and "/a//b/" on the double slash. The null that results makes
    // ReadCustom return three empty strings, and makes the writers and Watch do nothing.
    const bool valid = path.size() > 1 && path.front() == '/' && path.back() == '/' &&
                       path.find("//") == std::string::npos;
    return Owned<GSettings>(valid ? g_settings_new_full(customSchema.get(), nullptr, path.c_str()) : nullptr);
  }
};

GnomeKeySettings::GnomeKeySettings() : impl_(std::make_unique<Impl>()) {
  Owned<GSettingsSchema> media = Lookup(kMediaKeysSchema);
  impl_->customSchema = Lookup(kCustomKeybindingSchema);
  if (!media || !impl_->customSchema) {
    // When both schemas are missing, the media-keys one is named.
    problem_ = std::string("GNOME's schema ") + (media ? kCustomKeybindingSchema : kMediaKeysSchema) +
               " is not installed";
    return;
  }
  // Without dconf's module GIO keeps settings in memory: GNOME would never see them.
  Owned<GSettingsBackend> backend(g_settings_backend_get_default());
  const char* kind = backend ? G_OBJECT_TYPE_NAME(backend.get()) : "";
  // Compared by type name, as GIO's public headers have no type macro for these two classes.
  if (std::strcmp(kind, "GMemorySettingsBackend") == 0 || std::strcmp(kind, "GNullSettingsBackend") == 0) {
    problem_ = "GIO has no settings store here (dconf's GIO module is not installed)";
    return;
  }
  // Comes last, so each early return above leaves mediaKeys null and the object inert, with
  // problem_ saying why.
  impl_->mediaKeys.reset(g_settings_new_full(media.get(), nullptr, nullptr));
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
GnomeKeySettings::~GnomeKeySettings() = default;

std::vector<std::string> GnomeKeySettings::CustomPaths() const {
  if (!impl_->mediaKeys) return {};
  Owned<GVariant> value(g_settings_get_value(impl_->mediaKeys.get(), kCustomKeybindingsKey));
  return Strings(value.get());
}

void GnomeKeySettings::SetCustomPaths(const std::vector<std::string>& paths) {
  if (!impl_->mediaKeys) return;
  std::vector<const gchar*> items;
  for (const std::string& p : paths) items.push_back(p.c_str());
  // g_settings_set_strv reads up to this null, so an empty list is stored as an empty array. The
  // items point into paths and are good for this call.
  items.push_back(nullptr);
  g_settings_set_strv(impl_->mediaKeys.get(), kCustomKeybindingsKey, items.data());
}

CustomShortcut GnomeKeySettings::ReadCustom(const std::string& path) const {
  if (!impl_->mediaKeys) return {};
  Owned<GSettings> s = impl_->Custom(path);
  if (!s) return {};
  return {GetString(s.get(), "name"), GetString(s.get(), "command"), GetString(s.get(), "binding")};
}

void GnomeKeySettings::WriteCustom(const std::string& path, const CustomShortcut& shortcut) {
  if (!impl_->mediaKeys) return;
  Owned<GSettings> s = impl_->Custom(path);
  if (!s) return;
  // One change for the three keys: gsd-media-keys never sees a binding without its command.
  g_settings_delay(s.get());
  g_settings_set_string(s.get(), "name", shortcut.name.c_str());
  g_settings_set_string(s.get(), "command", shortcut.command.c_str());
  g_settings_set_string(s.get(), "binding", shortcut.binding.c_str());
  g_settings_apply(s.get());
}

void GnomeKeySettings::ResetCustom(const std::string& path) {
  if (!impl_->mediaKeys) return;
  Owned<GSettings> s = impl_->Custom(path);
  if (!s) return;
  // These are three separate changes, unlike WriteCustom's one. GnomeGlobalHotKeys therefore
  // unwatches the path and takes it off the list before it resets the entry.
  for (const char* key : {"name", "command", "binding"}) g_settings_reset(s.get(), key);
}

// Compares parsed accelerators, not text, so "<Primary>a" finds a key bound as "<Control>a".
// GNOME's own schemas are searched first, then the custom shortcuts, and the first match ends the
// search. An accelerator that does not parse gives the same empty answer as a free one, so an
// empty result alone does not prove that a key can be bound.
std::string GnomeKeySettings::Holder(const std::string& accelerator, const std::string& except) const {
  const GnomeBinding wanted = ParseGnomeAccelerator(accelerator);
  if (!wanted.valid || !impl_->mediaKeys) return {};
  for (const char* id : kBindingSchemas) {
    Owned<GSettingsSchema> schema = Lookup(id);
    // A relocatable schema has no keys of its own to hold anything.
    if (!schema || !g_settings_schema_get_path(schema.get())) continue;
    // With a null path GSettings uses the schema's own, and ends the process if there is none; the
    // test above keeps such a schema out.
    Owned<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    Owned<gchar*> keys(g_settings_schema_list_keys(schema.get()));
    for (gchar** key = keys.get(); key && *key; ++key) {
      Owned<GVariant> value(g_settings_get_value(settings.get(), *key));
      for (const std::string& bound : Strings(value.get())) {
        // "", "disabled" and the paths stored under custom-keybindings parse as not valid, and a
        // binding that is not valid equals nothing.
        if (!(ParseGnomeAccelerator(bound) == wanted)) continue;
        Owned<GSettingsSchemaKey> k(g_settings_schema_get_key(schema.get(), *key));
        const char* summary = g_settings_schema_key_get_summary(k.get());
        // A key without a summary is named by its id instead.
        return std::string("GNOME's shortcut \"") + (summary && *summary ? summary : *key) + "\" holds it (" + id +
               " " + *key + ")";
      }
    }
  }
  for (const std::string& path : CustomPaths()) {
    // Without this, registering a key again would find kestrel's own entry as its rival.
    if (path == except) continue;
    const CustomShortcut c = ReadCustom(path);
    if (ParseGnomeAccelerator(c.binding) == wanted)
      return "the custom shortcut \"" + c.name + "\" holds it (command: " + c.command + ")";
  }
  return {};
}

void GnomeKeySettings::Sync() { g_settings_sync(); }

void GnomeKeySettings::OnChange(std::function<void()> changed) {
  if (!impl_->mediaKeys) return;
  // While a callback is set, a later call just replaces it; connecting again would report each
  // change twice.
  const bool first = !impl_->changed;
  impl_->changed = std::move(changed);
  if (first) impl_->Listen(impl_->mediaKeys.get(), {kCustomKeybindingsKey});
}

void GnomeKeySettings::Watch(const std::string& path) {
  // A path already watched keeps its one handler, so its changes are not reported twice.
  if (!impl_->mediaKeys || impl_->watched.count(path)) return;
  Owned<GSettings> s = impl_->Custom(path);
  if (!s) return;
  impl_->Listen(s.get(), {"name", "command", "binding"});
  // Moving the Owned leaves the GSettings itself in place with its handler. The map has to keep
  // it: once the object is gone, its signals stop.
  impl_->watched.emplace(path, std::move(s));
}

void GnomeKeySettings::Unwatch(const std::string& path) {
  const auto it = impl_->watched.find(path);
  if (it == impl_->watched.end()) return;
  g_signal_handlers_disconnect_by_data(it->second.get(), impl_.get());
  impl_->watched.erase(it);
}

}  // namespace kestrel

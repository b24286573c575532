// GnomeKeySettings: GNOME's key bindings as kestrel reads and writes them, through GIO's GSettings (the
// same store GNOME's Settings and gsd-media-keys use; never by running gsettings). Custom shortcuts are
// the list `custom-keybindings` of org.gnome.settings-daemon.plugins.media-keys, each entry a path where
// the relocatable schema ...media-keys.custom-keybinding keeps its name, command and binding.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

inline constexpr char kMediaKeysSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr char kCustomKeybindingSchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr char kCustomKeybindingsKey[] = "custom-keybindings";
inline constexpr char kCustomKeybindingsDir[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// The path of one of kestrel's custom shortcuts: the key's short name ("shot", "show-hide") under a prefix
// of kestrel's own, so that a later start finds what a crashed one left.
std::string KestrelBindingPath(const std::string& keyName);
bool IsKestrelBindingPath(const std::string& path);

struct CustomShortcut {
  std::string name, command, binding;
};

class GnomeKeySettings {
 public:
  GnomeKeySettings();
  ~GnomeKeySettings();
  GnomeKeySettings(const GnomeKeySettings&) = delete;
  GnomeKeySettings& operator=(const GnomeKeySettings&) = delete;

  // Why GNOME's custom shortcuts cannot be written here (the schema is not installed, or the settings
  // would not be kept past this process); empty when they can.
  const std::string& Problem() const { return problem_; }

  std::vector<std::string> CustomPaths() const;
  void SetCustomPaths(const std::vector<std::string>& paths);
  CustomShortcut ReadCustom(const std::string& path) const;
  void WriteCustom(const std::string& path, const CustomShortcut& shortcut);
  // Back to the schema's defaults, so nothing of the entry stays in the user's settings.
  void ResetCustom(const std::string& path);

  // Who holds the accelerator among GNOME's own bindings and the custom shortcuts (except the one at
  // `except`), in words for the user; empty when it is free.
  std::string Holder(const std::string& accelerator, const std::string& except) const;

  // Waits until every write has reached the settings' store (before the process may end).
  void Sync();

  // changed hears of every change to the list of custom shortcuts and to the entries watched, whoever made
  // it (GNOME's Settings, gsettings, kestrel itself), from the GLib main context this object was made in
  // (on the GUI thread Qt's event loop runs it). It may be called while a write of kestrel's is under way.
  void OnChange(std::function<void()> changed);
  void Watch(const std::string& path);
  void Unwatch(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string problem_;
};

}  // namespace kestrel

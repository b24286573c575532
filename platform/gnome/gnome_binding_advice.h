// kestrel's custom shortcuts as GNOME keeps them, and the advice that tells a GNOME user how to add them
// by hand where kestrel cannot write GNOME's settings itself: GNOME's Settings window, or the exact
// gsettings commands, with the keys written as GNOME shows them.
#pragma once

#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"
#include "platform/gnome/gnome_key_settings.h"

namespace kestrel {

// Where GNOME's Settings window lists the custom shortcuts, kestrel's among them.
inline constexpr char kCustomShortcutsPlace[] = "Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts";

// The entry kestrel keeps at KestrelBindingPath(key.name): its name in GNOME's list, the bus action's
// command and the accelerator.
CustomShortcut GnomeCustomShortcut(const HotKeyRequest& key);

// why: what kept kestrel from adding the shortcuts itself; empty when the user asked for the advice.
std::string GnomeBindingAdvice(const std::vector<HotKeyRequest>& keys, const std::string& why);

}  // namespace kestrel

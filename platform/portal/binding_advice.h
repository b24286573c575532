// What a user of a desktop that keeps keys to itself does to reach kestrel's actions with its keys, in
// that desktop's words: on sway the bindsym lines (keys as sway writes them, "Ctrl+Alt+less"); on other
// desktops the commands to bind, with the keys as kestrel's fields show them, and dbus-send's form for
// bindings that cannot run gapplication. GNOME's own words are in platform/gnome.
#pragma once

#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

// desktop: XDG_CURRENT_DESKTOP's value ("sway", "Hyprland", "river", ...). Where it names no desktop,
// both the commands and the sway lines.
std::string CompositorBindingAdvice(const std::vector<HotKeyRequest>& keys, const std::string& desktop);

// While the GlobalShortcuts portal's desktop waits on the user before it binds kestrel's keys (GNOME's
// "Add Keyboard Shortcuts"), in that desktop's words.
std::string BindingQuestionNotice(const std::string& desktops);
// Why the desktop bound none of the keys asked for: it did not answer (answered false), or answered code.
// GNOME answers 2 both when the user cancels its dialog and when it refuses.
std::string BindingRefusal(bool answered, unsigned code, const std::string& desktops);

}  // namespace kestrel

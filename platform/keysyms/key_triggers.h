// Hot keys written the way Wayland desktops read them: the XDG shortcuts format of the GlobalShortcuts
// portal ("CTRL+ALT+less") and sway's bindsym ("Ctrl+Alt+less"); both name the key by its xkbcommon
// keysym name. And the way back from a desktop's words to a hot key, for keys the desktop rebinds.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/hot_key.h"

namespace kestrel {

// The keysym a name stands for as desktops read names: exactly, else in any case ("less", "Less",
// "page_up"); 0 for none.
std::uint32_t KeysymFromName(const std::string& name);

// A keysym's xkbcommon name; empty for 0 or a keysym without one.
std::string KeysymName(std::uint32_t keysym);

// The xkbcommon name of a virtual key's keysym ("less", "F12", "a", "KP_5", "XF86AudioMute"); empty for
// a virtual key without a keysym.
std::string KeysymNameForVirtualKey(unsigned virtualKey);

// A hot key as a preferred trigger: modifiers in the order CTRL, ALT, SHIFT, then the keysym name. Empty
// when the virtual key has no keysym.
std::string XdgTrigger(const HotKey& key);

// The same for a sway (or i3-style) bindsym line: "Ctrl+Alt+Shift+F12".
std::string SwayKeys(const HotKey& key);

struct ParsedTrigger {
  bool known = false;  // false: the words name a modifier or key a hot-key field cannot hold
  HotKey key;
};

// Reads a desktop's words for a trigger: the XDG format and the looser forms desktops show ("Ctrl+Alt+<",
// "Shift+Ctrl+F12", "CTRL+ALT+KP_5"); modifiers in any order and case, the key as a keysym name, a
// single character or a hot-key field's own name ("Page Up").
ParsedTrigger ParseTrigger(const std::string& text);

}  // namespace kestrel

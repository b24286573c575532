// Hot keys in GNOME's own words: the accelerator syntax its settings store ("<Control><Alt>less"), the
// label its Settings window shows ("Ctrl+Alt+<"), and the way back from a stored accelerator to what it
// binds, so that two accelerators written differently ("<Primary><Alt>Less") are seen to be one key.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/hot_key.h"

namespace kestrel {

// A hot key as a GNOME accelerator: "<Control><Alt>less", "<Shift><Control><Alt>F12". Empty when the
// virtual key has no keysym.
std::string GnomeAccelerator(const HotKey& key);

// The same as GNOME's Settings writes it: modifiers as Shift, Ctrl, Alt in that order, the key as the
// character it types in upper case ("Ctrl+Alt+<", "Shift+Ctrl+Alt+F12", "Ctrl+Alt+A", "Ctrl+Page Up").
std::string GnomeKeyLabel(const HotKey& key);

// What an accelerator binds: the modifiers it needs and the key's keysym in lower case. Modifiers a
// hot-key field cannot hold (Super, Hyper, Meta) are kept in `other`, so such a binding never equals one
// of kestrel's. Not valid for "", "disabled" and words that name no key.
struct GnomeBinding {
  bool valid = false;
  unsigned modifiers = 0;  // MOD_* bits
  unsigned other = 0;      // modifiers beyond Ctrl, Alt and Shift
  std::uint32_t keysym = 0;
  bool operator==(const GnomeBinding& o) const {
    return valid && o.valid && modifiers == o.modifiers && other == o.other && keysym == o.keysym;
  }
};
GnomeBinding ParseGnomeAccelerator(const std::string& accelerator);

}  // namespace kestrel

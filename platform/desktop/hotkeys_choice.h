// Which ways to global hot keys serve the session kestrel runs in, in the order they are asked: the
// choice alone, made from what the session shows, so that it can be read (and tested) as a table.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

enum class HotKeysWay {
  kX11,               // X key grabs
  kSway,              // bindings made through sway's socket
  kPortal,            // the GlobalShortcuts portal
  kGnome,             // GNOME's custom shortcuts (or, where its settings cannot be written, how to add them)
  kGnomeAdvice,       // how to add GNOME's custom shortcuts by hand
  kCompositorAdvice,  // how to bind keys in the compositor to kestrel's bus actions
};

struct HotKeysSession {
  std::string forced;    // KESTREL_HOTKEYS
  bool wayland = false;  // a Wayland session
  bool sway = false;     // SWAYSOCK names a sway that answers
  bool gnome = false;    // XDG_CURRENT_DESKTOP names GNOME
};

struct HotKeysChoice {
  std::vector<HotKeysWay> ways;  // asked in this order until one the desktop offers answers
  std::string warning;           // KESTREL_HOTKEYS names no kind kestrel knows; empty otherwise
};

// KESTREL_HOTKEYS=x11, =portal (the portal or nothing), =gnome, =sway or =bindings (the advice alone)
// picks one outright. Else on sway its socket; on other Wayland sessions the portal, then GNOME's custom
// shortcuts on GNOME or the advice elsewhere (X key grabs on XWayland fire only while an X window has the
// focus); elsewhere X key grabs.
HotKeysChoice ChooseHotKeys(const HotKeysSession& session);

}  // namespace kestrel

// GnomeGlobalHotKeys: global hot keys on GNOME before it had the GlobalShortcuts portal (GNOME 47 and
// older), through GNOME's own custom shortcuts. Registering a key adds a custom shortcut at a path of
// kestrel's own whose command is kestrel's action on the session bus (`gapplication action
// org.example.kestrel shot`); gsd-media-keys grabs the key and runs the command, and the bus action does
// what the key stands for. Releasing a key, and the end of the object, take kestrel's entries out again
// and leave the user's own shortcuts as they were, in their order; the object's start removes what a
// kestrel that crashed left behind (unless another kestrel runs in the session and holds them). A key
// that GNOME or another custom shortcut holds is refused, with the holder named. Where GNOME's settings
// cannot be written (no schema, no settings store: Problem()), every key is refused with that reason.
//
// While ON the user may change kestrel's entries in GNOME's Settings; kestrel watches them (GSettings'
// change signals, its own writes included, so what it checks is the entries against what it holds). An
// entry taken out of the list (or the list reset), given another command or left without a key is a
// key lost, named with where the user looks; an entry that binds another key is a key rebound, which
// the field follows. An entry whose command the user changed is the user's from then on: kestrel leaves
// it, and refuses its key until the user removes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class GnomeGlobalHotKeys final : public ImmediateHotKeys {
 public:
  explicit GnomeGlobalHotKeys(HotKeyEvents events = {});
  ~GnomeGlobalHotKeys() override;
  GnomeGlobalHotKeys(const GnomeGlobalHotKeys&) = delete;
  GnomeGlobalHotKeys& operator=(const GnomeGlobalHotKeys&) = delete;

  // Why GNOME's custom shortcuts cannot be written here; empty when they can.
  const std::string& Problem() const;

  bool Release(int id) override;

 private:
  HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys) override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

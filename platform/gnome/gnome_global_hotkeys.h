// GnomeGlobalHotKeys: global hot keys on GNOME before it had the GlobalShortcuts portal (GNOME 47 and
// older), through GNOME's own custom shortcuts. Registering a key adds a custom shortcut at a path of
// kestrel's own whose command is kestrel's action on the session bus (`gapplication action
// org.example.kestrel shot`); gsd-media-keys grabs the key and runs the command, and the bus action does
// what the key stands for. Releasing a key, and the end of the object, take kestrel's entries out again
// and leave the user's own shortcuts as they were, in their order; the object's start removes what a
// kestrel that crashed left behind (unless another kestrel runs in the session and holds them). A key
// that GNOME or another custom shortcut holds is refused, with the holder named. Where GNOME's settings
// cannot be written (no schema, no settings store), registering works without keys and Advice() tells
// the user how to add the shortcuts by hand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class GnomeGlobalHotKeys final : public GlobalHotKeys {
 public:
  enum class Mode {
    kSettings,  // writes the shortcuts itself where it can
    kAdvice,    // never touches the settings: the advice alone
  };

  explicit GnomeGlobalHotKeys(Mode mode = Mode::kSettings);
  ~GnomeGlobalHotKeys() override;
  GnomeGlobalHotKeys(const GnomeGlobalHotKeys&) = delete;
  GnomeGlobalHotKeys& operator=(const GnomeGlobalHotKeys&) = delete;

  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) override;
  bool UnregisterHotKey(int id) override;
  std::vector<bool> RegisterHotKeys(const std::vector<HotKeyRequest>& requests) override;
  std::string RefusalReason(int id) const override;
  std::string Advice() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

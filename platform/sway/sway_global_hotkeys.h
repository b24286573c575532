// SwayGlobalHotKeys: global hot keys on sway, bound at run time through its IPC socket. Each key becomes a
// binding that runs kestrel's action on the session bus ("bindsym Ctrl+Alt+less exec gapplication action
// org.example.kestrel shot"); releasing it, and the end of the program, remove exactly that binding
// ("unbindsym"). The user's configuration file is never written. A key the configuration binds already
// is refused, as an X server refuses a key another program holds: sway would replace the user's binding
// without a word, and removing kestrel's would leave the key bound to nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class SwayGlobalHotKeys final : public ImmediateHotKeys {
 public:
  // Whether SWAYSOCK names a sway that answers.
  static bool Available();

  // sway runs the action's command, which reaches the main window through the session bus: no press
  // comes through events.
  explicit SwayGlobalHotKeys(HotKeyEvents events);
  ~SwayGlobalHotKeys() override;
  SwayGlobalHotKeys(const SwayGlobalHotKeys&) = delete;
  SwayGlobalHotKeys& operator=(const SwayGlobalHotKeys&) = delete;

  bool Release(int id) override;

 private:
  // Each key on its own: one refused leaves the other bound. A key without a name has no action to run.
  HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys) override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

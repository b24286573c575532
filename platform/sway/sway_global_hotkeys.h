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

class SwayGlobalHotKeys final : public GlobalHotKeys {
 public:
  // Whether SWAYSOCK names a sway that answers.
  static bool Available();

  // sway runs the action's command, which reaches the main window through the session bus: onHotKey is
  // not called.
  explicit SwayGlobalHotKeys(Handler onHotKey);
  ~SwayGlobalHotKeys() override;
  SwayGlobalHotKeys(const SwayGlobalHotKeys&) = delete;
  SwayGlobalHotKeys& operator=(const SwayGlobalHotKeys&) = delete;

  // A key alone has no action to run: refused. RegisterHotKeys names each key's action.
  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) override;
  bool UnregisterHotKey(int id) override;
  // Each key on its own: one refused leaves the other bound.
  std::vector<bool> RegisterHotKeys(const std::vector<HotKeyRequest>& requests) override;
  std::string RefusalReason(int id) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

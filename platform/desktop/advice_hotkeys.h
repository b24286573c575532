// AdviceHotKeys: the hot keys of a desktop that keeps keys to itself and runs commands instead (sway's
// config, the wlroots compositors', GNOME's custom shortcuts added by hand): every key is taken at once,
// and the answer's advice tells the user how to bind it there to kestrel's bus action.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"
#include "platform/core/hotkey_table.h"

namespace kestrel {

class AdviceHotKeys final : public ImmediateHotKeys {
 public:
  // The advice for the keys taken, in the desktop's words.
  using Advise = std::function<std::string(const std::vector<HotKeyRequest>& keys)>;
  // Why the desktop's words cannot name a key; empty when they can.
  using Unnamed = std::function<std::string(const HotKeyRequest& key)>;

  AdviceHotKeys(Advise advise, Unnamed unnamed);

  bool Release(int id) override;

 private:
  HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys) override;

  Advise advise_;
  Unnamed unnamed_;
  HotKeyTable<> keys_;
};

}  // namespace kestrel

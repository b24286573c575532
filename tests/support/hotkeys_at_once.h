// Registering keys with a backend that answers at once (X key grabs, GNOME's custom shortcuts, sway,
// the advice), as the main window does through Begin.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel::test {

// The answer; throws when it did not come within Begin.
inline HotKeyRegistration RegisterAtOnce(GlobalHotKeys& keys, const std::vector<HotKeyRequest>& wanted) {
  std::optional<HotKeyRegistration> answer;
  keys.Begin(wanted, [&](const HotKeyRegistration& a) { answer = a; });
  if (!answer) throw std::logic_error("the registration was not answered at once");
  return *answer;
}

// Each key's answer in the order asked: taken or not.
inline std::vector<bool> TakenAtOnce(GlobalHotKeys& keys, const std::vector<HotKeyRequest>& wanted) {
  std::vector<bool> taken;
  for (const HotKeyAnswer& a : RegisterAtOnce(keys, wanted).keys) taken.push_back(a.taken);
  return taken;
}

// One key alone, under a name of its own.
inline bool TakeAtOnce(GlobalHotKeys& keys, int id, HotKey key) {
  return TakenAtOnce(keys, {{id, key, "key-" + std::to_string(id), "hot key " + std::to_string(id)}}).front();
}

}  // namespace kestrel::test

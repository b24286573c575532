/*
 * Answers lookups in a registration by key id, and numbers registrations for desktops that answer
 * at once.
 */
#include "platform/core/global_hotkeys.h"

#include <algorithm>

namespace kestrel {

bool HotKeyRegistration::Taken(int id) const {
  return std::any_of(keys.begin(), keys.end(), [id](const HotKeyAnswer& k) { return k.id == id && k.taken; });
}

std::string HotKeyRegistration::Refusal(int id) const {
  for (const HotKeyAnswer& k : keys)
    if (k.id == id && !k.taken) return k.refusal;
  return {};
}

GlobalHotKeys::Registration ImmediateHotKeys::Begin(const std::vector<HotKeyRequest>& keys, Done done) {
  const Registration registration = ++registrations_;
  // done runs before the caller has the returned number, so it cannot rely on it.
  done(Register(keys));
  return registration;
}

}  // namespace kestrel

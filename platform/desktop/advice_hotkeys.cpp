/*
 * Enters keys in a table instead of grabbing them, then asks for advice on just the keys taken.
 */
#include "platform/desktop/advice_hotkeys.h"

namespace kestrel {

AdviceHotKeys::AdviceHotKeys(Advise advise, Unnamed unnamed) : advise_(std::move(advise)), unnamed_(std::move(unnamed)) {}

HotKeyRegistration AdviceHotKeys::Register(const std::vector<HotKeyRequest>& keys) {
  HotKeyRegistration answer = keys_.Register(keys, [this](const HotKeyRequest& k, NothingHeld*) { return unnamed_(k); });
  std::vector<HotKeyRequest> taken;
  for (const HotKeyRequest& k : keys)
    if (answer.Taken(k.id)) taken.push_back(k);
  // When every key was refused, advise_ is not called, so it need not handle an empty list.
  if (!taken.empty()) answer.advice = advise_(taken);
  return answer;
}

bool AdviceHotKeys::Release(int id) { return keys_.Remove(id).has_value(); }

}  // namespace kestrel

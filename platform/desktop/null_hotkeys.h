// NullHotKeys: a desktop that offers kestrel no hot keys at all: every key is refused with the reason.
#pragma once

#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class NullHotKeys final : public ImmediateHotKeys {
 public:
  explicit NullHotKeys(std::string reason) : reason_(std::move(reason)) {}

  bool Release(int) override { return false; }

 private:
  HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys) override {
    HotKeyRegistration answer;
    for (const HotKeyRequest& k : keys) answer.keys.push_back({k.id, false, reason_});
    return answer;
  }

  std::string reason_;
};

}  // namespace kestrel

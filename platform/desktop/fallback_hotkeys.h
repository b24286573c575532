// FallbackHotKeys: several ways to a desktop's hot keys, asked in order at each registration until one
// that the desktop offers answers (the GlobalShortcuts portal, then GNOME's custom shortcuts or the
// advice). Where none is offered, the last one's answer stands.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class FallbackHotKeys final : public GlobalHotKeys {
 public:
  // Made at once, so each can set itself up as the program starts (GNOME's takes out a crashed
  // kestrel's shortcuts). At least one.
  explicit FallbackHotKeys(std::vector<std::unique_ptr<GlobalHotKeys>> ways);
  ~FallbackHotKeys() override;

  Registration Begin(const std::vector<HotKeyRequest>& keys, Done done) override;
  void Cancel(Registration registration) override;
  bool Release(int id) override;

 private:
  // The registration under way: the way that has it now, under its own handle.
  struct Pending {
    Registration registration;
    std::size_t way;
    Registration inner = 0;
  };
  void BeginWith(std::size_t way, Registration registration, const std::vector<HotKeyRequest>& keys, Done done);

  std::vector<std::unique_ptr<GlobalHotKeys>> ways_;
  std::optional<Pending> pending_;
  std::map<int, std::size_t> holders_;  // key id -> the way that holds it
  Registration registrations_ = 0;
};

}  // namespace kestrel

// GlobalHotKeys: what every desktop's system-wide hot keys offer the main window. A registration is begun
// with its keys and answered once, per key, through a completion; what happens to the keys after that
// (pressed, lost, bound to another combination) comes as events. Everything is called on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/hot_key.h"

namespace kestrel {

// One key of a registration.
struct HotKeyRequest {
  int id = 0;
  HotKey key;
  // For desktops that keep a program's keys by name and show them in their settings: a short stable
  // name ("shot", also the session bus action's name) and what the key does, in words.
  std::string name;
  std::string description;
};

// The desktop's answer for one key.
struct HotKeyAnswer {
  int id = 0;
  bool taken = false;
  std::string refusal;  // not taken: why, in words for the user ("another program holds it"); may be empty
};

// The desktop's answer to a registration.
struct HotKeyRegistration {
  std::vector<HotKeyAnswer> keys;  // one for each key asked for, in that order
  // What the user has to do before the keys work, in words for the user (a desktop that keeps keys to
  // itself and runs commands instead); empty when the keys work as they are.
  std::string advice;
  // False when this desktop offers no keys this way at all (no GlobalShortcuts behind the portal): every
  // key is refused, and another way may serve.
  bool offered = true;

  bool Taken(int id) const;
  std::string Refusal(int id) const;
};

// A key that stopped working while registered: the desktop no longer holds it for kestrel, and the backend
// has let it go (releasing it does nothing).
struct HotKeyLoss {
  int id = 0;
  std::string reason;  // in words for the user
};

// The desktop bound a key to another combination than the one asked for (at registration, or later in
// its own settings). key.virtualKey is 0 when the desktop's words name no key a hot-key field can hold.
struct HotKeyRebinding {
  int id = 0;
  HotKey key;
  std::string text;  // the desktop's own words for the combination
};

// What the desktop tells the main window, on the GUI thread. Any of them may be empty.
struct HotKeyEvents {
  HotKeyEvents(std::function<void(int id)> onPressed = nullptr) : pressed(std::move(onPressed)) {}
  std::function<void(int id)> pressed;
  // True once a registration begun has waited a moment on the desktop (it is asking the user), false
  // when that wait has ended.
  std::function<void(bool waiting)> waiting;
  std::function<void(const HotKeyLoss&)> lost;
  std::function<void(const HotKeyRebinding&)> rebound;
};

class GlobalHotKeys {
 public:
  // Names one registration begun; never 0.
  using Registration = std::uint64_t;
  using Done = std::function<void(const HotKeyRegistration&)>;
  virtual ~GlobalHotKeys() = default;  // releases every key and gives up a registration under way

  // Asks for keys besides those held; done gets the answer once, within this call where the desktop
  // answers at once, later where it may ask the user first. Until then the keys count as not held. A key
  // whose id or combination kestrel holds already is refused.
  virtual Registration Begin(const std::vector<HotKeyRequest>& keys, Done done) = 0;
  // Gives up the registration while it waits for the desktop: done is not called and none of its keys
  // stays held. Nothing happens once it was answered.
  virtual void Cancel(Registration registration) = 0;
  // Releases key id; false when it is not held.
  virtual bool Release(int id) = 0;
};

// A desktop that answers every registration at once.
class ImmediateHotKeys : public GlobalHotKeys {
 public:
  Registration Begin(const std::vector<HotKeyRequest>& keys, Done done) final;
  void Cancel(Registration) final {}

 protected:
  virtual HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys) = 0;

 private:
  Registration registrations_ = 0;
};

}  // namespace kestrel

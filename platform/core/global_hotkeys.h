// GlobalHotKeys: what every desktop's system-wide hot keys offer the main window. A press of a registered
// combination calls the handler with its id on the GUI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kestrel {

// Registration modifiers.
constexpr unsigned MOD_ALT = 1;
constexpr unsigned MOD_CONTROL = 2;
constexpr unsigned MOD_SHIFT = 4;

// One key of a registration made in one go.
struct HotKeyRequest {
  int id = 0;
  unsigned modifiers = 0;   // MOD_* bits
  unsigned virtualKey = 0;  // a Windows virtual-key code (0-255)
  // For desktops that keep a program's keys by name and show them in their settings: a short stable
  // name ("shot", also the session bus action's name) and what the key does, in words.
  std::string name;
  std::string description;
};

// The desktop bound a key to another combination than the one asked for (at registration, or later in
// its own settings). virtualKey is 0 when the desktop's words name no key a hot-key field can hold.
struct HotKeyRebinding {
  int id = 0;
  unsigned modifiers = 0;
  unsigned virtualKey = 0;
  std::string text;  // the desktop's own words for the combination
};

class GlobalHotKeys {
 public:
  using Handler = std::function<void(int id)>;
  using RebindHandler = std::function<void(const HotKeyRebinding&)>;
  using Registered = std::function<void(const std::vector<bool>& taken)>;
  using WaitingHandler = std::function<void(bool waiting)>;
  virtual ~GlobalHotKeys() = default;  // releases every registration

  // Registers the combination of a Windows virtual-key code (0-255) and MOD_* bits under id. False when
  // the desktop refuses it, when this program has the combination registered already, or when id is in
  // use; nothing stays registered then.
  virtual bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) = 0;
  // Releases id; false when id was not registered.
  virtual bool UnregisterHotKey(int id) = 0;

  // Registers several keys; entry i of the answer says whether request i took. Desktops that bind a
  // program's keys in one go answer all true or all false. By default each key on its own, in order,
  // the later ones also when an earlier one failed.
  virtual std::vector<bool> RegisterHotKeys(const std::vector<HotKeyRequest>& requests) {
    std::vector<bool> taken;
    for (const HotKeyRequest& r : requests) taken.push_back(RegisterHotKey(r.id, r.modifiers, r.virtualKey));
    return taken;
  }

  // The same without waiting: done gets RegisterHotKeys' answer on the GUI thread, within this call where
  // the desktop answers at once, later where it may ask the user first. Until then the keys count as
  // not registered; CancelRegistration withdraws the request and done is not called.
  virtual void BeginRegisterHotKeys(const std::vector<HotKeyRequest>& requests, Registered done) {
    done(RegisterHotKeys(requests));
  }
  virtual void CancelRegistration() {}
  // Called on the GUI thread with true once a registration begun has waited a moment on the desktop (it
  // is asking the user), with false when that wait has ended.
  virtual void SetWaitingHandler(WaitingHandler waiting) { (void)waiting; }

  // Why the last registration of id failed, in words for the user ("another program holds it"); empty
  // when it did not fail or the desktop gave no reason.
  virtual std::string RefusalReason(int id) const {
    (void)id;
    return {};
  }

  // What the user has to do before the registered keys work, in words for the user (a desktop that
  // keeps keys to itself and runs commands instead); empty when the keys work as they are.
  virtual std::string Advice() const { return {}; }

  // Called on the GUI thread when the desktop binds a key differently from what was asked.
  virtual void SetRebindHandler(RebindHandler onRebind) { (void)onRebind; }
};

}  // namespace kestrel

// GlobalHotKeys: what every desktop's system-wide hot keys offer the main window. A press of a registered
// combination calls the handler with its id on the GUI thread.
#pragma once

#include <functional>

namespace kestrel {

// Registration modifiers.
constexpr unsigned MOD_ALT = 1;
constexpr unsigned MOD_CONTROL = 2;
constexpr unsigned MOD_SHIFT = 4;

class GlobalHotKeys {
 public:
  using Handler = std::function<void(int id)>;
  virtual ~GlobalHotKeys() = default;  // releases every registration

  // Registers the combination of a Windows virtual-key code (0-255) and MOD_* bits under id. False when
  // the desktop refuses it, when this program has the combination registered already, or when id is in
  // use; nothing stays registered then.
  virtual bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) = 0;
  // Releases id; false when id was not registered.
  virtual bool UnregisterHotKey(int id) = 0;
};

}  // namespace kestrel

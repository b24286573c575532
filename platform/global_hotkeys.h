// GlobalHotKeys: system-wide hot keys as passive key grabs on the root window, over Qt's own xcb
// connection. A press of a registered combination calls the handler with its id on the GUI thread;
// auto-repeat calls it again. Every lock-key state (CapsLock, NumLock, ScrollLock) is grabbed too, so
// the keys work whatever the lock lights show. On a platform other than xcb every registration fails.
#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>
#include <memory>

namespace kestrel {

// Registration modifiers.
constexpr unsigned MOD_ALT = 1;
constexpr unsigned MOD_CONTROL = 2;
constexpr unsigned MOD_SHIFT = 4;

class GlobalHotKeys : public QAbstractNativeEventFilter {
 public:
  using Handler = std::function<void(int id)>;
  explicit GlobalHotKeys(Handler onHotKey);
  ~GlobalHotKeys() override;  // releases every grab
  GlobalHotKeys(const GlobalHotKeys&) = delete;
  GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

  // Grabs the combination of a Windows virtual-key code (0-255) and MOD_* bits under id. False when the
  // key has no keycode on this keyboard, when another client holds the grab, when this program has the
  // combination registered already, or when id is in use; nothing stays grabbed then.
  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey);
  // Releases the grabs of id; false when id was not registered.
  bool UnregisterHotKey(int id);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

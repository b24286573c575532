// X11GlobalHotKeys: system-wide hot keys as passive key grabs on the root window, over Qt's own xcb
// connection. Auto-repeat calls the handler again. Every lock-key state (CapsLock, NumLock, ScrollLock)
// is grabbed too, so the keys work whatever the lock lights show. On a platform other than xcb every
// registration fails.
#pragma once

#include <QAbstractNativeEventFilter>

#include <map>
#include <memory>
#include <string>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class X11GlobalHotKeys final : public GlobalHotKeys, public QAbstractNativeEventFilter {
 public:
  explicit X11GlobalHotKeys(Handler onHotKey);
  ~X11GlobalHotKeys() override;
  X11GlobalHotKeys(const X11GlobalHotKeys&) = delete;
  X11GlobalHotKeys& operator=(const X11GlobalHotKeys&) = delete;

  // Also false when the key has no keycode on this keyboard or another client holds the grab.
  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) override;
  bool UnregisterHotKey(int id) override;
  std::string RefusalReason(int id) const override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

// X11GlobalHotKeys: system-wide hot keys as passive key grabs on the root window, over an xcb
// connection of their own read on the GUI thread (Qt's, through its event filter, where no second
// connection reaches the same server). Auto-repeat calls the handler again. Every lock-key state
// (CapsLock, NumLock, ScrollLock) is grabbed too, so the keys work whatever the lock lights show. A new
// keyboard mapping (setxkbmap, a keyboard plugged in) moves the grabs to the keys that now give the keys'
// symbols; a key that cannot follow (gone from the mapping, its new place held by another program) is
// lost. Needs Qt's xcb platform.
#pragma once

#include <QAbstractNativeEventFilter>

#include <memory>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class X11GlobalHotKeys final : public ImmediateHotKeys, public QAbstractNativeEventFilter {
 public:
  // Raises a kestrel::Exception where Qt has no X connection.
  explicit X11GlobalHotKeys(HotKeyEvents events);
  ~X11GlobalHotKeys() override;
  X11GlobalHotKeys(const X11GlobalHotKeys&) = delete;
  X11GlobalHotKeys& operator=(const X11GlobalHotKeys&) = delete;

  bool Release(int id) override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  // Also refused: a key without a keycode on this keyboard, or one another client holds the grab of.
  HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys) override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

// PortalGlobalHotKeys: global hot keys on Wayland desktops, through the org.freedesktop.portal.GlobalShortcuts
// portal on the session bus (KDE Plasma 5.27+, GNOME 48+, Hyprland).
//
// The portal binds a program's keys in one go: Begin opens a session (token "kestrel", so
// the desktop's settings list kestrel's keys under one stable name), asks which keys the desktop has for
// kestrel already and binds the others in it, each step on the event loop's time. CreateSession and
// ListShortcuts get a few seconds each (no answer is a refusal); BindShortcuts as long as the desktop's
// dialog stays (GNOME asks the user), until the answer or the portal leaving the bus. Releasing the last
// key closes the session without waiting; the next registration's session, of the same name, opens once
// the portal has closed this one.
//
// While ON, the session's Closed, or the frontend or the desktop's backend leaving the bus, ends the session
// under the keys: a new session, on a fresh connection, binds them again at once (the desktop asks the
// user only where it does not keep them); a key it does not bind is lost with why.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class PortalGlobalHotKeys final : public GlobalHotKeys {
 public:
  explicit PortalGlobalHotKeys(HotKeyEvents events);
  ~PortalGlobalHotKeys() override;
  PortalGlobalHotKeys(const PortalGlobalHotKeys&) = delete;
  PortalGlobalHotKeys& operator=(const PortalGlobalHotKeys&) = delete;

  // Only as the first registration of a session (the portal binds a session's keys once). Where the
  // portal offers no GlobalShortcuts, the answer says it is not offered.
  Registration Begin(const std::vector<HotKeyRequest>& keys, Done done) override;
  void Cancel(Registration registration) override;
  bool Release(int id) override;

  // The session's object path while keys are bound through the portal; empty otherwise.
  std::string SessionHandle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

// PortalGlobalHotKeys: global hot keys on Wayland desktops, through the org.freedesktop.portal.GlobalShortcuts
// portal on the session bus (KDE Plasma 5.27+, GNOME 48+, Hyprland), and the advice for desktops that keep
// keys to themselves (sway and the other wlroots compositors), whose users bind keys to kestrel's bus
// actions instead.
//
// The portal binds a program's keys in one go: BeginRegisterHotKeys opens a session (token "kestrel", so
// the desktop's settings list kestrel's keys under one stable name), asks which keys the desktop has for
// kestrel already and binds the others in it, each step on the event loop's time. CreateSession and
// ListShortcuts get a few seconds each (no answer is a refusal); BindShortcuts as long as the desktop's
// dialog stays (GNOME asks the user), until the answer or the portal leaving the bus. Releasing the last
// key closes the session without waiting; the next registration's session, of the same name, opens once
// the portal has closed this one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

class PortalGlobalHotKeys final : public GlobalHotKeys {
 public:
  enum class Mode {
    // The portal or nothing: registrations fail where it does not offer GlobalShortcuts.
    kPortal,
    // The portal where it offers GlobalShortcuts; elsewhere the desktop's own way given at construction
    // (GNOME's custom shortcuts), or registrations succeed without keys and Advice() tells the user how
    // to bind keys in the compositor to kestrel's bus actions.
    kPortalOrAdvice,
    // Never asks the portal: registrations succeed with Advice() alone.
    kAdvice,
  };

  // otherwise: the keys where the portal offers no GlobalShortcuts (kPortalOrAdvice only); none: the advice.
  PortalGlobalHotKeys(Handler onHotKey, Mode mode, std::unique_ptr<GlobalHotKeys> otherwise = nullptr);
  ~PortalGlobalHotKeys() override;
  PortalGlobalHotKeys(const PortalGlobalHotKeys&) = delete;
  PortalGlobalHotKeys& operator=(const PortalGlobalHotKeys&) = delete;

  // The portal answers on the event loop's time: these two refuse every key, saying so, and
  // BeginRegisterHotKeys asks.
  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) override;
  std::vector<bool> RegisterHotKeys(const std::vector<HotKeyRequest>& requests) override;
  bool UnregisterHotKey(int id) override;
  void BeginRegisterHotKeys(const std::vector<HotKeyRequest>& requests, Registered done) override;
  void CancelRegistration() override;
  void SetWaitingHandler(WaitingHandler onWaiting) override;
  std::string RefusalReason(int id) const override;
  std::string Advice() const override;
  void SetRebindHandler(RebindHandler onRebind) override;

  // The session's object path while keys are bound through the portal; empty otherwise.
  std::string SessionHandle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel

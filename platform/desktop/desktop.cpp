#include "platform/desktop/desktop.h"

#include <cstdlib>
#include <iostream>

#include "platform/core/current_desktop.h"
#include "platform/core/errors.h"
#include "platform/desktop/advice_hotkeys.h"
#include "platform/desktop/fallback_hotkeys.h"
#include "platform/desktop/hotkeys_choice.h"
#include "platform/desktop/null_hotkeys.h"
#include "platform/gnome/gnome_binding_advice.h"
#include "platform/gnome/gnome_global_hotkeys.h"
#include "platform/gnome/gnome_keys.h"
#include "platform/gnome/mutter_primary_monitor.h"
#include "platform/kde/kde_primary_monitor.h"
#include "platform/portal/portal_global_hotkeys.h"
#include "platform/portal/app_registration.h"
#include "platform/portal/binding_advice.h"
#include "platform/keysyms/key_triggers.h"
#include "platform/portal/portal_screen_capture.h"
#include "platform/sway/sway_global_hotkeys.h"
#include "platform/sway/sway_windows.h"
#include "platform/portal/screenshot_words.h"
#include "platform/wayland/wlr_screencopy_capture.h"
#include "platform/x11/qt_x11.h"
#include "platform/x11/x11_global_hotkeys.h"
#include "platform/x11/x11_screen_capture.h"

namespace kestrel {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool WaylandSession() { return !Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland"; }

const std::string kNoCapture = "This desktop offers kestrel no way to capture the screen: ";

[[noreturn]] void NoCapture(const std::string& why) { throw Exception(kNoCapture + why); }

std::unique_ptr<ScreenCapture> OpenWlrScreencopy() {
  if (Env("WAYLAND_DISPLAY").empty()) NoCapture("no Wayland display (WAYLAND_DISPLAY is not set).");
  if (auto capture = WlrScreencopyCapture::Open()) return capture;
  NoCapture("the Wayland compositor does not offer screen copies (wlr-screencopy), as sway, Hyprland, river, "
            "labwc and Wayfire do.");
}

// Which output the desktop itself calls primary, where it names one (wlroots compositors name none).
std::shared_ptr<PrimaryMonitor> DesktopPrimaryMonitor() {
  if (CurrentDesktopIs("GNOME")) return std::make_shared<MutterPrimaryMonitor>();
  if (CurrentDesktopIs("KDE")) return KdePrimaryMonitor::Open();
  return nullptr;
}

// The portal's answer, with why not in the words of the choice that led to it.
std::unique_ptr<CaptureOpening> BeginOpenPortal(CaptureOpened opened, const std::string& before) {
  PortalCaptureOptions options;
  options.primary = DesktopPrimaryMonitor();
  return PortalScreenCapture::BeginOpen(
      options, [opened = std::move(opened), before](std::unique_ptr<PortalScreenCapture> capture, std::string why) {
        if (!capture) return opened(nullptr, kNoCapture + before + why + ".");
        opened(std::move(capture), {});
      });
}

std::unique_ptr<ScreenCapture> OpenX11() {
  const QtX11Display x11 = QtX11();
  if (!x11.connection) NoCapture("kestrel's window is not on an X server.");
  // XWayland's root window reads back black: a file of it would look like a shot and hold nothing.
  if (IsXWayland(x11.connection, x11.screenNumber))
    NoCapture("the X server is XWayland, whose screen reads back black, and the Wayland compositor "
              "offers kestrel no screen copies.");
  return std::make_unique<X11ScreenCapture>(x11.connection, x11.screenNumber);
}

std::unique_ptr<GlobalHotKeys> GnomeAdvice(const std::string& why) {
  return std::make_unique<AdviceHotKeys>(
      [why](const std::vector<HotKeyRequest>& keys) { return GnomeBindingAdvice(keys, why); },
      [](const HotKeyRequest& k) {
        return GnomeAccelerator(k.key).empty() ? "GNOME has no name for this key" : "";
      });
}

std::unique_ptr<GlobalHotKeys> OpenHotKeys(HotKeysWay way, const HotKeyEvents& events) {
  switch (way) {
    case HotKeysWay::kX11:
      if (!QtX11().connection) return std::make_unique<NullHotKeys>("there is no X server to grab keys on");
      return std::make_unique<X11GlobalHotKeys>(events);
    case HotKeysWay::kSway:
      return std::make_unique<SwayGlobalHotKeys>(events);
    case HotKeysWay::kPortal:
      return std::make_unique<PortalGlobalHotKeys>(events);
    case HotKeysWay::kGnome: {
      // GNOME's settings can be written or not for the whole run: where not, how to add the shortcuts.
      auto gnome = std::make_unique<GnomeGlobalHotKeys>(events);
      if (const std::string why = gnome->Problem(); !why.empty()) return GnomeAdvice(why);
      return gnome;
    }
    case HotKeysWay::kGnomeAdvice:
      return GnomeAdvice({});
    case HotKeysWay::kCompositorAdvice:
      return std::make_unique<AdviceHotKeys>(
          [](const std::vector<HotKeyRequest>& keys) { return CompositorBindingAdvice(keys, CurrentDesktop()); },
          [](const HotKeyRequest& k) {
            return XdgTrigger(k.key).empty() ? "the desktop has no name for this key" : "";
          });
  }
  return std::make_unique<NullHotKeys>("kestrel knows no such kind of hot keys");
}

}  // namespace

std::unique_ptr<CaptureOpening> BeginOpenScreenCapture(CaptureOpened opened) {
  // The captures that need no waiting answer at once, a refusal in the words of its exception; the
  // screen copies, where the compositor has none, leave the choice to the portal (the one that waits).
  std::unique_ptr<ScreenCapture> capture;
  bool portal = false;
  std::string before;
  const std::string why = FailureOf([&] {
    const std::string forced = Env("KESTREL_CAPTURE");
    if (forced == "x11") {
      capture = OpenX11();
    } else if (forced == "wlr-screencopy") {
      capture = OpenWlrScreencopy();
    } else if (forced == "portal") {
      portal = true;
    } else if (!forced.empty()) {
      throw Exception("KESTREL_CAPTURE=" + forced + " is not a capture kestrel knows (x11, wlr-screencopy, portal)");
    } else if (WaylandSession()) {
      if (!Env("WAYLAND_DISPLAY").empty()) capture = WlrScreencopyCapture::Open();
      // GNOME and KDE keep screen copies to themselves and take screenshots for others through the portal.
      portal = !capture;
      before = "this Wayland session's compositor offers no screen copies (wlr-screencopy), and ";
    } else {
      capture = OpenX11();
    }
  });
  if (why.empty() && portal) return BeginOpenPortal(std::move(opened), before);
  opened(std::move(capture), why);
  return nullptr;
}

std::unique_ptr<GlobalHotKeys> OpenGlobalHotKeys(const HotKeyEvents& events) {
  const HotKeysChoice choice = ChooseHotKeys(
      {Env("KESTREL_HOTKEYS"), WaylandSession(), WaylandSession() && SwayGlobalHotKeys::Available(), CurrentDesktopIs("GNOME")});
  if (!choice.warning.empty()) std::cerr << "kestrel: " << choice.warning << std::endl;
  std::vector<std::unique_ptr<GlobalHotKeys>> ways;
  for (HotKeysWay way : choice.ways) ways.push_back(OpenHotKeys(way, events));
  if (ways.size() == 1) return std::move(ways.front());
  return std::make_unique<FallbackHotKeys>(std::move(ways));
}

bool PlaceShownWindow(const std::string& title, int x, int y) {
  // Asked once: the session's compositor does not change while kestrel runs, and asking costs a round
  // trip on sway's socket at every show.
  static const bool onSway = WaylandSession() && SwayGlobalHotKeys::Available();
  if (!onSway) return true;
  return sway::MoveOwnWindow(title, x, y);
}

std::string ScreenshotQuestionNotice() {
  return kestrel::ScreenshotQuestionNotice(CurrentDesktop(), {portal::KnownByAppId()});
}

std::string HotKeyQuestionNotice() { return BindingQuestionNotice(CurrentDesktop()); }

}  // namespace kestrel

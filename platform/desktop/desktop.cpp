#include "platform/desktop/desktop.h"

#include <cstdlib>
#include <iostream>

#include "platform/core/current_desktop.h"
#include "platform/core/errors.h"
#include "platform/gnome/gnome_global_hotkeys.h"
#include "platform/gnome/mutter_primary_monitor.h"
#include "platform/kde/kde_primary_monitor.h"
#include "platform/portal/portal_global_hotkeys.h"
#include "platform/portal/app_registration.h"
#include "platform/portal/binding_advice.h"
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

[[noreturn]] void NoCapture(const std::string& why) {
  throw Exception("This desktop offers kestrel no way to capture the screen: " + why);
}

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

std::unique_ptr<PortalScreenCapture> OpenPortalCapture(std::string* why) {
  PortalCaptureOptions options;
  options.primary = DesktopPrimaryMonitor();
  return PortalScreenCapture::Open(options, why);
}

std::unique_ptr<ScreenCapture> OpenPortal() {
  std::string why;
  if (auto capture = OpenPortalCapture(&why)) return capture;
  NoCapture(why + ".");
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

}  // namespace

std::unique_ptr<ScreenCapture> OpenScreenCapture() {
  const std::string forced = Env("KESTREL_CAPTURE");
  if (forced == "x11") return OpenX11();
  if (forced == "wlr-screencopy") return OpenWlrScreencopy();
  if (forced == "portal") return OpenPortal();
  if (!forced.empty())
    throw Exception("KESTREL_CAPTURE=" + forced + " is not a capture kestrel knows (x11, wlr-screencopy, portal)");
  if (WaylandSession()) {
    if (!Env("WAYLAND_DISPLAY").empty()) {
      if (auto capture = WlrScreencopyCapture::Open()) return capture;
    }
    // GNOME and KDE keep screen copies to themselves and take screenshots for others through the portal.
    std::string why;
    if (auto capture = OpenPortalCapture(&why)) return capture;
    NoCapture("this Wayland session's compositor offers no screen copies (wlr-screencopy), and " + why + ".");
  }
  return OpenX11();
}

std::unique_ptr<GlobalHotKeys> OpenGlobalHotKeys(GlobalHotKeys::Handler onHotKey) {
  using Mode = PortalGlobalHotKeys::Mode;
  const std::string forced = Env("KESTREL_HOTKEYS");
  if (forced == "x11") return std::make_unique<X11GlobalHotKeys>(std::move(onHotKey));
  if (forced == "portal") return std::make_unique<PortalGlobalHotKeys>(std::move(onHotKey), Mode::kPortal);
  if (forced == "gnome") return std::make_unique<GnomeGlobalHotKeys>();
  if (forced == "sway") return std::make_unique<SwayGlobalHotKeys>(std::move(onHotKey));
  if (forced == "bindings") {
    if (CurrentDesktopIs("GNOME")) return std::make_unique<GnomeGlobalHotKeys>(GnomeGlobalHotKeys::Mode::kAdvice);
    return std::make_unique<PortalGlobalHotKeys>(std::move(onHotKey), Mode::kAdvice);
  }
  if (!forced.empty())
    std::cerr << "kestrel: KESTREL_HOTKEYS=" << forced
              << " is not a kind of hot keys kestrel knows (x11, portal, gnome, sway, bindings); choosing by the session"
              << std::endl;
  // X key grabs on XWayland fire only while an X window has the focus: a Wayland session's keys come from
  // sway's own bindings made through its socket, from the portal, or where it has none from GNOME's custom
  // shortcuts or the compositor's own bindings.
  if (WaylandSession()) {
    // sway binds keys at run time through its socket; it has no GlobalShortcuts portal to ask first.
    if (SwayGlobalHotKeys::Available()) return std::make_unique<SwayGlobalHotKeys>(std::move(onHotKey));
    return std::make_unique<PortalGlobalHotKeys>(std::move(onHotKey), Mode::kPortalOrAdvice,
                                                 CurrentDesktopIs("GNOME") ? std::make_unique<GnomeGlobalHotKeys>() : nullptr);
  }
  return std::make_unique<X11GlobalHotKeys>(std::move(onHotKey));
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

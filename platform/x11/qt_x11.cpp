#include "platform/x11/qt_x11.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace kestrel {

QtX11Display QtX11() {
  QtX11Display display;
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return display;
  display.connection = x11->connection();
  char* host = nullptr;
  int displayNumber = 0;
  if (!xcb_parse_display(nullptr, &host, &displayNumber, &display.screenNumber)) display.screenNumber = 0;
  std::free(host);
  return display;
}

std::string DisplayProblem() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0) return {};
  // On a Wayland desktop the X display is XWayland's. Natively on Wayland the hot keys could not register
  // and the hot-key fields could not read a key, so the window would never switch ON: say what is missing.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string needXWayland = wayland && *wayland
                                       ? ": kestrel's window and hot keys need this Wayland session's XWayland; "
                                         "enable XWayland in the compositor"
                                       : "";
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no X display (DISPLAY is not set)" + needXWayland;
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return std::string("cannot open the X display ") + display + needXWayland;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  const int depth = it.rem ? it.data->root_depth : 0;
  xcb_disconnect(connection);
  // Qt's text fields crash on colormapped (8-bit and less) screens as soon as they get the focus.
  if (depth > 0 && depth <= 8) return std::to_string(depth) + "-bit displays are not supported";
  return {};
}

bool XTrayThere() {
  const QtX11Display display = QtX11();
  if (!display.connection) return false;
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(display.screenNumber);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      display.connection, xcb_intern_atom(display.connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;  // never made: no tray ever ran on this display
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      display.connection, xcb_get_selection_owner(display.connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

}  // namespace kestrel

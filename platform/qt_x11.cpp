/*
 * Looks up Qt's X11 connection and its screen number, leaving the connection null without an X11
 * application.
 */
#include "platform/qt_x11.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kestrel {

QtX11Display QtX11() {
  QtX11Display display;
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return display;
  display.connection = x11->connection();
  char* host = nullptr;
  int displayNumber = 0;
  // Null means DISPLAY is read; a failed parse returns 0 and falls back to screen 0.
  if (!xcb_parse_display(nullptr, &host, &displayNumber, &display.screenNumber)) display.screenNumber = 0;
  std::free(host);
  return display;
}

}  // namespace kestrel

#include "platform/desktop/desktop.h"

#include "platform/core/errors.h"
#include "platform/x11/qt_x11.h"
#include "platform/x11/x11_global_hotkeys.h"
#include "platform/x11/x11_screen_capture.h"

namespace kestrel {

std::unique_ptr<ScreenCapture> OpenScreenCapture() {
  const QtX11Display x11 = QtX11();
  if (!x11.connection) throw Exception("no X display to capture");
  return std::make_unique<X11ScreenCapture>(x11.connection, x11.screenNumber);
}

std::unique_ptr<GlobalHotKeys> OpenGlobalHotKeys(GlobalHotKeys::Handler onHotKey) {
  return std::make_unique<X11GlobalHotKeys>(std::move(onHotKey));
}

}  // namespace kestrel

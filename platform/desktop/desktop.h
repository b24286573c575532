// The desktop kestrel runs on, and the capture and global hot keys that serve it. The one place that
// knows every backend; the main window asks here and sees only the interfaces.
#pragma once

#include <memory>

#include "platform/core/global_hotkeys.h"
#include "platform/core/screen_capture.h"

namespace kestrel {

// The capture for this desktop. Raises a kestrel::Exception saying why when the desktop offers none.
std::unique_ptr<ScreenCapture> OpenScreenCapture();
// The global hot keys for this desktop; their registrations fail where it offers none.
std::unique_ptr<GlobalHotKeys> OpenGlobalHotKeys(GlobalHotKeys::Handler onHotKey);

}  // namespace kestrel

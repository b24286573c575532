// The desktop kestrel runs on, and the capture and global hot keys that serve it. The one place that
// knows every backend; the main window asks here and sees only the interfaces.
#pragma once

#include <memory>
#include <string>

#include "platform/core/global_hotkeys.h"
#include "platform/core/screen_capture.h"

namespace kestrel {

// Begins opening the capture for this desktop: on a Wayland session the compositor's screen copies
// (wlroots), else the desktop's screenshot portal when the session bus offers one; on an X server that is
// not XWayland the X server's screen. KESTREL_CAPTURE=x11, =wlr-screencopy or =portal picks one outright.
// opened hears the capture, or nullptr and, in words for the user, why the desktop offers none: within
// this call where nothing needs waiting for, else from this thread's event loop once the portal answered
// (the returned opening gives it up when destroyed; nullptr once opened was called).
std::unique_ptr<CaptureOpening> BeginOpenScreenCapture(CaptureOpened opened);
// The global hot keys for this desktop, as ChooseHotKeys (hotkeys_choice.h) says; its events reach the
// main window whichever way serves. Where none can serve (key grabs without an X server), every key is
// refused with the reason.
std::unique_ptr<GlobalHotKeys> OpenGlobalHotKeys(const HotKeyEvents& events);
// What to tell the user while a capture waits on the desktop's question whether kestrel may take
// screenshots, in that desktop's words.
std::string ScreenshotQuestionNotice();
// The same while the desktop asks the user whether to bind kestrel's hot keys.
std::string HotKeyQuestionNotice();

// Puts this program's shown top-level window titled title back at x,y (its top-left, as Qt places it)
// where the window manager places every newly shown window itself and ignores the window's own moves
// (sway). True when done, or when Qt's own move does it; false while the window is not mapped yet.
bool PlaceShownWindow(const std::string& title, int x, int y);

}  // namespace kestrel

// Bounded waits on a Wayland connection of kestrel's own, shared by everything in this folder that talks
// to the compositor: a compositor that hangs or dies gives a kestrel::Exception, never a hung shot.
#pragma once

#include <functional>
#include <string>

#include "platform/core/errors.h"

struct wl_display;

namespace kestrel::wl {

// How long the compositor may take to answer one request. A frame normally comes within one refresh; this
// only stops a hung compositor from hanging the shot.
constexpr int kAnswerSeconds = 5;

// Connects to the display named (a socket name or an absolute path), or to $WAYLAND_DISPLAY when display
// is null; null when there is no such display, or no Wayland session to ask (libwayland would otherwise
// try "wayland-0").
wl_display* ConnectDisplay(const char* display);
// "Screen capture: what".
Exception Failure(const std::string& what);
// Raises the reason the connection broke (a protocol error names its interface).
[[noreturn]] void ConnectionLost(wl_display* display);
// Reads and dispatches events until done() holds, waiting on the connection at most kAnswerSeconds.
void WaitFor(wl_display* display, const std::function<bool()>& done, const char* what);
// A bounded wl_display_roundtrip: every event the compositor sent before our request has been handled.
void Roundtrip(wl_display* display, const char* what);

}  // namespace kestrel::wl

// X11PrimaryMonitor: the X server's primary monitor as RandR tells it. RandR 1.5 lists monitors (what
// Qt's and GTK's screens are: a tiled or split screen, or monitors made with xrandr --setmonitor) and
// marks the primary one; older servers name a primary output. Where nothing is marked, the monitor at
// (0,0), else the first one.
#pragma once

#include <optional>

#include "platform/core/primary_monitor.h"

struct xcb_connection_t;
struct xcb_randr_get_monitors_reply_t;

namespace kestrel {

class X11PrimaryMonitor final : public PrimaryMonitor {
 public:
  // The connection is not owned and must outlive this.
  X11PrimaryMonitor(xcb_connection_t* connection, int screenNumber);

  // In root-window coordinates; nothing where the server has no RandR or lists no monitor.
  std::optional<Monitor> Primary() override;
  // Whether the server lists monitors (RandR 1.5), so that one GetMonitors reply tells the primary.
  bool ListsMonitors() const { return randrMinor_ >= 5; }

 private:
  std::optional<Monitor> FromMonitors();  // RandR 1.5
  std::optional<Monitor> FromOutputs();   // RandR 1.3 and 1.4

  xcb_connection_t* conn_;
  unsigned root_ = 0;
  int randrMinor_ = -1;  // the server's RandR 1.x; -1: none, or older than 1.3
};

// The primary monitor's rectangle in a GetMonitors reply, chosen as Primary chooses it; nothing for none.
std::optional<ScreenRect> PrimaryMonitorRect(const xcb_randr_get_monitors_reply_t& reply);

}  // namespace kestrel

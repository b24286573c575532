#include "platform/core/primary_monitor.h"

namespace kestrel {

std::optional<ScreenRect> MonitorAtOriginOrFirst(const std::vector<ScreenRect>& monitors) {
  for (const ScreenRect& r : monitors)
    if (r.x == 0 && r.y == 0) return r;
  if (monitors.empty()) return std::nullopt;
  return monitors.front();
}

}  // namespace kestrel

#include "platform/core/primary_monitor.h"

namespace kestrel {

std::optional<std::size_t> IndexAtOriginOrFirst(const std::vector<ScreenRect>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].x == 0 && monitors[i].y == 0) return i;
  // An empty list skips the loop, so it must leave before index 0 is returned.
  if (monitors.empty()) return std::nullopt;
  return 0;
}

std::optional<ScreenRect> MonitorAtOriginOrFirst(const std::vector<ScreenRect>& monitors) {
  const std::optional<std::size_t> i = IndexAtOriginOrFirst(monitors);
  if (!i) return std::nullopt;
  return monitors[*i];
}

}  // namespace kestrel

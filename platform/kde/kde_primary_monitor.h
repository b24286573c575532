// KdePrimaryMonitor: KDE Plasma's primary monitor, as KWin orders its outputs (kde_output_order_v1, the
// order System Settings' Display Configuration sets with "Primary" and kscreen-doctor with
// output.NAME.priority.N): the first is the primary. Asked on a Wayland connection of its own, so any
// thread may ask; KWin sends the order again whenever it changes.
//
// KWin's own protocol rather than KScreen's D-Bus service: KWin is always there on a Plasma Wayland
// session and tells the order itself, while KScreen's backend is a further service that must be running.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/primary_monitor.h"

namespace kestrel {
namespace kde {
struct OrderState;
}

class KdePrimaryMonitor final : public PrimaryMonitor {
 public:
  // Connects to the Wayland display (nullptr: $WAYLAND_DISPLAY). Nothing when there is none or the
  // compositor does not order its outputs (not KWin, or older than Plasma 5.27).
  static std::unique_ptr<KdePrimaryMonitor> Open(const char* display = nullptr);
  ~KdePrimaryMonitor() override;
  KdePrimaryMonitor(const KdePrimaryMonitor&) = delete;
  KdePrimaryMonitor& operator=(const KdePrimaryMonitor&) = delete;

  // The first output of KWin's order, by its name only (its place is the outputs' own); nothing when
  // KWin lists none or no longer answers.
  std::optional<Monitor> Primary() override;

 private:
  explicit KdePrimaryMonitor(std::unique_ptr<kde::OrderState> state);
  std::unique_ptr<kde::OrderState> impl_;
  std::mutex use_;
};

}  // namespace kestrel

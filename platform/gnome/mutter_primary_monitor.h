// MutterPrimaryMonitor: GNOME's primary monitor, as Mutter's display configuration says it
// (org.gnome.Mutter.DisplayConfig on the session bus: GetCurrentState's primary logical monitor, the one
// GNOME Settings' Displays page marks Primary and the top bar stands on). The answer is kept until Mutter
// announces a change (MonitorsChanged).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/primary_monitor.h"

namespace kestrel {
namespace gnome {
struct DisplayConfigState;
}

class MutterPrimaryMonitor final : public PrimaryMonitor {
 public:
  // On the session bus, or on the bus at busAddress when given. Needs a QCoreApplication; the changes are
  // heard on the event loop of the thread that makes it.
  explicit MutterPrimaryMonitor(const std::string& busAddress = {});
  ~MutterPrimaryMonitor() override;
  MutterPrimaryMonitor(const MutterPrimaryMonitor&) = delete;
  MutterPrimaryMonitor& operator=(const MutterPrimaryMonitor&) = delete;

  // The primary logical monitor: its first monitor's connector and the logical monitor's place (its size
  // in the layout's units). Nothing when Mutter does not answer within 2 s or marks none. Any thread: it
  // waits on the bus only after a change.
  std::optional<Monitor> Primary() override;

 private:
  std::unique_ptr<gnome::DisplayConfigState> impl_;
};

}  // namespace kestrel

/*
 * Turns clock readings into stamps, polling until one differs from the last returned.
 */
#include "shooting/shot_stamps.h"

#include <chrono>
#include <thread>

#include "shot/shot_path.h"

namespace kestrel {

ShotStamps::ShotStamps(Clock clock) : clock_(std::move(clock)) {}

std::string ShotStamps::Next() {
  std::string stamp = FormatStamp(clock_());
  // The clock handed in must move on, or this loop never ends.
  while (stamp == last_) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    stamp = FormatStamp(clock_());
  }
  last_ = stamp;
  return stamp;
}

}  // namespace kestrel

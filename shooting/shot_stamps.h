// ShotStamps: the time stamp of each shot, at its press, never the one before it: two presses in one
// millisecond get stamps a millisecond apart, so the second file never replaces the first. No Qt.
#pragma once

#include <functional>
#include <string>

#include "platform/core/local_time.h"

namespace kestrel {

class ShotStamps {
 public:
  using Clock = std::function<LocalTime()>;
  explicit ShotStamps(Clock clock = GetLocalTime);

  // The stamp of a shot pressed now ("20240305-140709042"); waits for the clock to move on when the last
  // stamp is still the clock's.
  std::string Next();

 private:
  Clock clock_;
  std::string last_;
};

}  // namespace kestrel

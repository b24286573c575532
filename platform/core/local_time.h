// The local date and time to the millisecond.
#pragma once

namespace kestrel {

struct LocalTime {
  int year = 0, month = 0, day = 0;             // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

LocalTime GetLocalTime();

}  // namespace kestrel

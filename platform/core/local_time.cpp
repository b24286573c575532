/*
 * Reads the clock once, so the milliseconds belong to the same instant as the calendar fields.
 */
#include "platform/core/local_time.h"

#include <time.h>

namespace kestrel {

LocalTime GetLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  // Rounds down: 999999999 ns gives 999, never 1000.
  t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return t;
}

}  // namespace kestrel

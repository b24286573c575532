/*
 * Turns a QTimer's timeouts into OnTimer calls; both setters filter out unchanged values and leave
 * starting and stopping to Restart.
 */
#include "platform/widgets/timer.h"

#include <algorithm>

namespace kestrel {

TTimer::TTimer(QObject* parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (OnTimer) OnTimer();
  });
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::SetInterval(int milliseconds) {
  milliseconds = std::max(milliseconds, 0);
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  Restart();
}

void TTimer::Restart() {
  timer_.stop();
  // Interval 0 must not reach QTimer, which would then fire on every pass of the event loop.
  if (enabled_ && interval_ > 0) timer_.start(interval_);
}

}  // namespace kestrel

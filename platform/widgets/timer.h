// TTimer: a repeating countdown that calls OnTimer at each expiry. It reacts only to changes: setting the
// interval it already has, or enabling it while it is enabled, leaves a running countdown alone; a new
// interval while enabled, or enabling it from off, starts a fresh countdown. An enabled timer with
// interval 0 stays enabled and never fires.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace kestrel {

class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(QObject* parent = nullptr);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Milliseconds; negative values count as 0.
  int Interval() const { return interval_; }
  void SetInterval(int milliseconds);
  // Milliseconds left of the running countdown; -1 when none runs.
  int RemainingTime() const { return timer_.remainingTime(); }

  std::function<void()> OnTimer;

 private:
  void Restart();

  QTimer timer_;
  bool enabled_ = false;
  int interval_ = 1000;
};

}  // namespace kestrel

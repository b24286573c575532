// The object that receives the portal's Response signals. It lives in a thread of its own, so a shot
// can block on the answer without running the caller's event loop (no hot key, timer or bus action is
// handled inside a shot).
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrel::portal {

class ResponseReceiver : public QObject {
  Q_OBJECT

 public:
  struct Answer {
    unsigned code = 0;
    QVariantMap results;
  };

  // From now on, only a Response on this request path counts.
  void Expect(const QString& path);
  // Waits for the expected request's answer; false when none came in time.
  bool Wait(std::chrono::milliseconds time, Answer* answer);

 public slots:
  void Response(uint code, const QVariantMap& results, const QDBusMessage& message);

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  QString expected_;
  bool done_ = false;
  Answer answer_;
};

}  // namespace kestrel::portal

// Receiver: the QObject through which the portal's signals, its replies and the timers around them reach
// plain C++ code. Its owner may end it from inside one of its own handlers: it then goes once that
// handler has returned, never under its own feet.
#pragma once

#include <QDBusMessage>
#include <QObject>

#include <functional>

namespace kestrel::portal {

class Receiver : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const QDBusMessage&)>;
  explicit Receiver(Handler onSignal = nullptr) : onSignal_(std::move(onSignal)) {}

  // Runs f as one of this receiver's handlers (a timer's, a reply's).
  template <typename F>
  void Run(F&& f) {
    ++running_;
    f();
    if (--running_ == 0 && ended_) deleteLater();
  }

  // Nothing reaches a receiver made with new any more; it is deleted now, or after the handler it is in.
  static void End(Receiver* receiver) {
    if (!receiver) return;
    receiver->onSignal_ = nullptr;
    for (QObject* child : receiver->children()) QObject::disconnect(child, nullptr, receiver, nullptr);
    if (receiver->running_ > 0)
      receiver->ended_ = true;
    else
      delete receiver;
  }

 public slots:
  void Signal(const QDBusMessage& message) {
    Run([&] {
      if (onSignal_) onSignal_(message);
    });
  }

 private:
  Handler onSignal_;
  int running_ = 0;
  bool ended_ = false;
};

}  // namespace kestrel::portal

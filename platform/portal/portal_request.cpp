#include "platform/portal/portal_request.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <atomic>

#include "platform/portal/receiver.h"

namespace kestrel::portal {
namespace {

const QString kNoReply = QStringLiteral("org.freedesktop.DBus.Error.NoReply");

// Unique in the process, across connections too: a request the portal still holds (one given up on)
// keeps its path.
std::atomic<unsigned> tokens{0};

QString RequestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPortalPath + QStringLiteral("/request/%1/%2").arg(sender, token);
}

}  // namespace

Request::Request(QDBusConnection bus, Call call, Finished finished)
    : bus_(std::move(bus)), finished_(std::move(finished)), answerWithinMs_(call.answerWithinMs) {
  const QString token = QStringLiteral("kestrel_%1").arg(++tokens);
  path_ = RequestPath(bus_, token);
  receiver_ = new Receiver([this](const QDBusMessage& m) { Responded(m); });
  timer_ = new QTimer(receiver_);
  timer_->setSingleShot(true);
  // Out of time: the portal may still hold the request, and is told we no longer wait.
  QObject::connect(timer_, &QTimer::timeout, receiver_, [this] {
    receiver_->Run([this] {
      Close();
      End({});
    });
  });
  auto* gone = new QDBusServiceWatcher(kPortalService, bus_, QDBusServiceWatcher::WatchForUnregistration, receiver_);
  QObject::connect(gone, &QDBusServiceWatcher::serviceUnregistered, receiver_, [this] {
    receiver_->Run([this] {
      Outcome left;
      left.kind = Outcome::Kind::kPortalLeft;
      End(left);
    });
  });

  if (!Subscribe(true)) {
    // Told from the event loop, as every outcome.
    const QDBusError error = bus_.lastError();
    QObject::disconnect(timer_, nullptr, receiver_, nullptr);
    QObject::connect(timer_, &QTimer::timeout, receiver_, [this, error] {
      receiver_->Run([this, error] {
        Outcome failed;
        failed.kind = Outcome::Kind::kNotOffered;
        failed.errorName = error.isValid() ? error.name() : QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
        failed.errorMessage = QStringLiteral("cannot follow the portal's answer: ") +
                              (error.isValid() ? error.message() : QStringLiteral("no connection to the bus"));
        End(failed);
      });
    });
    timer_->start(0);
    return;
  }
  call.options[QStringLiteral("handle_token")] = token;
  QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, call.interface, call.method);
  call.args << call.options;
  message.setArguments(call.args);
  auto* reply = new QDBusPendingCallWatcher(bus_.asyncCall(message, call.replyWithinMs), receiver_);
  QObject::connect(reply, &QDBusPendingCallWatcher::finished, receiver_, [this](QDBusPendingCallWatcher* w) {
    receiver_->Run([this, w] { Replied(w->reply()); });
  });
}

Request::~Request() {
  if (!ended_) Close();
  Subscribe(false);
  Receiver::End(receiver_);
}

bool Request::Subscribe(bool on) {
  // Any sender: naming the portal's well-known name would make Qt look its owner up, waiting on the bus.
  // The path holds our unique name and token.
  const QString signal = QStringLiteral("Response");
  return on ? bus_.connect(QString(), path_, kRequestInterface, signal, receiver_, SLOT(Signal(QDBusMessage)))
            : bus_.disconnect(QString(), path_, kRequestInterface, signal, receiver_, SLOT(Signal(QDBusMessage)));
}

void Request::Replied(const QDBusMessage& reply) {
  if (ended_) return;
  if (reply.type() != QDBusMessage::ReplyMessage) {
    // No request exists at the portal: nothing to close, and no answer will come.
    Outcome failed;
    failed.kind = reply.errorName() == kNoReply ? Outcome::Kind::kNoAnswer : Outcome::Kind::kNotOffered;
    failed.errorName = reply.errorName();
    failed.errorMessage = reply.errorMessage();
    return End(failed);
  }
  // Portals older than the handle tokens pick a path of their own.
  const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
  if (!handle.isEmpty() && handle != path_) {
    Subscribe(false);
    path_ = handle;
    Subscribe(true);
  }
  if (answerWithinMs_ != kUntilAnswered) timer_->start(answerWithinMs_);
}

void Request::Responded(const QDBusMessage& response) {
  const QVariantList args = response.arguments();
  if (response.path() != path_ || args.size() < 2) return;
  const unsigned code = args.at(0).toUInt();
  const QVariantMap results = qdbus_cast<QVariantMap>(args.at(1));
  if (ended_) {
    // A copy: late may destroy the request, and with it late_.
    if (LateAnswer late = late_) late(code, results);
    return;
  }
  Outcome answered;
  answered.kind = Outcome::Kind::kAnswered;
  answered.code = code;
  answered.results = results;
  End(answered);
}

void Request::Cancel() {
  if (ended_) return;
  Close();
  Outcome cancelled;
  cancelled.kind = Outcome::Kind::kCancelled;
  End(cancelled);
}

void Request::Close() {
  bus_.send(QDBusMessage::createMethodCall(kPortalService, path_, kRequestInterface, QStringLiteral("Close")));
}

void Request::End(Outcome outcome) {
  if (ended_) return;
  ended_ = true;
  timer_->stop();
  Finished finished = std::move(finished_);
  finished_ = nullptr;
  if (finished) finished(outcome);  // the last use of this: it may be gone now
}

}  // namespace kestrel::portal

// portal::Request: one call of a portal method that answers later, through an
// org.freedesktop.portal.Request object (Screenshot, CreateSession, BindShortcuts, ...), from the call to
// its outcome, on the event loop of the thread that made it.
//
// The request's path is known before the call (the connection's unique name without ':' and with '.' as
// '_', and a handle token of ours), so its Response is subscribed to before the call goes out: a quick
// portal answers before the call's own reply reaches us. The outcome comes once: the answer, no answer
// in the time given, a call the portal does not offer, our own giving up, or the portal leaving the bus.
// A request we give up, by time-out, Cancel or destruction, is closed at the portal.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QDBusMessage;
class QTimer;

namespace kestrel::portal {

class Receiver;

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// A request's time that only the answer or the portal's leaving ends (a desktop asking the user).
constexpr int kUntilAnswered = -1;

struct Call {
  QString interface;     // on the portal's object
  QString method;
  QVariantList args;     // the method's arguments before its options
  QVariantMap options;   // the request's handle_token is added
  // How long the call's own reply may take: the portal may be started by this very call (up to 1.5 s
  // measured). No reply in that time is no answer.
  int replyWithinMs = 5000;
  // How long the answer may take after the reply; kUntilAnswered: as long as the portal stays.
  int answerWithinMs = kUntilAnswered;
};

struct Outcome {
  enum class Kind {
    kAnswered,    // the portal's Response: its code and results
    kNoAnswer,    // none in the time given
    kNotOffered,  // the call failed: no portal, no such interface or method, or the portal refused it
    kCancelled,   // given up by us (Cancel)
    kPortalLeft,  // the portal left the bus before it answered
  };
  Kind kind = Kind::kNoAnswer;
  unsigned code = 2;    // kAnswered: 0 done, 1 cancelled by the user, 2 ended otherwise
  QVariantMap results;  // kAnswered
  // The call's own error: kNotOffered's, and kNoAnswer's when even the call's reply did not come.
  QString errorName, errorMessage;

  bool Granted() const { return kind == Kind::kAnswered && code == 0; }
  // Whether a portal took the call (it holds, or held, a request for it).
  bool Reached() const { return kind != Kind::kNotOffered && errorName.isEmpty(); }
};

class Request {
 public:
  using Finished = std::function<void(const Outcome&)>;
  using LateAnswer = std::function<void(unsigned code, const QVariantMap& results)>;

  // Sends the call on bus; finished hears the outcome once, from the event loop (a call that cannot even
  // be sent too), or from Cancel. finished may destroy the request.
  Request(QDBusConnection bus, Call call, Finished finished);
  // An unfinished request is closed at the portal, and finished is not called.
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Gives the request up: it is closed at the portal and finished hears kCancelled before this returns.
  void Cancel();
  // Who hears an answer that comes after the request ended without one (it timed out or was cancelled),
  // for what it leaves behind (a file); only while the request lives. late may destroy the request.
  void OnLateAnswer(LateAnswer late) { late_ = std::move(late); }
  bool Ended() const { return ended_; }
  const QString& Path() const { return path_; }

 private:
  bool Subscribe(bool on);
  void Replied(const QDBusMessage& reply);
  void Responded(const QDBusMessage& response);
  void Close();
  void End(Outcome outcome);

  QDBusConnection bus_;
  QString path_;
  Finished finished_;
  LateAnswer late_;
  int answerWithinMs_;
  bool ended_ = false;
  Receiver* receiver_ = nullptr;  // its reply, Response, time-out and the portal's leaving
  QTimer* timer_ = nullptr;
};

}  // namespace kestrel::portal

// DesktopNotifications: failures shown where the user looks, as desktop notifications
// (org.freedesktop.Notifications on the session bus). Nothing here waits for the bus: a shot is never
// held up by the notification of the one before it. Without a session bus or a notification server the
// notices are simply not shown; the caller's stderr line is the record.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QDBusPendingCallWatcher;

namespace kestrel {

class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  // title is every notice's summary; desktopEntry names the program's desktop entry (its icon and name
  // in the desktop's list of notifications).
  DesktopNotifications(QString title, QString desktopEntry, QObject* parent = nullptr);

  // A failed shot. Failures while the last one's notice is still on screen (a held key, a cleared delay
  // box) update that notice with the latest failure and their count instead of adding one each.
  void ShotFailed(const QString& text);
  // A notice of its own, never merged with others.
  void Tell(const QString& text);

  // Whether a session bus is there to carry notices at all.
  bool Connected() const;

 private slots:
  void NotificationClosed(uint id, uint reason);

 private:
  void SendShotNotice();
  void ShotNoticeSent(QDBusPendingCallWatcher* call);
  // Runs then once the server's capabilities are known (asked for at the first notice).
  void WithCapabilities(std::function<void()> then);
  // Sends Notify; replacesId 0 asks for a new notice. Null without a session bus.
  QDBusPendingCallWatcher* Notify(uint replacesId, const QString& body);

  QString title_;
  QString desktopEntry_;
  uint shotNoticeId_ = 0;   // the failed-shot notice on screen, 0 when there is none
  int failures_ = 0;        // failed shots since that notice appeared
  QString lastFailure_;
  bool sending_ = false;    // a Notify for the failed-shot notice is on its way
  bool changed_ = false;    // failures came in while it was
  bool capabilitiesKnown_ = false;
  bool bodyMarkup_ = true;  // the server reads the body as markup: paths and key names are escaped
};

}  // namespace kestrel

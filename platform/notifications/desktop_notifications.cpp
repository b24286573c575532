#include "platform/notifications/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace kestrel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

DesktopNotifications::DesktopNotifications(QString title, QString desktopEntry, QObject* parent)
    : QObject(parent), title_(std::move(title)), desktopEntry_(std::move(desktopEntry)) {
  if (!Connected()) return;
  // A notice the user closed (or that timed out) ends the burst: the next failure gets a fresh one.
  QDBusConnection::sessionBus().connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                                        SLOT(NotificationClosed(uint, uint)));
}

bool DesktopNotifications::Connected() const { return QDBusConnection::sessionBus().isConnected(); }

void DesktopNotifications::ShotFailed(const QString& text) {
  ++failures_;
  lastFailure_ = text;
  // One Notify at a time: the answer carries the id that later ones replace. Failures meanwhile are
  // counted and sent together once it comes.
  if (sending_) {
    changed_ = true;
    return;
  }
  SendShotNotice();
}

void DesktopNotifications::Tell(const QString& text) {
  WithCapabilities([this, text] {
    if (QDBusPendingCallWatcher* call = Notify(0, text))
      connect(call, &QDBusPendingCallWatcher::finished, call, &QObject::deleteLater);
  });
}

void DesktopNotifications::SendShotNotice() {
  if (!Connected()) return;
  sending_ = true;
  changed_ = false;
  WithCapabilities([this] {
    QString body = lastFailure_;
    if (failures_ > 1) body += QStringLiteral("\n%1 shots could not be saved.").arg(failures_);
    QDBusPendingCallWatcher* call = Notify(shotNoticeId_, body);
    if (!call) {  // the bus went away meanwhile
      sending_ = false;
      return;
    }
    connect(call, &QDBusPendingCallWatcher::finished, this, &DesktopNotifications::ShotNoticeSent);
  });
}

void DesktopNotifications::WithCapabilities(std::function<void()> then) {
  if (capabilitiesKnown_ || !Connected()) {
    then();
    return;
  }
  const QDBusMessage ask =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, then = std::move(then)](QDBusPendingCallWatcher* c) {
    c->deleteLater();
    const QDBusPendingReply<QStringList> reply = *c;
    // Without an answer the body stays escaped: a server that shows markup as it stands shows a few
    // entities, one that reads it would otherwise lose text after a "<".
    if (!reply.isError()) {
      capabilitiesKnown_ = true;
      bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    }
    then();
  });
}

void DesktopNotifications::ShotNoticeSent(QDBusPendingCallWatcher* call) {
  call->deleteLater();
  sending_ = false;
  const QDBusPendingReply<uint> reply = *call;
  // No server, or it failed: the failures stay on stderr only, and the next one tries again.
  if (reply.isError()) {
    shotNoticeId_ = 0;
    failures_ = 0;
    return;
  }
  shotNoticeId_ = reply.value();
  if (changed_) SendShotNotice();
}

void DesktopNotifications::NotificationClosed(uint id, uint) {
  if (id == 0 || id != shotNoticeId_) return;
  shotNoticeId_ = 0;
  // A Notify on its way replaced the closed notice with a new one: its count goes on.
  if (!sending_) failures_ = 0;
}

QDBusPendingCallWatcher* DesktopNotifications::Notify(uint replacesId, const QString& body) {
  if (!Connected()) return nullptr;
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
  message << title_ << replacesId << desktopEntry_ << title_ << (bodyMarkup_ ? body.toHtmlEscaped() : body)
          << QStringList() << hints << qint32(-1);
  return new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
}

}  // namespace kestrel

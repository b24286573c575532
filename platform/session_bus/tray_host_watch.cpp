#include "platform/session_bus/tray_host_watch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>

namespace kestrel {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

}  // namespace

TrayHostWatch::TrayHostWatch(std::function<void()> onHost, QObject* parent)
    : QObject(parent), onHost_(std::move(onHost)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  auto* names = new QDBusServiceWatcher(QLatin1String(kWatcher), bus, QDBusServiceWatcher::WatchForRegistration, this);
  connect(names, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::HostRegistered);
  // A watcher that was there first and gets its host later (the panel after the watcher's daemon).
  bus.connect(QString(), QLatin1String(kWatcherPath), QLatin1String(kWatcher),
              QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(HostRegistered()));
}

bool TrayHostWatch::HostThere() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QLatin1String(kWatcher)).value()) return false;
  QDBusInterface watcher{QLatin1String(kWatcher), QLatin1String(kWatcherPath), QLatin1String(kWatcher), bus};
  return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

void TrayHostWatch::HostRegistered() {
  if (onHost_) onHost_();
}

}  // namespace kestrel

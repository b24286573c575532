#include "platform/session_bus/tray_host_watch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QTimer>

namespace kestrel {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// A watcher may own its name a moment before its object answers (kded's, on Plasma 6): it is asked again
// this often, for this long, before kestrel waits for its host's signal alone.
constexpr int kLookAgainMs = 100;
constexpr int kLooks = 50;

enum class WatcherSays { kNothing, kNoHost, kHost };

WatcherSays AskWatcher() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QLatin1String(kWatcher)).value())
    return WatcherSays::kNothing;
  QDBusInterface watcher{QLatin1String(kWatcher), QLatin1String(kWatcherPath), QLatin1String(kWatcher), bus};
  const QVariant registered = watcher.property("IsStatusNotifierHostRegistered");
  if (!registered.isValid()) return WatcherSays::kNothing;
  return registered.toBool() ? WatcherSays::kHost : WatcherSays::kNoHost;
}

}  // namespace

TrayHostWatch::TrayHostWatch(std::function<void()> onHost, QObject* parent)
    : QObject(parent), onHost_(std::move(onHost)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  auto* names = new QDBusServiceWatcher(QLatin1String(kWatcher), bus, QDBusServiceWatcher::WatchForRegistration, this);
  connect(names, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::WatcherCame);
  // A watcher that was there first and gets its host later (the panel after the watcher's daemon). Plasma
  // 6's watcher says a host is there from its start and sends no such signal.
  bus.connect(QString(), QLatin1String(kWatcherPath), QLatin1String(kWatcher),
              QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(HostRegistered()));
}

bool TrayHostWatch::HostThere() { return AskWatcher() == WatcherSays::kHost; }

void TrayHostWatch::WatcherCame() {
  looksLeft_ = kLooks;
  Look();
}

void TrayHostWatch::HostRegistered() {
  looksLeft_ = 0;
  Look();
}

void TrayHostWatch::Look() {
  switch (AskWatcher()) {
    case WatcherSays::kHost:
      looksLeft_ = 0;
      if (onHost_) onHost_();
      return;
    case WatcherSays::kNoHost:
      looksLeft_ = 0;  // its host's signal tells the rest
      return;
    case WatcherSays::kNothing:
      if (looksLeft_-- > 0) QTimer::singleShot(kLookAgainMs, this, &TrayHostWatch::Look);
      return;
  }
}

}  // namespace kestrel

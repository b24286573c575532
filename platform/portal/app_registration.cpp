#include "platform/portal/app_registration.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <filesystem>
#include <iostream>
#include <mutex>

#include "platform/session_bus/bus_actions.h"

namespace kestrel::portal {
namespace {

// The portal may be started on demand by this very call.
constexpr int kAnswerWaitMs = 5000;

std::mutex mutex;
QSet<QString> tried;       // names of the connections already registered or tried
QSet<QString> registered;  // of those, the ones the portal took kestrel's app id on
bool told = false;         // the note on stderr is given once

// Errors that only mean "this portal has no Registry", "there is no portal" or "it does not answer": the
// calls that follow find that out themselves and say it in their own words.
bool NoRegistry(const QString& error) {
  return error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
         error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
         error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
         error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         error == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

// Whether the connection was registered or tried before; *known then says whether it took.
bool TriedBefore(const QDBusConnection& bus, bool* known) {
  std::lock_guard<std::mutex> lock(mutex);
  *known = registered.contains(bus.name());
  if (tried.contains(bus.name())) return true;
  tried.insert(bus.name());
  return false;
}

QDBusMessage RegisterCall() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
  call << QString::fromLatin1(kApplicationId) << QVariantMap();
  return call;
}

// Keeps what the portal answered for the connection; whether it took kestrel's app id.
bool Took(const QString& connection, const QDBusMessage& reply) {
  std::lock_guard<std::mutex> lock(mutex);
  if (reply.type() == QDBusMessage::ReplyMessage) {
    registered.insert(connection);
    return true;
  }
  if (NoRegistry(reply.errorName()) || told) return false;
  told = true;
  // Typically "App info not found": no desktop entry of kestrel's that GLib takes (none installed, or one
  // whose Exec names no program it finds). Hot keys may still work elsewhere; GNOME 48 binds none.
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  std::cerr << "kestrel: the desktop portal did not register kestrel as " << kApplicationId << " ("
            << reply.errorMessage().toStdString() << "): desktops that need it (GNOME 48 and later) give kestrel "
            << "no hot keys until they find its desktop entry. Install kestrel (its package, or cmake --install "
            << "with ~/.local/bin on PATH), or put " << kApplicationId << ".desktop with Exec="
            << (self.empty() ? std::string("<this program's path>") : self) << " into ~/.local/share/applications "
            << "(tools/run.sh does that: tools/install-user-entry.sh), then start kestrel again" << std::endl;
  return false;
}

}  // namespace

void BeginRegisterAppId(QDBusConnection& bus, QObject* context, std::function<void(bool known)> done) {
  if (!bus.isConnected()) return done(false);
  if (bool known = false; TriedBefore(bus, &known)) return done(known);
  auto* reply = new QDBusPendingCallWatcher(bus.asyncCall(RegisterCall(), kAnswerWaitMs), context);
  QObject::connect(reply, &QDBusPendingCallWatcher::finished, context,
                   [reply, connection = bus.name(), done = std::move(done)] {
                     reply->deleteLater();
                     done(Took(connection, reply->reply()));
                   });
}

bool KnownByAppId() {
  std::lock_guard<std::mutex> lock(mutex);
  return !registered.isEmpty();
}

}  // namespace kestrel::portal

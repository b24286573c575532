/*
 * Finds GNOME's primary monitor by asking Mutter over D-Bus, and keeps the answer until Mutter
 * reports a change. Primary compares the count of changes heard with the count its cached answer
 * belongs to, and calls Ask when they differ. Ask joins two parts of one reply by connector: the
 * logical monitors say which is primary and where it lies, and CurrentModes gives its size in
 * pixels. The mutex guards the cache, while the signal's slot touches just the atomic counter.
 */
#include "platform/gnome/mutter_primary_monitor.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace kestrel {
namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
const QString kInterface = QStringLiteral("org.gnome.Mutter.DisplayConfig");

// Makes each object's connection name unique. Qt returns the existing connection for a name in
// use, so two objects with one name would share it, and the first destroyed would disconnect the
// other.
std::atomic<unsigned> connectionCount{0};

// Mutter's layout modes: logical (sizes divided by the scale) or physical (sizes in pixels).
constexpr unsigned kLayoutLogical = 1;

struct Size {
  int width = 0, height = 0;
};

// Each monitor's current mode, by connector: a(ssss)a(siiddada{sv})a{sv} per monitor.
std::map<QString, Size> CurrentModes(const QDBusArgument& monitors) {
  std::map<QString, Size> modes;
  // QDBusArgument is read as a stream: each field has to be taken in the order of the signature,
  // wanted or not, or the reads after it fail.
  monitors.beginArray();
  while (!monitors.atEnd()) {
    monitors.beginStructure();
    QString connector, vendor, product, serial;
    monitors.beginStructure();
    monitors >> connector >> vendor >> product >> serial;
    monitors.endStructure();
    monitors.beginArray();
    while (!monitors.atEnd()) {
      monitors.beginStructure();
      QString id;
      int width = 0, height = 0;
      double refresh = 0, preferredScale = 0;
      QList<double> scales;
      QVariantMap properties;
      monitors >> id >> width >> height >> refresh >> preferredScale >> scales >> properties;
      monitors.endStructure();
      // A monitor with no current mode gets no entry in modes.
      if (properties.value(QStringLiteral("is-current")).toBool()) modes[connector] = {width, height};
    }
    monitors.endArray();
    QVariantMap properties;
    monitors >> properties;
    monitors.endStructure();
  }
  monitors.endArray();
  return modes;
}

}  // namespace

// Hears MonitorsChanged on the bus; the cached answer is asked again at the next use.
class gnome::DisplayConfigState : public QObject {
  Q_OBJECT
 public:
  QString connectionName;
  QDBusConnection bus{QString()};
  std::mutex mutex;  // the cache, for the threads that ask
  std::atomic<unsigned> changes{1};  // MonitorsChanged heard so far (1: not asked yet)
  unsigned asked = 0;                // the count the cache answers for
  std::optional<Monitor> primary;

  ~DisplayConfigState() override {
    if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
  }

  std::optional<Monitor> Ask() {
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCurrentState")),
                 QDBus::Block, 2000);
    // The reply carries a serial, the monitors, the logical monitors and the properties, in that
    // order. An error, or no answer within 2000 ms, gives nullopt.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 4) return std::nullopt;
    const std::map<QString, Size> modes = CurrentModes(reply.arguments().at(1).value<QDBusArgument>());
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().at(3));
    // A reply without layout-mode counts as logical.
    const bool logicalLayout = properties.value(QStringLiteral("layout-mode"), kLayoutLogical).toUInt() == kLayoutLogical;
    // a(iiduba(ssss)a{sv}): x, y, scale, transform, primary, monitors, properties.
    const QDBusArgument logical = reply.arguments().at(2).value<QDBusArgument>();
    std::optional<Monitor> found;
    // logical is const so that beginStructure picks QDBusArgument's reading overload; the other
    // one is for writing.
    logical.beginArray();
    while (!logical.atEnd()) {
      logical.beginStructure();
      int x = 0, y = 0;
      double scale = 1;
      uint transform = 0;
      bool isPrimary = false;
      logical >> x >> y >> scale >> transform >> isPrimary;
      QString first;
      logical.beginArray();
      while (!logical.atEnd()) {
        QString connector, vendor, product, serial;
        logical.beginStructure();
        logical >> connector >> vendor >> product >> serial;
        logical.endStructure();
        // Mirrored monitors share one logical monitor, and the first of them stands for it.
        if (first.isEmpty()) first = connector;
      }
      logical.endArray();
      QVariantMap monitorProperties;
      logical >> monitorProperties;
      logical.endStructure();
      // Comes after the whole structure was read, so the stream already stands at the next logical
      // monitor.
      if (!isPrimary || found) continue;
      // A connector without a known mode leaves the size at 0 x 0; the position is still reported.
      Size size = modes.count(first) ? modes.at(first) : Size{};
      if (transform % 2 == 1) std::swap(size.width, size.height);  // a quarter turn, flipped or not
      // For a 3840 x 2160 mode with transform 1 and scale 2, the turn gives 2160 x 3840 and the
      // division 1080 x 1920. In the physical layout the size stays in pixels. x and y are taken
      // as Mutter sent them.
      if (logicalLayout && scale > 0) {
        size.width = static_cast<int>(std::lround(size.width / scale));
        size.height = static_cast<int>(std::lround(size.height / scale));
      }
      found = Monitor{first.toStdString(), {x, y, size.width, size.height}};
    }
    logical.endArray();
    return found;
  }

 public slots:
  // Takes no lock, so it does not wait for a Primary call that is itself waiting for Mutter.
  void Changed() { ++changes; }
};

MutterPrimaryMonitor::MutterPrimaryMonitor(const std::string& busAddress)
    : impl_(std::make_unique<gnome::DisplayConfigState>()) {
  impl_->connectionName = QStringLiteral("kestrel-mutter-display-config-%1").arg(++connectionCount);
  impl_->bus = busAddress.empty()
                   ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, impl_->connectionName)
                   : QDBusConnection::connectToBus(QString::fromStdString(busAddress), impl_->connectionName);
  // SLOT names the method as text that Qt looks up at run time, so renaming Changed without this
  // line still compiles but the signal is no longer heard.
  impl_->bus.connect(kService, kPath, kInterface, QStringLiteral("MonitorsChanged"), impl_.get(), SLOT(Changed()));
}

MutterPrimaryMonitor::~MutterPrimaryMonitor() = default;

std::optional<Monitor> MutterPrimaryMonitor::Primary() {
  // Held during Ask as well, so threads that call at the same moment wait for one answer instead
  // of each asking Mutter.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Read before Ask: if a change is heard during the call, changes moves past now and the next use
  // asks again. Read afterwards, that change would count as answered.
  const unsigned now = impl_->changes;
  if (impl_->asked != now) {
    impl_->primary = impl_->Ask();
    // A Mutter that did not answer is asked again next time.
    impl_->asked = impl_->primary ? now : 0;
  }
  return impl_->primary;
}

}  // namespace kestrel

#include "mutter_primary_monitor.moc"

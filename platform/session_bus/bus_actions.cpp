#include "platform/session_bus/bus_actions.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

#include "platform/session_bus/bus_adaptors.h"

namespace kestrel {

void BusObject::Run(const QString& action) {
  const std::string name = action.toStdString();
  if (name != kShotAction && name != kShowHideAction) {
    sendErrorReply(QDBusError::InvalidArgs,
                   QStringLiteral("kestrel has no action \"%1\"; its actions are \"%2\" and \"%3\"")
                       .arg(action, QLatin1String(kShotAction), QLatin1String(kShowHideAction)));
    return;
  }
  onAction_(name);
}

void ApplicationAdaptor::Activate(const QVariantMap&) {}

void ApplicationAdaptor::Open(const QStringList&, const QVariantMap&) {}

void ApplicationAdaptor::ActivateAction(const QString& action, const QVariantList&, const QVariantMap&) {
  object_->Run(action);
}

void PlainActionsAdaptor::Shot() { object_->Run(QLatin1String(kShotAction)); }

void PlainActionsAdaptor::ShowHide() { object_->Run(QLatin1String(kShowHideAction)); }

struct BusActions::Impl {
  BusObject object;
  bool registered = false;
  explicit Impl(Handler onAction) : object(std::move(onAction)) {
    new ApplicationAdaptor(&object);  // owned by the object
    new PlainActionsAdaptor(&object);
  }
};

BusActions::BusActions(Handler onAction) : impl_(std::make_unique<Impl>(std::move(onAction))) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    problem_ = "no session bus (" + bus.lastError().message().toStdString() + "): the actions \"" +
               kShotAction + "\" and \"" + kShowHideAction + "\" cannot be called";
    return;
  }
  if (!bus.registerObject(QLatin1String(kApplicationPath), &impl_->object, QDBusConnection::ExportAdaptors)) {
    problem_ = std::string("cannot offer the object ") + kApplicationPath + " on the session bus";
    return;
  }
  impl_->registered = true;
  // Not queued: a second kestrel must not take the name over when the first one ends.
  const auto reply = bus.interface()->registerService(QLatin1String(kApplicationId),
                                                      QDBusConnectionInterface::DontQueueService,
                                                      QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    problem_ = std::string("the bus name ") + kApplicationId +
               " belongs to another program (another kestrel?): actions called through it go there";
  }
}

BusActions::~BusActions() {
  if (!impl_->registered) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (problem_.empty()) bus.unregisterService(QLatin1String(kApplicationId));
  bus.unregisterObject(QLatin1String(kApplicationPath));
}

}  // namespace kestrel

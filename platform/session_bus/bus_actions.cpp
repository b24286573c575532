/*
 * Both ends of kestrel's session bus traffic: the running program offers its actions, and a second
 * start calls them. Incoming calls reach one of two adaptors, which pass them to the one BusObject
 * they share; it checks the action's name, runs the handler and sends any error reply. BusActions
 * exports that object first and then claims the application id, and its destructor undoes what
 * succeeded. AskRunningKestrel is the calling side and tells a refusal, a missing kestrel and a
 * failed call apart.
 */
#include "platform/session_bus/bus_actions.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariantList>
#include <QVariantMap>

#include "platform/session_bus/bus_adaptors.h"

namespace kestrel {
namespace {

// The platform data's keys, as GApplication names them.
constexpr char kStartupIdKey[] = "desktop-startup-id";
constexpr char kTokenKey[] = "activation-token";
// Ask's answer when the action was not done; its message says why.
constexpr char kNotDoneError[] = "org.example.kestrel.Error.NotDone";

// A key the caller left out gives an empty string, so either field may be empty.
Activation FromPlatformData(const QVariantMap& platformData) {
  return {platformData.value(QLatin1String(kStartupIdKey)).toString().toStdString(),
          platformData.value(QLatin1String(kTokenKey)).toString().toStdString()};
}

}  // namespace

// On false the error reply has been sent already, so callers just return. The reply goes through
// QDBusContext, which QtDBus fills in on the object the adaptors hang on, not on the adaptors.
bool BusObject::Known(const QString& action) {
  const std::string name = action.toStdString();
  if (name == kShotAction || name == kShowHideAction) return true;
  sendErrorReply(QDBusError::InvalidArgs,
                 QStringLiteral("kestrel has no action \"%1\"; its actions are \"%2\" and \"%3\"")
                     .arg(action, QLatin1String(kShotAction), QLatin1String(kShowHideAction)));
  return false;
}

void BusObject::Run(const QString& action) {
  if (Known(action)) onAction_(action.toStdString());
}

void BusObject::Ask(const QString& action, const QVariantMap& platformData) {
  if (!Known(action)) return;
  // An empty string means done. Without an Ask handler the caller still gets a reason, so the
  // command line never takes an ignored action for a success.
  const std::string refusal = onAsk_ ? onAsk_(action.toStdString(), FromPlatformData(platformData))
                                     : std::string("this kestrel takes no asks from the command line");
  // With no error sent, QtDBus answers with an empty reply once the slot returns, and the asking
  // side reads that as success.
  if (!refusal.empty())
    sendErrorReply(QLatin1String(kNotDoneError), QString::fromStdString(refusal));
}

void BusObject::Activate(const QVariantMap& platformData) {
  if (onActivate_) onActivate_(FromPlatformData(platformData));
}

void ApplicationAdaptor::Activate(const QVariantMap& platformData) { object_->Activate(platformData); }

void ApplicationAdaptor::Open(const QStringList&, const QVariantMap&) {}

// The parameter and platform data are dropped: the actions take no argument, and this path carries
// no activation to the handler.
void ApplicationAdaptor::ActivateAction(const QString& action, const QVariantList&, const QVariantMap&) {
  object_->Run(action);
}

void PlainActionsAdaptor::Shot() { object_->Run(QLatin1String(kShotAction)); }

void PlainActionsAdaptor::ShowHide() { object_->Run(QLatin1String(kShowHideAction)); }

void PlainActionsAdaptor::Ask(const QString& action, const QVariantMap& platformData) {
  object_->Ask(action, platformData);
}

struct BusActions::Impl {
  BusObject object;
  bool registered = false;
  Impl(Handler onAction, std::function<void(const Activation&)> onActivate, AskHandler onAsk)
      : object(std::move(onAction), std::move(onActivate), std::move(onAsk)) {
    // The adaptors have to hang on the object before it is registered: ExportAdaptors publishes
    // their slots, not BusObject's own methods.
    new ApplicationAdaptor(&object);  // owned by the object
    new PlainActionsAdaptor(&object);
  }
};

BusActions::BusActions(Handler onAction, std::function<void(const Activation&)> onActivate, AskHandler onAsk)
    : impl_(std::make_unique<Impl>(std::move(onAction), std::move(onActivate), std::move(onAsk))) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    problem_ = "no session bus (" + bus.lastError().message().toStdString() + "): the actions \"" +
               kShotAction + "\" and \"" + kShowHideAction + "\" cannot be called";
    return;
  }
  // Registered before the name is claimed, so that a program that sees the name appear finds the
  // object behind it.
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
    // A valid reply other than ServiceRegistered means the bus answered and someone else holds the
    // name; an invalid one means the request itself failed, which says nothing about another
    // kestrel.
    nameTaken_ = reply.isValid();
    problem_ = std::string("the bus name ") + kApplicationId +
               (reply.isValid() ? " belongs to another program (another kestrel?): actions called through it go there"
                                : " cannot be had (" + reply.error().message().toStdString() + ")");
  }
}

BusActions::~BusActions() {
  if (!impl_->registered) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // An empty problem_ means the name was won. When it belongs to another program, only the object
  // is taken back.
  if (problem_.empty()) bus.unregisterService(QLatin1String(kApplicationId));
  bus.unregisterObject(QLatin1String(kApplicationPath));
}

RunningAnswer AskRunningKestrel(const std::string& action) {
  RunningAnswer answer;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    answer.noneRunning = true;
    answer.problem = "no session bus (" + bus.lastError().message().toStdString() + ")";
    return answer;
  }
  const QString name = QLatin1String(kApplicationId);
  // Asked first, so that the call below never starts a program by bus activation.
  if (!bus.interface()->isServiceRegistered(name).value()) {
    answer.noneRunning = true;
    answer.problem = "no kestrel runs in this session";
    return answer;
  }
  QVariantMap platformData;
  // The launcher's startup id or activation token: what lets the desktop raise a window for this start.
  if (const QByteArray id = qgetenv("DESKTOP_STARTUP_ID"); !id.isEmpty())
    platformData[QLatin1String(kStartupIdKey)] = QString::fromLocal8Bit(id);
  if (const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
    platformData[QLatin1String(kTokenKey)] = QString::fromLocal8Bit(token);
  // An empty action calls Activate with the platform data alone; otherwise Ask takes the action's
  // name first and the data second, so the order of the two appends below must match its
  // signature.
  QDBusMessage call = action.empty() ? QDBusMessage::createMethodCall(name, QLatin1String(kApplicationPath),
                                                                      QStringLiteral("org.freedesktop.Application"),
                                                                      QStringLiteral("Activate"))
                                     : QDBusMessage::createMethodCall(name, QLatin1String(kApplicationPath),
                                                                      QLatin1String(kApplicationId), QStringLiteral("Ask"));
  if (!action.empty()) call << QString::fromStdString(action);
  call << platformData;
  // Blocks this thread for up to 5000 ms; a timeout comes back as an error message, not as a
  // reply.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  // Tested before the general failure, so that the running kestrel's own words reach the user
  // unwrapped.
  if (reply.errorName() == QLatin1String(kNotDoneError)) {
    answer.problem = reply.errorMessage().toStdString();
  } else if (reply.type() != QDBusMessage::ReplyMessage) {
    // The owner can quit between the check above and this call; these two errors then still report
    // that none runs. A timeout leaves noneRunning false, since a program did own the name.
    answer.noneRunning = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                         reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    answer.problem = "the kestrel running did not answer (" + reply.errorMessage().toStdString() + ")";
  }
  return answer;
}

}  // namespace kestrel

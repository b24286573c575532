// The two D-Bus interfaces of kestrel's bus object; see bus_actions.h.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <string>

#include "platform/session_bus/bus_actions.h"

namespace kestrel {

// The object the adaptors hang on: carries the handler and can answer a call with an error.
class BusObject : public QObject, public QDBusContext {
  Q_OBJECT
 public:
  BusObject(std::function<void(const std::string&)> onAction, std::function<void(const Activation&)> onActivate,
            std::function<std::string(const std::string&, const Activation&)> onAsk)
      : onAction_(std::move(onAction)), onActivate_(std::move(onActivate)), onAsk_(std::move(onAsk)) {}
  // Runs a known action; answers the call with an error naming the known ones otherwise.
  void Run(const QString& action);
  // The same for kestrel's command line: an action not done is answered with an error saying why.
  void Ask(const QString& action, const QVariantMap& platformData);
  void Activate(const QVariantMap& platformData);

 private:
  // Answers the call with an error naming the known actions, unless action is one of them.
  bool Known(const QString& action);

  std::function<void(const std::string&)> onAction_;
  std::function<void(const Activation&)> onActivate_;
  std::function<std::string(const std::string&, const Activation&)> onAsk_;
};

class ApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
 public:
  explicit ApplicationAdaptor(BusObject* object) : QDBusAbstractAdaptor(object), object_(object) {}

 public slots:
  // Starting kestrel again brings the running one's window up.
  void Activate(const QVariantMap& platformData);
  void Open(const QStringList& uris, const QVariantMap& platformData);
  void ActivateAction(const QString& action, const QVariantList& parameter, const QVariantMap& platformData);

 private:
  BusObject* object_;
};

class PlainActionsAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.example.kestrel")
 public:
  explicit PlainActionsAdaptor(BusObject* object) : QDBusAbstractAdaptor(object), object_(object) {}

 public slots:
  void Shot();
  void ShowHide();
  // kestrel --shot, --show-hide: an error reply (org.example.kestrel.Error.NotDone) says why it was not done.
  void Ask(const QString& action, const QVariantMap& platformData);

 private:
  BusObject* object_;
};

}  // namespace kestrel

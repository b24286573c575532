// The object that receives the portal's Response signals, on the thread whose event loop runs the bus
// connection (the GUI thread in kestrel), and hands each to the capture by its request path.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace kestrel::portal {

class ResponseReceiver : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const QString& path, unsigned code, const QVariantMap& results)>;
  explicit ResponseReceiver(Handler handler) : handler_(std::move(handler)) {}

 public slots:
  void Response(uint code, const QVariantMap& results, const QDBusMessage& message) {
    handler_(message.path(), code, results);
  }

 private:
  Handler handler_;
};

}  // namespace kestrel::portal

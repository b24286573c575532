// TrayHostWatch: tells when a tray for StatusNotifierItems comes to the session after kestrel started (a
// panel that starts later in the login, or again after a crash): the watcher's name appearing on the
// session bus, or a host registering with it.
#pragma once

#include <QObject>

#include <functional>

namespace kestrel {

class TrayHostWatch : public QObject {
  Q_OBJECT
 public:
  // onHost runs on the GUI thread each time the watcher says a host is registered after kestrel started;
  // it runs nothing where there is no session bus.
  explicit TrayHostWatch(std::function<void()> onHost, QObject* parent = nullptr);
  // Whether a StatusNotifierWatcher runs in this session with a host registered: a tray shows items.
  static bool HostThere();

 private slots:
  void WatcherCame();
  void HostRegistered();

 private:
  void Look();

  std::function<void()> onHost_;
  int looksLeft_ = 0;
};

}  // namespace kestrel

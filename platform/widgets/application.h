// Application: the program's QApplication. A failure that escapes an event handler is shown in a message
// box and the program goes on. The program ends only when asked to (Exit, or the main window's close
// box): hiding every window by hot key must not end it.
#pragma once

#include <QApplication>

namespace kestrel {

class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kestrel

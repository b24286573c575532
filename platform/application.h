// Application: the program's QApplication. A failure that escapes an event handler is shown in a message
// box and the program goes on. The program ends only when asked to (Exit, or the main window's close
// box): hiding every window by hot key must not end it.
#pragma once

#include <QApplication>

#include <string>

namespace kestrel {

class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

// Why Qt could not start on X, or an empty string when it can: with the xcb platform (the default)
// DISPLAY must be set and the server must answer. Qt itself would abort instead of saying so.
std::string DisplayProblem();

}  // namespace kestrel

/*
 * Wraps Qt's event delivery so that an exception thrown by a handler ends that one event and not
 * the program.
 */
#include "platform/widgets/application.h"

#include <exception>

#include "platform/widgets/message_box.h"

namespace kestrel {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setQuitOnLastWindowClosed(false);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowMessage(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowMessage(QStringLiteral("Unknown failure"));
  }
  // An event whose handler threw counts as not handled.
  return false;
}

}  // namespace kestrel

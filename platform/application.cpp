/*
 * Keeps the event loop running when a handler throws, and tests the X server with a short-lived
 * connection of its own.
 */
#include "platform/application.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "platform/message_box.h"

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
  // After a failure the event counts as not handled.
  return false;
}

std::string DisplayProblem() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Unset or empty counts as xcb; a name that does not begin with "xcb" skips the X checks.
  if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0) return {};
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no X display (DISPLAY is not set)";
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  // xcb_connect returns an object even when it fails, and that one must be released too.
  xcb_disconnect(connection);
  if (failed) return std::string("cannot open the X display ") + display;
  return {};
}

}  // namespace kestrel

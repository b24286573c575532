// kestrel: saves a screenshot of the primary screen at each press of a global hot key.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/kestrel.h"
#include "dialogs/about_dialog.h"
#include "dialogs/quality_dialog.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/widgets/application.h"
#include "platform/x11/qt_x11.h"

int main(int argc, char** argv) {
  using namespace kestrel;
  // The window runs through XWayland on a Wayland desktop, whatever platform the session asks Qt for
  // (some export QT_QPA_PLATFORM=wayland or "wayland;xcb"): the hot-key fields read X keycodes, and Qt
  // aborts where the plugin named is missing. The keys and the screen copy on Wayland do not depend on
  // the window (the GlobalShortcuts portal, the compositor's screen copies, platform/desktop).
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (const std::string problem = DisplayProblem(); !problem.empty()) {
    std::fprintf(stderr, "kestrel: %s\n", problem.c_str());
    return 1;
  }
  // A shot past the user's file-size limit fails with "File too large" like any other write, instead of
  // ending kestrel.
  std::signal(SIGXFSZ, SIG_IGN);
  Application app(argc, argv);
  // Desktops match the window to its desktop entry by this name.
  QGuiApplication::setDesktopFileName(QLatin1String(kApplicationId));
  // Made in this order and destroyed in the reverse one: the Quality dialog works on the main window's
  // image objects.
  auto form1 = std::make_unique<TForm1>();
  auto form2 = std::make_unique<TForm2>(form1.get());
  auto form3 = std::make_unique<TForm3>(form1->ShotJpeg(), form1->ShotPng(), form1.get());
  form1->SetDialogs(form2.get(), form3.get());
  // Key bindings of desktops that keep keys to themselves reach kestrel this way.
  auto actions = std::make_unique<BusActions>([&form1](const std::string& action) {
    form1->RunHotKeyAction(action == kShotAction ? kShotHotKeyId : kShowHideHotKeyId);
  });
  if (!actions->Problem().empty()) std::fprintf(stderr, "kestrel: %s\n", actions->Problem().c_str());
  form1->show();
  const int status = app.exec();
  actions.reset();
  form1->SetDialogs(nullptr, nullptr);
  form3.reset();
  form2.reset();
  form1.reset();
  return status;
}

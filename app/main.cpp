// kestrel: saves a screenshot of the primary screen at each press of a global hot key.
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/autostart.h"
#include "app/bring_up.h"
#include "app/command_line.h"
#include "app/kestrel.h"
#include "app/tray_icon.h"
#include "dialogs/about_dialog.h"
#include "dialogs/quality_dialog.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/session_bus/tray_host_watch.h"
#include "platform/widgets/application.h"
#include "platform/x11/qt_x11.h"

namespace {

using namespace kestrel;

void Say(const QString& line) { std::fprintf(stderr, "kestrel: %s\n", line.toLocal8Bit().constData()); }

// Ends an asker at once, its answer said. Qt's bus thread reads on while the program's statics are torn
// down, and under load it reads a queued message after Qt's type registry is gone, which it complains
// of on stderr: where the asker's answer is read. The asker holds nothing that needs closing.
[[noreturn]] void EndAsker(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// kestrel --shot, --show-hide: the running kestrel does it; none running is said, with status 1.
int AskRunning(int argc, char** argv, const char* action) {
  QCoreApplication app(argc, argv);
  const RunningAnswer answer = AskRunningKestrel(action);
  if (answer.problem.empty()) EndAsker(0);
  Say(QString::fromStdString(answer.problem) +
      (answer.noneRunning ? QStringLiteral(": start it first (kestrel --on)") : QString()));
  EndAsker(1);
}

// kestrel --autostart [on|off]: the login entry.
int Autostart(const CommandLine& line) {
  std::string problem;
  QString told;
  if (line.autostart == QLatin1String("on")) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    told = WriteAutostartEntry(QString::fromStdString(error ? std::string("kestrel") : self.string()),
                               line.options.settings, problem);
  } else if (line.autostart == QLatin1String("off")) {
    told = RemoveAutostartEntry(problem);
  } else {
    told = DescribeAutostartEntry();
  }
  if (!problem.empty()) {
    Say(QString::fromStdString(problem));
    return 1;
  }
  std::fputs(told.toLocal8Bit().constData(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Read before anything is shown: a wrong option opens no window.
  const CommandLine line = ParseCommandLine(arguments);
  switch (line.command) {
    case StartCommand::kBad:
      Say(line.error);
      return 2;
    case StartCommand::kHelp:
    case StartCommand::kVersion:
      std::fputs(line.text.toLocal8Bit().constData(), stdout);
      return 0;
    case StartCommand::kShot:
      return AskRunning(argc, argv, kShotAction);
    case StartCommand::kShowHide:
      return AskRunning(argc, argv, kShowHideAction);
    case StartCommand::kAutostart:
      return Autostart(line);
    case StartCommand::kRun:
      break;
  }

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
  // Qt's own options (-style, ...) are kestrel's no more: the command line is read above.
  int qtArgc = 1;
  Application app(qtArgc, argv);
  // Desktops match the window to its desktop entry by this name.
  QGuiApplication::setDesktopFileName(QLatin1String(kApplicationId));

  // The application id on the session bus is the lock: one kestrel per session. Taken before the window
  // is made, so that a second start binds, removes and shows nothing of its own.
  TForm1* window = nullptr;
  bool askedUp = false;  // a second start came before the window was made
  auto actions = std::make_unique<BusActions>(
      // Key bindings of desktops that keep keys to themselves reach kestrel this way.
      [&window](const std::string& action) {
        if (window) window->RunHotKeyAction(action == kShotAction ? kShotHotKeyId : kShowHideHotKeyId);
      },
      [&window, &askedUp](const Activation&) {
        if (window)
          BringUp(*window);
        else
          askedUp = true;
      },
      // kestrel --shot, --show-hide: the asker hears what was not done. Show/hide works OFF too, as the
      // tray's does.
      [&window](const std::string& action, const Activation&) -> std::string {
        if (!window) return "kestrel is starting: ask again in a moment";
        if (action == kShotAction) return window->AskShot();
        window->WMHotKey(kShowHideHotKeyId);
        return {};
      });
  if (actions->NameTaken()) {
    actions.reset();
    const RunningAnswer answer = AskRunningKestrel("");
    if (!answer.problem.empty()) {
      Say(QString::fromStdString(answer.problem));
      EndAsker(1);
    }
    Say(QStringLiteral("kestrel runs already in this session: its window is brought up") +
        (line.options.Any() ? QStringLiteral("; the options given here are not applied to it") : QString()));
    EndAsker(0);
  }
  if (!actions->Problem().empty()) std::fprintf(stderr, "kestrel: %s\n", actions->Problem().c_str());

  // Made in this order and destroyed in the reverse one: the Quality dialog works on the main window's
  // image objects.
  auto form1 = std::make_unique<TForm1>();
  auto form2 = std::make_unique<TForm2>(form1.get());
  auto form3 = std::make_unique<TForm3>(form1->ShotJpeg(), form1->ShotPng(), form1.get());
  form1->SetDialogs(form2.get(), form3.get());
  ApplyStartOptions(line.options, *form1);
  window = form1.get();
  // Qt settles at its first look which kind of tray its icons go to, for the whole run: it is asked only
  // once a tray is there, so that a tray coming later (a panel that starts after kestrel at login, or
  // again after a crash) gets the icon then.
  std::unique_ptr<TrayIcon> tray =
      TrayHostWatch::HostThere() || XTrayThere() ? TrayIcon::Open(*form1) : nullptr;
  auto trayWatch = std::make_unique<TrayHostWatch>([&tray, &form1] {
    if (!tray) tray = TrayIcon::Open(*form1);
  });
  if (!line.options.hidden || askedUp) form1->show();
  // ON as a click on the switch would make it, with its answers and boxes, once the event loop runs.
  if (line.options.on) QTimer::singleShot(0, form1.get(), [&form1] { form1->btnONOFF->click(); });
  const int status = app.exec();
  window = nullptr;
  actions.reset();
  trayWatch.reset();
  tray.reset();
  form1->SetDialogs(nullptr, nullptr);
  form3.reset();
  form2.reset();
  form1.reset();
  return status;
}

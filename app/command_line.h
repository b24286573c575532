// kestrel's command line. Without options the window starts as it always does; options set its controls
// before it is shown, start it ON or hidden, ask a kestrel that runs already for an action, or write the
// entry that starts kestrel at login.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrel {

class TForm1;

// What the options set on the window.
struct StartOptions {
  std::optional<QString> saveTo;
  std::optional<int> delay;  // milliseconds; ticks the box
  bool noDelay = false;
  std::optional<std::uint16_t> shotKey, showHideKey;
  std::optional<int> jpegQuality, pngLevel;
  bool on = false;
  bool hidden = false;
  // The options above that set a control, as given (each option with its value): what an autostart
  // entry passes on.
  QStringList settings;

  bool Any() const { return !settings.isEmpty() || on || hidden; }
};

enum class StartCommand {
  kRun,        // the window, with the options
  kHelp,       // the options' list on stdout
  kVersion,    // the version on stdout
  kShot,       // the running kestrel's "shot"
  kShowHide,   // the running kestrel's "show-hide"
  kAutostart,  // the login entry: autostart says "on", "off" or "" (say how it is)
  kBad,        // error holds the one line that says what is wrong
};

struct CommandLine {
  StartCommand command = StartCommand::kRun;
  StartOptions options;
  QString autostart;
  QString error;  // kBad: names the option or value and what is allowed
  QString text;   // kHelp, kVersion: what to print
};

// arguments: the whole command line, the program's name first.
CommandLine ParseCommandLine(const QStringList& arguments);

// Sets the controls the options name; run before the window is first shown.
void ApplyStartOptions(const StartOptions& options, TForm1& form);

}  // namespace kestrel

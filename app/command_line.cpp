/*
 * Turns the program's arguments into a CommandLine and later puts its options on the main window.
 * Parsing neither prints nor exits: the outcome is a command with its options or text, or kBad
 * with a one-line error. Checks run from the general to the particular: unknown options, repeated
 * ones, each value, then combinations, and the first failure ends the parse. Applying is a
 * separate step, because it needs the window's controls to exist.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "app/kestrel.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"

namespace kestrel {
namespace {

// These must stay above kSettingOptions, which copies them during static initialisation, when the
// objects of one source file are built in the order they are written.
const QString kSaveTo = QStringLiteral("save-to"), kDelay = QStringLiteral("delay"),
              kNoDelay = QStringLiteral("no-delay"), kShotKey = QStringLiteral("shot-key"),
              kShowHideKey = QStringLiteral("show-hide-key"), kJpegQuality = QStringLiteral("jpeg-quality"),
              kPngLevel = QStringLiteral("png-level"), kOn = QStringLiteral("on"), kHidden = QStringLiteral("hidden"),
              kShot = QStringLiteral("shot"), kShowHide = QStringLiteral("show-hide"),
              kAutostart = QStringLiteral("autostart"), kHelp = QStringLiteral("help"),
              kVersion = QStringLiteral("version");

// The options that set a control, in the order an autostart entry passes them on.
const QString kSettingOptions[] = {kSaveTo, kDelay, kNoDelay, kShotKey, kShowHideKey, kJpegQuality, kPngLevel};

// The third string, where there is one, names a value and makes the option take one; an option
// without it is a flag. The parser relies on that difference below. --autostart is a flag as well,
// so its "on" or "off" arrives as a positional argument.
QList<QCommandLineOption> Options() {
  return {
      {kSaveTo, QStringLiteral("Save shots to PATH (its extension picks PNG, JPEG or BMP)."), QStringLiteral("PATH")},
      {kDelay, QStringLiteral("Tick \"Delay between ScreenShots\" and set it to MS milliseconds."), QStringLiteral("MS")},
      {kNoDelay, QStringLiteral("Clear \"Delay between ScreenShots\".")},
      {kShotKey, QStringLiteral("The ScreenShot hot key, as its field shows it (\"Ctrl + Alt + <\")."),
       QStringLiteral("KEYS")},
      {kShowHideKey, QStringLiteral("The Show/Hide hot key, as its field shows it (\"Shift + Ctrl + Alt + F12\")."),
       QStringLiteral("KEYS")},
      {kJpegQuality, QStringLiteral("The JPEG quality, 0 to 100."), QStringLiteral("0-100")},
      {kPngLevel, QStringLiteral("The PNG compression level, 0 to 9."), QStringLiteral("0-9")},
      {kOn, QStringLiteral("Switch ON once the window is shown.")},
      {kHidden, QStringLiteral("Start with the window hidden (the Show/Hide key, the tray or a second start shows it).")},
      {kShot, QStringLiteral("Ask the kestrel that runs to take a shot, then end.")},
      {kShowHide, QStringLiteral("Ask the kestrel that runs to show or hide its window, then end.")},
      {kAutostart,
       QStringLiteral("With \"on\": start kestrel at login, ON and hidden, with the options given; with \"off\": "
                      "no more; alone: say whether it does.")},
      {kHelp, QStringLiteral("Show this list of options.")},
      {kVersion, QStringLiteral("Show kestrel's version.")},
  };
}

QString AllowedOptions() {
  QStringList names;
  for (const QCommandLineOption& option : Options()) names << QStringLiteral("--") + option.names().first();
  return names.join(QStringLiteral(", "));
}

// A whole number from low to high; nullopt otherwise.
std::optional<int> WholeNumber(const QString& text, int low, int high) {
  // ok turns false for empty text, for text that is no whole number such as 12.5, and for a number
  // too large for int, so none of these can pass as 0.
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < low || value > high) return std::nullopt;
  return value;
}

// Starts from a fresh CommandLine, so options read before the error was found are not handed on.
CommandLine Bad(const QString& error) {
  CommandLine line;
  line.command = StartCommand::kBad;
  line.error = error;
  return line;
}

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Saves a screenshot of the whole screen each time its hot key is pressed."));
  // Reads -shot as --shot instead of as the four one-letter options s, h, o and t.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions(Options());
  parser.addPositionalArgument(QStringLiteral("on|off"), QStringLiteral("After --autostart."), QStringLiteral("[on|off]"));
  // parse() only reports failure, where process() would print the error and end the program
  // itself.
  if (!parser.parse(arguments)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      // The parser gives names without their dashes, so they are put back by length: x is shown as
      // -x, foo as --foo.
      const QString dashes = unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
      return Bad(QStringLiteral("unknown option %1%2; the options are %3")
                     .arg(dashes, unknown.first(), AllowedOptions()));
    }
    // A missing value: Qt's own words name the option.
    return Bad(parser.errorText());
  }

  CommandLine line;
  StartOptions& options = line.options;
  // A value given twice would leave one of them unheard.
  for (const QCommandLineOption& option : Options()) {
    // An option with a value is counted by its values, so --delay 5 --delay=6 counts as two; a
    // flag is counted among the raw arguments.
    const QString name = option.names().first();
    // A flag's values are not asked for: Qt 6.8 warns on stderr when they are.
    const bool flag = option.valueName().isEmpty();
    if (parser.isSet(name) && (flag ? arguments.count(QStringLiteral("--") + name) > 1 : parser.values(name).size() > 1))
      return Bad(QStringLiteral("--%1 is given more than once; give it once").arg(name));
  }
  if (parser.isSet(kSaveTo)) {
    const QString path = parser.value(kSaveTo);
    if (path.isEmpty()) return Bad(QStringLiteral("--save-to \"\": give the path of the shots' file"));
    options.saveTo = path;
  }
  // The numbers, each in its range.
  const struct {
    const QString& name;
    int low, high;
    const char* what;
    // A reference to the field in options, so the loop below stores its result there although the
    // table is const.
    std::optional<int>& into;
  } numbers[] = {{kDelay, 0, 99999, "whole milliseconds", options.delay},
                 {kJpegQuality, 0, 100, "whole numbers", options.jpegQuality},
                 {kPngLevel, 0, 9, "whole numbers", options.pngLevel}};
  for (const auto& number : numbers) {
    if (!parser.isSet(number.name)) continue;
    // A value out of range leaves the field empty, and that is the error test: --png-level 10
    // gives nullopt and is refused, while --png-level 0 holds a 0 and passes.
    number.into = WholeNumber(parser.value(number.name), number.low, number.high);
    if (!number.into)
      return Bad(QStringLiteral("--%1 %2: allowed are %3 from %4 to %5")
                     .arg(number.name, Quoted(parser.value(number.name)), QLatin1String(number.what))
                     .arg(number.low)
                     .arg(number.high));
  }
  options.noDelay = parser.isSet(kNoDelay);
  // This asks whether a delay was given, not whether it is above zero: --delay 0 clashes with
  // --no-delay too.
  if (options.delay && options.noDelay) return Bad(QStringLiteral("--delay and --no-delay: give one of them"));
  for (const auto& [name, key] : {std::pair{kShotKey, &options.shotKey}, std::pair{kShowHideKey, &options.showHideKey}}) {
    if (!parser.isSet(name)) continue;
    *key = HotKeyFromText(parser.value(name));
    // Tests that the text was understood, not that the key is nonzero: a key value of 0 would
    // still count as given.
    if (!*key)
      return Bad(QStringLiteral("--%1 %2: allowed is a key with Ctrl or Alt (and Shift), as its field shows it: "
                                "\"Ctrl + Alt + <\", \"Shift + Ctrl + Alt + F12\", or \"None\"")
                     .arg(name, Quoted(parser.value(name))));
  }
  options.on = parser.isSet(kOn);
  options.hidden = parser.isSet(kHidden);
  // Rebuilds the options in the table's order, name and value as separate items: --delay=500
  // becomes --delay and 500. The value is the text as typed, so it can be parsed again at login.
  // --no-delay has no value to add. --on and --hidden are not in the table and so never get into
  // settings.
  for (const QString& name : kSettingOptions) {
    if (!parser.isSet(name)) continue;
    options.settings << QStringLiteral("--") + name;
    if (name != kNoDelay) options.settings << parser.value(name);
  }

  // At most one thing to do besides running the window.
  QStringList commands;
  // --on and --hidden are left out: they go with running the window.
  for (const QString& name : {kHelp, kVersion, kShot, kShowHide, kAutostart})
    if (parser.isSet(name)) commands << QStringLiteral("--") + name;
  if (commands.size() > 1) return Bad(commands.join(QStringLiteral(" and ")) + QStringLiteral(": give one of them"));
  const QStringList positional = parser.positionalArguments();
  // Comes before the general refusal of positional arguments, as --autostart is the one option
  // that takes a word.
  if (parser.isSet(kAutostart)) {
    if (positional.size() > 1 ||
        (positional.size() == 1 && positional[0] != QLatin1String("on") && positional[0] != QLatin1String("off")))
      return Bad(QStringLiteral("--autostart %1: allowed are \"on\", \"off\" or nothing").arg(Quoted(positional.join(' '))));
    // value(0) gives an empty string when no word was given, which stands for "say how it is".
    line.autostart = positional.value(0);
    // Only "on" has an entry to put options in; with "off" or alone they would be dropped unheard.
    if (line.autostart != QLatin1String("on") && options.Any())
      return Bad(QStringLiteral("--autostart %1 takes no other options; they go with --autostart on")
                     .arg(line.autostart.isEmpty() ? QString() : line.autostart).trimmed());
    line.command = StartCommand::kAutostart;
    return line;
  }
  if (!positional.isEmpty())
    return Bad(QStringLiteral("%1: kestrel takes no file or word, only options (%2)")
                   .arg(Quoted(positional.first()), AllowedOptions()));
  // Any() covers the settings as well as --on and --hidden, so --shot --delay 5 is refused.
  if (!commands.isEmpty() && options.Any())
    return Bad(commands.first() + QStringLiteral(" takes no other options"));
  // When none of these is set, the command keeps its default, kRun.
  if (parser.isSet(kHelp)) {
    line.command = StartCommand::kHelp;
    line.text = parser.helpText();
  } else if (parser.isSet(kVersion)) {
    line.command = StartCommand::kVersion;
    line.text = QStringLiteral("kestrel " KESTREL_VERSION "\n");
  } else if (parser.isSet(kShot)) {
    line.command = StartCommand::kShot;
  } else if (parser.isSet(kShowHide)) {
    line.command = StartCommand::kShowHide;
  }
  return line;
}

// Touches only what was given; everything else keeps the window's own start values. on and hidden
// are not handled here. The image settings must be in place before the switch goes ON, when each
// shot's writer copies them.
void ApplyStartOptions(const StartOptions& options, TForm1& form) {
  if (options.saveTo) form.edtSAVETO->setText(*options.saveTo);
  if (options.delay) {
    form.cbxSSDELAY->setChecked(true);
    // The field's own range is 0 to 99999, the same as the parser's check; the two must be changed
    // together.
    form.speSSDELAY->SetValue(*options.delay);
  }
  if (options.noDelay) form.cbxSSDELAY->setChecked(false);
  if (options.shotKey) form.htkSS->SetValue(*options.shotKey);
  if (options.showHideKey) form.htkSHOWHIDE->SetValue(*options.showHideKey);
  // The casts lose nothing after parsing, which limits the quality to 100 and the level to 9.
  if (options.jpegQuality) form.ShotJpeg().JpegQuality = static_cast<std::uint8_t>(*options.jpegQuality);
  if (options.pngLevel) form.ShotPng().DeflateLevel = static_cast<std::uint8_t>(*options.pngLevel);
}

}  // namespace kestrel

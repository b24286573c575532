/*
 * Writes, removes and describes the desktop entry that starts kestrel at login. The three
 * operations take the entry's path from the same function, so they act on one file. The command it
 * runs is built in two layers: each argument is quoted for the Exec key, then the joined line is
 * escaped as a desktop-entry string. Writing and removing return the text for the user, or an
 * empty string with the reason in problem.
 */
#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "platform/core/errors.h"
#include "platform/core/output_file.h"
#include "platform/session_bus/bus_actions.h"

namespace kestrel {
namespace {

QString AutostartFolder() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // XDG's base directory rules ignore a relative XDG_CONFIG_HOME.
  if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart");
}

// One argument as the Exec key wants it: in double quotes when it holds a reserved character, with ", `,
// $ and \ escaped inside them; % doubled, as it would start a field code.
QString ExecArgument(const QString& argument) {
  // Any one of these characters puts the whole argument in quotes; only four of them also get a
  // backslash.
  static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  // An empty argument is quoted too: written as "" it stays an argument, where a bare nothing
  // would be lost among the joining spaces.
  bool quote = argument.isEmpty();
  for (QChar c : argument) quote = quote || kReserved.contains(c);
  QString out;
  for (QChar c : argument) {
    if (c == QLatin1Char('%')) {
      out += QStringLiteral("%%");
      continue;
    }
    if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
      out += QLatin1Char('\\');
    out += c;
  }
  return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

// A string value of a desktop entry: backslashes and line breaks escaped.
QString StringValue(const QString& text) {
  // A raw line break would end the Exec line early, so it is written as a backslash and a letter.
  QString out;
  for (QChar c : text) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else
      out += c;
  }
  return out;
}

// The Exec value of the entry at path, as written; empty when there is none.
QString ExecOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QTextStream in(&file);
  while (!in.atEnd()) {
    // The first Exec line wins, in whatever group it stands, and its value keeps its quotes and
    // escapes.
    const QString line = in.readLine();
    if (line.startsWith(QLatin1String("Exec="))) return line.mid(5);
  }
  return {};
}

}  // namespace

QString AutostartEntryPath() {
  return AutostartFolder() + QLatin1Char('/') + QLatin1String(kApplicationId) + QStringLiteral(".desktop");
}

QString DesktopExecValue(const QString& program, const QStringList& arguments) {
  QStringList parts{ExecArgument(program)};
  for (const QString& argument : arguments) parts << ExecArgument(argument);
  // Escaping comes after quoting, so the backslashes that quoting added are doubled: the argument
  // a$b is quoted as "a\$b" and written as "a\\$b".
  return StringValue(parts.join(QLatin1Char(' ')));
}

QString WriteAutostartEntry(const QString& program, const QStringList& settings, std::string& problem) {
  // The two flags are added here, so settings must not carry them: ParseCommandLine refuses a flag
  // given twice, and the entry would then fail at login.
  const QString exec = DesktopExecValue(program, QStringList{QStringLiteral("--on"), QStringLiteral("--hidden")} + settings);
  // One arg call fills both placeholders and does not rescan what it inserts: a setting holding %2
  // arrives as %%2 and is left alone.
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=kestrel\n"
                            "Comment=Save a screenshot of the whole screen at a hot key; started at login, ON "
                            "and hidden (kestrel --autostart off ends that)\n"
                            "Exec=%1\n"
                            "Icon=%2\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
                            .arg(exec, QLatin1String(kApplicationId));
  const QString folder = AutostartFolder();
  if (!QDir().mkpath(folder)) {
    problem = "cannot make the folder " + QFile::encodeName(folder).toStdString();
    return {};
  }
  const std::string path = QFile::encodeName(AutostartEntryPath()).toStdString();
  const QByteArray bytes = entry.toUtf8();
  // An empty reason counts as success.
  const std::string why = FailureOf([&] {
    OutputFile file(path);
    file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    file.Commit();
  });
  if (!why.empty()) {
    problem = "cannot write " + path + ": " + why;
    return {};
  }
  return QStringLiteral("kestrel starts at login, ON and hidden: %1 runs %2\n").arg(AutostartEntryPath(), exec);
}

QString RemoveAutostartEntry(std::string& problem) {
  const QString path = AutostartEntryPath();
  // Nothing to remove is an answer, not a failure: problem stays untouched.
  if (!QFileInfo::exists(path)) return QStringLiteral("kestrel did not start at login (there is no %1)\n").arg(path);
  QFile file(path);
  if (!file.remove()) {
    problem = "cannot remove " + QFile::encodeName(path).toStdString() + ": " + file.errorString().toStdString();
    return {};
  }
  return QStringLiteral("kestrel no longer starts at login (%1 removed)\n").arg(path);
}

QString DescribeAutostartEntry() {
  const QString path = AutostartEntryPath();
  if (!QFileInfo::exists(path))
    return QStringLiteral("kestrel does not start at login (kestrel --autostart on [options] makes it)\n");
  return QStringLiteral("kestrel starts at login: %1 runs %2\n").arg(path, ExecOf(path));
}

}  // namespace kestrel

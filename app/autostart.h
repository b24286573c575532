// Starting kestrel at login: the XDG autostart entry ($XDG_CONFIG_HOME/autostart/org.example.kestrel.desktop)
// that starts kestrel ON and hidden with the options the user gave. The entry is the one thing kestrel
// stores, and only when asked.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace kestrel {

// Where the entry is: $XDG_CONFIG_HOME/autostart, ~/.config/autostart without it.
QString AutostartEntryPath();

// The Exec line's value for program and its arguments, quoted as desktop entries quote them.
QString DesktopExecValue(const QString& program, const QStringList& arguments);

// `--autostart on`: writes the entry starting program with --on --hidden and settings. Returns what to
// tell the user (stdout) or, through problem, why it could not be written.
QString WriteAutostartEntry(const QString& program, const QStringList& settings, std::string& problem);
// `--autostart off`: removes the entry; says what was done.
QString RemoveAutostartEntry(std::string& problem);
// `--autostart`: whether kestrel starts at login, and with what.
QString DescribeAutostartEntry();

}  // namespace kestrel

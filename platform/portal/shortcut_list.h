// The GlobalShortcuts portal's lists of shortcuts, a(sa{sv}): each an id and its properties
// ("description", "preferred_trigger" asked for; "trigger_description" as the desktop bound it).
#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace kestrel::portal {

struct Shortcut {
  QString id;
  QVariantMap properties;
};
using ShortcutList = QList<Shortcut>;

QDBusArgument& operator<<(QDBusArgument& arg, const Shortcut& s);
const QDBusArgument& operator>>(const QDBusArgument& arg, Shortcut& s);

// Makes the list a type QtDBus sends and reads; once is enough, more do no harm.
void RegisterShortcutTypes();
// A list as it comes in a portal's results (still marshalled, or already read).
ShortcutList ShortcutsFrom(const QVariant& value);

}  // namespace kestrel::portal

Q_DECLARE_METATYPE(kestrel::portal::Shortcut)

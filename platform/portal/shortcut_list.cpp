/*
 * Marshals shortcuts to and from D-Bus structures, which lets QtDBus carry whole lists of them
 * once the types are registered.
 */
#include "platform/portal/shortcut_list.h"

#include <QDBusMetaType>

namespace kestrel::portal {

QDBusArgument& operator<<(QDBusArgument& arg, const Shortcut& s) {
  arg.beginStructure();
  arg << s.id << s.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Shortcut& s) {
  arg.beginStructure();
  arg >> s.id >> s.properties;
  arg.endStructure();
  return arg;
}

void RegisterShortcutTypes() {
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<ShortcutList>();
}

ShortcutList ShortcutsFrom(const QVariant& value) {
  // A list still marshalled is read through operator>> above; any other value that holds no
  // ShortcutList gives an empty list.
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<ShortcutList>(value.value<QDBusArgument>());
  return value.value<ShortcutList>();
}

}  // namespace kestrel::portal

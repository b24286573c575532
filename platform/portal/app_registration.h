// Desktops that need to know which program calls them (GNOME's hot keys, every GlobalShortcuts portal
// from 1.21 on) learn kestrel's app id from the portal's Registry, before any other portal call on the
// same connection. Portals without a Registry (1.16) know programs otherwise: nothing changes there.
#pragma once

#include <functional>

class QDBusConnection;
class QObject;

namespace kestrel::portal {

// Registers kestrel's app id on this connection, once per connection, without waiting: done hears
// whether the portal knows kestrel by its app id on the connection, within this call when it was
// registered or tried before, else from context's event loop (never once context is gone). Failure is
// never fatal: a portal that cannot find kestrel's desktop file still serves it as a program without an
// app id, and that is said on stderr once.
void BeginRegisterAppId(QDBusConnection& bus, QObject* context, std::function<void(bool known)> done);
// Whether any of this process's connections got kestrel's app id registered: the desktop then names
// kestrel in its questions.
bool KnownByAppId();

}  // namespace kestrel::portal

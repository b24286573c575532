// GIO's D-Bus client for the test process, where a call needs a connection of its own that lasts (a
// RemoteDesktop session lives as long as the connection that made it; a well-known name must be owned
// by the connection that calls). Errors are std::runtime_error with D-Bus's own words.
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace kestrel::test {

// A new connection to the bus at address; the caller unrefs it (g_object_unref).
GDBusConnection* ConnectBus(const std::string& address, const std::string& who);
// A method call; its reply, which the caller unrefs (g_variant_unref). Takes parameters' reference.
GVariant* CallBus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                  const char* method, GVariant* parameters, const std::string& who);

}  // namespace kestrel::test

/*
 * Wraps two blocking GIO calls, connecting to a bus and calling a method on it, so that a failure
 * becomes a std::runtime_error that starts with the caller's who. The connection and the reply
 * belong to the caller, who must unref them.
 */
#include "tests/support/gio_bus.h"

#include <gio/gio.h>

#include <stdexcept>

namespace kestrel::test {
namespace {

[[noreturn]] void Fail(GError* error, const std::string& what) {
  // The message is copied first because g_error_free releases it.
  const std::string why = error ? error->message : "no reason given";
  if (error) g_error_free(error);
  throw std::runtime_error(what + ": " + why);
}

}  // namespace

GDBusConnection* ConnectBus(const std::string& address, const std::string& who) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) Fail(error, who + ": cannot connect to " + address);
  return bus;
}

GVariant* CallBus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                  const char* method, GVariant* parameters, const std::string& who) {
  GError* error = nullptr;
  // The wait ends after 10000 ms. A floating parameters variant is consumed by the call.
  GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) Fail(error, who + ": " + method);
  return reply;
}

}  // namespace kestrel::test

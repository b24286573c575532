/*
 * Asks a running gnome-shell over D-Bus about its windows and applications. ShellWindows turns one
 * Introspect reply into plain structs, and ShellShowsWindow takes a new listing from it at each
 * call, so nothing is cached. The two other public functions build a JavaScript expression, put
 * the caller's text in with Quoted and let EvalTrue run it in the shell. Each call opens its own
 * connection and drops its reference also when the bus call throws.
 */
#include "tests/support/gnome_shell_windows.h"

#include <gio/gio.h>

#include "tests/support/gio_bus.h"

namespace kestrel::test {
namespace {

// "&s" lends a pointer into properties instead of a copy, so the text is copied into the returned
// string while properties is still alive. A missing key, or one of another type, gives "".
std::string Text(GVariant* properties, const char* key) {
  const gchar* value = nullptr;
  return g_variant_lookup(properties, key, "&s", &value) && value ? value : "";
}

bool Flag(GVariant* properties, const char* key) {
  gboolean value = FALSE;
  return g_variant_lookup(properties, key, "b", &value) && value;
}

// Runs a script in the shell; whether it ran and gave "true".
bool EvalTrue(const std::string& busAddress, const std::string& script, const char* who) {
  GDBusConnection* bus = ConnectBus(busAddress, who);
  GVariant* reply = nullptr;
  try {
    reply = CallBus(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                    g_variant_new("(s)", script.c_str()), who);
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
  gboolean ok = FALSE;
  const gchar* result = nullptr;
  g_variant_get(reply, "(b&s)", &ok, &result);
  // Eval hands back the script's value as text, so a boolean true arrives as "true". The
  // comparison must come before the unref, since result points into reply.
  const bool yes = ok && result && std::string(result) == "true";
  g_variant_unref(reply);
  g_object_unref(bus);
  return yes;
}

// Makes a JavaScript string literal: say "hi" becomes "say \"hi\"", and a backslash is doubled, so
// neither character ends or alters the literal.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::vector<ShellWindow> ShellWindows(const std::string& busAddress) {
  const char* who = "ShellWindows";
  GDBusConnection* bus = ConnectBus(busAddress, who);
  GVariant* reply = nullptr;
  try {
    reply = CallBus(bus, "org.gnome.Shell", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect", "GetWindows",
                    nullptr, who);
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
  std::vector<ShellWindow> windows;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a{ta{sv}})", &iter);
  guint64 id = 0;
  GVariant* properties = nullptr;
  // g_variant_iter_loop frees the previous properties at each step and the last one when it ends,
  // so the body must neither unref it nor leave the loop early.
  while (g_variant_iter_loop(iter, "{t@a{sv}}", &id, &properties))
    windows.push_back({Text(properties, "title"), Text(properties, "wm-class"), Text(properties, "app-id"),
                       Flag(properties, "has-focus"), Flag(properties, "is-hidden")});
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  g_object_unref(bus);
  return windows;
}

// A hidden window of that title does not end the search, as a later one with the same title may be
// shown.
bool ShellShowsWindow(const std::string& busAddress, const std::string& title) {
  for (const ShellWindow& w : ShellWindows(busAddress))
    if (w.title == title && !w.hidden) return true;
  return false;
}

bool ActivateShellWindow(const std::string& busAddress, const std::string& title) {
  return EvalTrue(busAddress,
                  "(() => { const w = global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() "
                  "=== " + Quoted(title) + ").pop(); if (!w) return false; w.activate(global.get_current_time()); "
                  "return true; })()",
                  "ActivateShellWindow");
}

bool ShellKnowsApp(const std::string& busAddress, const std::string& desktopId) {
  return EvalTrue(busAddress, "imports.gi.Shell.AppSystem.get_default().lookup_app(" + Quoted(desktopId) + ") !== null",
                  "ShellKnowsApp");
}

}  // namespace kestrel::test

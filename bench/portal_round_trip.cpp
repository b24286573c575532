// portal_round_trip N [KEEP]: the screenshot portal's own round trip, as its plainest client makes it, N
// times on the session bus of DBUS_SESSION_BUS_ADDRESS: Screenshot without asking, then wait for the
// request's Response. Prints each time in ms, one a line. The portal's files are removed, except that the
// last one is copied to KEEP when given (for an encode of the very same picture). Runs inside a desktop
// session as its user, so that the portal sees an ordinary program; exits 1 with the reason on stderr.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Answer {
  bool done = false;
  guint32 response = 2;
  std::string uri;
};

void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
  const gchar* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri)) answer->uri = uri;
  g_variant_unref(results);
  answer->done = true;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "portal_round_trip: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  const char* keep = argc > 2 ? argv[2] : nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return Fail(error->message);
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  for (int i = 0; i < count; ++i) {
    const std::string token = "bench" + std::to_string(i);
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    Answer answer;
    // Subscribed before the call, as the portal's protocol asks, so the answer cannot slip past.
    const guint id = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop",
                                                        "org.freedesktop.portal.Request", "Response", path.c_str(),
                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &answer, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    const auto start = std::chrono::steady_clock::now();
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop",
                                                  "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Screenshot",
                                                  "Screenshot", g_variant_new("(sa{sv})", "", &options), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) return Fail(std::string("Screenshot: ") + error->message);
    g_variant_unref(reply);
    const auto limit = start + std::chrono::seconds(10);
    while (!answer.done && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    g_dbus_connection_signal_unsubscribe(bus, id);
    if (!answer.done) return Fail("the portal did not answer within 10 s");
    if (answer.response != 0) return Fail("the portal answered " + std::to_string(answer.response));
    gchar* file = g_filename_from_uri(answer.uri.c_str(), nullptr, nullptr);
    if (!file) return Fail("the portal's answer names no file: " + answer.uri);
    if (keep && i == count - 1) {
      GFile* from = g_file_new_for_path(file);
      GFile* to = g_file_new_for_path(keep);
      const gboolean kept = g_file_copy(from, to, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &error);
      g_object_unref(from);
      g_object_unref(to);
      if (!kept) return Fail(std::string("cannot keep the picture: ") + error->message);
    }
    unlink(file);
    g_free(file);
    std::printf("%.3f\n", ms);
    std::fflush(stdout);
  }
  g_object_unref(bus);
  return 0;
}

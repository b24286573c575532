#include "platform/wayland_outputs/connection.h"

#include <wayland-client.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kestrel::wl {
namespace {

void OnSyncDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {OnSyncDone};

}  // namespace

wl_display* ConnectDisplay(const char* display) {
  if (!display) {
    display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return nullptr;
  }
  return wl_display_connect(display);
}

Exception Failure(const std::string& what) { return Exception("Screen capture: " + what); }

void ConnectionLost(wl_display* display) {
  const int code = wl_display_get_error(display);
  std::string why = "lost the connection to the compositor";
  if (code == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t error = wl_display_get_protocol_error(display, &interface, &id);
    why += " (protocol error " + std::to_string(error) + " on " + (interface ? interface->name : "an object") + ")";
  } else if (code != 0) {
    why += std::string(" (") + std::strerror(code) + ")";
  }
  throw Failure(why);
}

// Our own connection has no other reader, so the prepare/read pair never waits for another thread.
void WaitFor(wl_display* display, const std::function<bool()>& done, const char* what) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(kAnswerSeconds);
  const int fd = wl_display_get_fd(display);
  for (;;) {
    if (wl_display_dispatch_pending(display) < 0) ConnectionLost(display);
    if (done()) return;
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) ConnectionLost(display);
    }
    if (done()) {
      wl_display_cancel_read(display);
      return;
    }
    // Requests go out first; a full socket waits for the compositor to read like any answer.
    short events = POLLIN;
    // A closed socket (EPIPE) still has to be read: the compositor's last words may be a protocol error.
    if (wl_display_flush(display) < 0 && errno != EPIPE) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display);
        ConnectionLost(display);
      }
      events |= POLLOUT;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      wl_display_cancel_read(display);
      throw Failure(std::string("the compositor did not answer (") + what + ")");
    }
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno != EINTR) {
      wl_display_cancel_read(display);
      throw Failure(std::string("cannot wait for the compositor: ") + std::strerror(errno));
    }
    if (n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP))) {
      // A hung-up socket reads as the end of the stream, which marks the display as failed.
      if (wl_display_read_events(display) < 0) ConnectionLost(display);
    } else {
      wl_display_cancel_read(display);
    }
  }
}

void Roundtrip(wl_display* display, const char* what) {
  if (wl_display_get_error(display) != 0) ConnectionLost(display);
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (!callback) ConnectionLost(display);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  struct Guard {
    wl_callback* c;
    ~Guard() { wl_callback_destroy(c); }
  } guard{callback};
  WaitFor(display, [&] { return done; }, what);
}

}  // namespace kestrel::wl

// kestrel's capture: X11ScreenCapture::CaptureInto the shot bitmap, as each shot runs it (MIT-SHM, the
// segment and the bitmap kept across shots). Needs an X server: without DISPLAY nothing is registered.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "bench/harness.h"
#include "platform/core/bitmap.h"
#include "platform/x11/x11_screen_capture.h"

namespace kestrel::bench {
namespace {

struct Connection {
  Connection() {
    conn = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      throw std::runtime_error("cannot connect to the X server");
    }
  }
  ~Connection() { xcb_disconnect(conn); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* conn = nullptr;
  int screen = 0;
};

struct CaptureRig {
  Connection connection;  // outlives the capture
  X11ScreenCapture capture{connection.conn, connection.screen};
  TBitmap bitmap;
};

void Register(const Context&) {
  if (!std::getenv("DISPLAY")) return;
  try {
    auto rig = std::make_shared<CaptureRig>();
    const ScreenRect r = rig->capture.PrimaryRect();
    Add("capture_kestrel", ScreenSubject(r.width, r.height), [rig](benchmark::State& st) {
      for (auto _ : st) {
        rig->capture.CaptureInto(rig->bitmap);
        benchmark::DoNotOptimize(rig->bitmap.Row(0));
      }
    }, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture_kestrel skipped: %s\n", e.what());
  }
}

const GroupRegistration registration(&Register);

}  // namespace
}  // namespace kestrel::bench

// Screen capture on a wlroots compositor: kestrel's WlrScreencopyCapture::CaptureInto (a round trip for
// output changes, then the frame into the kept buffer) beside a bare screen-copy client that copies the
// first output into one kept wl_shm buffer and does nothing else. Needs WAYLAND_DISPLAY (a sway session);
// without it, or without screen copies, nothing is registered.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bare_screencopy.h"
#include "bench/harness.h"
#include "platform/core/bitmap.h"
#include "platform/wayland/screencopy_protocol.h"
#include "platform/wayland/wlr_screencopy_capture.h"

namespace kestrel::bench {
namespace {

struct KestrelRig {
  std::unique_ptr<WlrScreencopyCapture> capture = WlrScreencopyCapture::Open();
  TBitmap bitmap;
};

void Register(const Context&) {
  if (!std::getenv("WAYLAND_DISPLAY")) return;
  try {
    auto bare = std::make_shared<BareScreencopy>();
    Add("screencopy_bare", ScreenSubject(bare->Width(), bare->Height()), [bare](benchmark::State& st) {
      for (auto _ : st) {
        bare->Shot();
        benchmark::DoNotOptimize(bare->Pixels());
      }
    }, true);
    auto rig = std::make_shared<KestrelRig>();
    if (!rig->capture) throw std::runtime_error("WlrScreencopyCapture::Open found no screen copies");
    rig->capture->CaptureInto(rig->bitmap);  // the buffer is made before timing, as at switch-ON
    Add("screencopy_kestrel", ScreenSubject(rig->bitmap.Width(), rig->bitmap.Height()), [rig](benchmark::State& st) {
      for (auto _ : st) {
        rig->capture->CaptureInto(rig->bitmap);
        benchmark::DoNotOptimize(rig->bitmap.Row(0));
      }
    }, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screencopy benchmarks skipped: %s\n", e.what());
  }
}

const GroupRegistration registration(&Register);

}  // namespace
}  // namespace kestrel::bench

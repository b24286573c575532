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

#include "bench/harness.h"
#include "platform/core/bitmap.h"
#include "platform/wayland/screencopy_protocol.h"
#include "platform/wayland/wlr_screencopy_capture.h"

namespace kestrel::bench {
namespace {

// The least a screen-copy client does per shot: capture_output, copy into the same buffer, wait for ready.
class BareScreencopy {
 public:
  BareScreencopy() {
    display_ = wl_display_connect(nullptr);
    if (!display_) throw std::runtime_error("no Wayland display");
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistry, this);
    wl_display_roundtrip(display_);
    if (!shm_ || !output_ || !manager_) throw std::runtime_error("no wl_shm, wl_output or screen copies");
    Shot();  // learns the buffer's size and makes it
  }
  ~BareScreencopy() {
    if (buffer_) wl_buffer_destroy(buffer_);
    if (pixels_) munmap(pixels_, size_);
    if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
    if (output_) wl_output_destroy(output_);
    if (shm_) wl_shm_destroy(shm_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }
  BareScreencopy(const BareScreencopy&) = delete;
  BareScreencopy& operator=(const BareScreencopy&) = delete;

  void Shot() {
    auto* manager = reinterpret_cast<wl_proxy*>(manager_);
    auto* frame = wl_proxy_marshal_flags(manager, wlr::kManagerCaptureOutput, &wlr::screencopy_frame_interface,
                                         wl_proxy_get_version(manager), 0, nullptr, 0, output_);
    state_ = {};
    wl_proxy_add_listener(frame, reinterpret_cast<void (**)(void)>(const_cast<wlr::ScreencopyFrameListener*>(&kFrame)),
                          this);
    const bool v3 = wl_proxy_get_version(frame) >= 3;
    while (!state_.failed && !(v3 ? state_.bufferDone : state_.buffer)) wl_display_dispatch(display_);
    if (!state_.failed) {
      if (!buffer_) MakeBuffer();
      wl_proxy_marshal_flags(frame, wlr::kFrameCopy, nullptr, wl_proxy_get_version(frame), 0, buffer_);
      while (!state_.failed && !state_.ready) wl_display_dispatch(display_);
    }
    wl_proxy_marshal_flags(frame, wlr::kFrameDestroy, nullptr, wl_proxy_get_version(frame), WL_MARSHAL_FLAG_DESTROY);
    if (state_.failed) throw std::runtime_error("the compositor refused the copy");
  }
  int Width() const { return static_cast<int>(width_); }
  int Height() const { return static_cast<int>(height_); }
  const void* Pixels() const { return pixels_; }

 private:
  struct State {
    bool buffer = false, bufferDone = false, ready = false, failed = false;
  };

  void MakeBuffer() {
    size_ = std::size_t{stride_} * height_;
    const int fd = memfd_create("bench-screencopy", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) throw std::runtime_error("memfd failed");
    pixels_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size_));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_),
                                        static_cast<std::int32_t>(stride_), format_);
    wl_shm_pool_destroy(pool);
    close(fd);
  }

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<BareScreencopy*>(data);
    const std::string i = interface;
    if (i == wl_shm_interface.name && !self->shm_) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (i == wl_output_interface.name && !self->output_) {
      self->output_ = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    } else if (i == wlr::screencopy_manager_interface.name && !self->manager_) {
      self->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
          wl_registry_bind(registry, name, &wlr::screencopy_manager_interface, std::min(version, wlr::kScreencopyVersion)));
    }
  }
  static void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
  static const wl_registry_listener kRegistry;

  static BareScreencopy* Self(void* data) { return static_cast<BareScreencopy*>(data); }
  static const wlr::ScreencopyFrameListener kFrame;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_output* output_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  wl_buffer* buffer_ = nullptr;
  void* pixels_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t format_ = 0, width_ = 0, height_ = 0, stride_ = 0;
  State state_;
};

const wl_registry_listener BareScreencopy::kRegistry = {Global, GlobalRemove};
const wlr::ScreencopyFrameListener BareScreencopy::kFrame = {
    [](void* d, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t w, std::uint32_t h, std::uint32_t stride) {
      Self(d)->format_ = format;
      Self(d)->width_ = w;
      Self(d)->height_ = h;
      Self(d)->stride_ = stride;
      Self(d)->state_.buffer = true;
    },
    [](void*, zwlr_screencopy_frame_v1*, std::uint32_t) {},
    [](void* d, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) { Self(d)->state_.ready = true; },
    [](void* d, zwlr_screencopy_frame_v1*) { Self(d)->state_.failed = true; },
    [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void* d, zwlr_screencopy_frame_v1*) { Self(d)->state_.bufferDone = true; },
};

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

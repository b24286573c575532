#include "platform/wayland/wlr_screencopy_capture.h"

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client-protocol.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "platform/wayland/screencopy_protocol.h"
#include "platform/wayland/shm_formats.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

// How long the compositor may take to answer one request. A frame normally comes within one refresh; this
// only stops a hung compositor from hanging the shot.
constexpr auto kAnswerTime = std::chrono::seconds(5);

Exception Failure(const std::string& what) { return Exception("Screen capture: " + what); }

// The protocol's requests, as wayland-scanner would write them for the client side.
zwlr_screencopy_frame_v1* CaptureOutput(zwlr_screencopy_manager_v1* manager, int overlayCursor, wl_output* output) {
  auto* proxy = reinterpret_cast<wl_proxy*>(manager);
  return reinterpret_cast<zwlr_screencopy_frame_v1*>(
      wl_proxy_marshal_flags(proxy, wlr::kManagerCaptureOutput, &wlr::screencopy_frame_interface,
                             wl_proxy_get_version(proxy), 0, nullptr, overlayCursor, output));
}

void DestroyManager(zwlr_screencopy_manager_v1* manager) {
  auto* proxy = reinterpret_cast<wl_proxy*>(manager);
  wl_proxy_marshal_flags(proxy, wlr::kManagerDestroy, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

void CopyFrame(zwlr_screencopy_frame_v1* frame, wl_buffer* buffer) {
  auto* proxy = reinterpret_cast<wl_proxy*>(frame);
  wl_proxy_marshal_flags(proxy, wlr::kFrameCopy, nullptr, wl_proxy_get_version(proxy), 0, buffer);
}

void DestroyFrame(zwlr_screencopy_frame_v1* frame) {
  auto* proxy = reinterpret_cast<wl_proxy*>(frame);
  wl_proxy_marshal_flags(proxy, wlr::kFrameDestroy, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// What the compositor tells about one frame.
struct FrameState {
  bool shmOffered = false;  // a buffer event came
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool bufferDone = false;  // version 3: every buffer event has come
  std::uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
};

}  // namespace

struct wlr::CaptureState {
  struct Output {
    std::uint32_t name = 0;  // the global's
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    bool placed = false;  // the logical position and size are known
    int x = 0, y = 0, width = 0, height = 0;
    int modeWidth = 0, modeHeight = 0;
    std::string label;  // "HEADLESS-1", for messages

    ~Output() {
      if (xdg) zxdg_output_v1_destroy(xdg);
      if (!output) return;
      if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output);
      else
        wl_output_destroy(output);
    }
    ScreenRect Rect() const {
      if (placed) return {x, y, width, height};
      return {0, 0, modeWidth, modeHeight};
    }
  };

  // The kept buffer: the compositor's wl_buffer and our mapping of the same memory.
  struct Buffer {
    wl_buffer* buffer = nullptr;
    std::shared_ptr<SharedMapping> memory;
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  };

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  std::uint32_t shmName = 0;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::uint32_t managerName = 0;
  zxdg_output_manager_v1* xdgManager = nullptr;
  std::uint32_t xdgManagerName = 0;
  std::vector<std::unique_ptr<Output>> outputs;  // in the order the compositor announced them
  unsigned bound = 0;                            // outputs bound so far
  std::uint32_t capturing = 0;                   // the output global being copied, 0 between shots
  bool capturedGone = false;                     // ... and whether it went away meanwhile
  Buffer kept;

  ~CaptureState();

  void AddGlobal(std::uint32_t name, const char* interface, std::uint32_t version);
  void RemoveGlobal(std::uint32_t name);
  void WatchLayout(Output& o);

  [[noreturn]] void ConnectionLost();
  template <class Done>
  void WaitFor(Done done, const char* what);
  void Roundtrip(const char* what);
  void Refresh();
  Output* Primary();

  void DropBuffer();
  void MakeBuffer(const FrameState& frame);
};

namespace {

using Impl = wlr::CaptureState;

void OnGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<Impl*>(data)->AddGlobal(name, interface, version);
}
void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) { static_cast<Impl*>(data)->RemoveGlobal(name); }
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
                const char*, std::int32_t) {}
void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* o = static_cast<Impl::Output*>(data);
  o->modeWidth = width;
  o->modeHeight = height;
}
void OnOutputDone(void*, wl_output*) {}
void OnScale(void*, wl_output*, std::int32_t) {}
void OnOutputName(void* data, wl_output*, const char* name) { static_cast<Impl::Output*>(data)->label = name; }
void OnDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnOutputDone, OnScale, OnOutputName, OnDescription};

void OnLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* o = static_cast<Impl::Output*>(data);
  o->x = x;
  o->y = y;
  o->placed = true;
}
void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* o = static_cast<Impl::Output*>(data);
  o->width = width;
  o->height = height;
}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<Impl::Output*>(data)->label = name; }
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName,
                                                    OnXdgDescription};

void OnBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
              std::uint32_t stride) {
  auto* f = static_cast<FrameState*>(data);
  f->shmOffered = true;
  f->format = format;
  f->width = width;
  f->height = height;
  f->stride = stride;
}
void OnFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) { static_cast<FrameState*>(data)->flags = flags; }
void OnReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<FrameState*>(data)->ready = true;
}
void OnFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; }
void OnDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->bufferDone = true; }
const wlr::ScreencopyFrameListener kFrameListener = {OnBuffer, OnFlags,  OnReady,     OnFailed,
                                                     OnDamage, OnDmabuf, OnBufferDone};

void OnSyncDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {OnSyncDone};

// Destroys a frame however the shot ends.
struct FrameGuard {
  zwlr_screencopy_frame_v1* frame;
  ~FrameGuard() {
    if (frame) DestroyFrame(frame);
  }
};

}  // namespace

wlr::CaptureState::~CaptureState() {
  DropBuffer();
  outputs.clear();
  if (manager) DestroyManager(manager);
  if (xdgManager) zxdg_output_manager_v1_destroy(xdgManager);
  if (shm) wl_shm_destroy(shm);
  if (registry) wl_registry_destroy(registry);
  if (display) wl_display_disconnect(display);
}

void wlr::CaptureState::AddGlobal(std::uint32_t name, const char* interface, std::uint32_t version) {
  auto bind = [&](const wl_interface* i, std::uint32_t highest) {
    return wl_registry_bind(registry, name, i, std::min(version, highest));
  };
  const std::string what = interface;
  if (what == wl_shm_interface.name && !shm) {
    shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    shmName = name;
  } else if (what == wlr::screencopy_manager_interface.name && !manager) {
    manager = static_cast<zwlr_screencopy_manager_v1*>(bind(&wlr::screencopy_manager_interface, wlr::kScreencopyVersion));
    managerName = name;
  } else if (what == zxdg_output_manager_v1_interface.name && !xdgManager) {
    xdgManager = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
    xdgManagerName = name;
    for (auto& o : outputs) WatchLayout(*o);
  } else if (what == wl_output_interface.name) {
    auto o = std::make_unique<Output>();
    o->name = name;
    o->output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    WatchLayout(*o);
    outputs.push_back(std::move(o));
    ++bound;
  }
}

void wlr::CaptureState::WatchLayout(Output& o) {
  if (!xdgManager || o.xdg) return;
  o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgManager, o.output);
  zxdg_output_v1_add_listener(o.xdg, &kXdgOutputListener, &o);
}

void wlr::CaptureState::RemoveGlobal(std::uint32_t name) {
  if (name == capturing) capturedGone = true;
  auto gone = std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o->name == name; });
  if (gone != outputs.end()) {
    outputs.erase(gone);
  } else if (manager && name == managerName) {
    DestroyManager(manager);
    manager = nullptr;
  } else if (shm && name == shmName) {
    wl_shm_destroy(shm);
    shm = nullptr;
  } else if (xdgManager && name == xdgManagerName) {
    for (auto& o : outputs) {
      if (o->xdg) zxdg_output_v1_destroy(o->xdg);
      o->xdg = nullptr;
    }
    zxdg_output_manager_v1_destroy(xdgManager);
    xdgManager = nullptr;
  }
}

void wlr::CaptureState::ConnectionLost() {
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

// Reads and dispatches events until done() holds, waiting on the connection at most kAnswerTime. Our
// own connection has no other reader, so the prepare/read pair never waits for another thread.
template <class Done>
void wlr::CaptureState::WaitFor(Done done, const char* what) {
  const auto deadline = Clock::now() + kAnswerTime;
  const int fd = wl_display_get_fd(display);
  for (;;) {
    if (wl_display_dispatch_pending(display) < 0) ConnectionLost();
    if (done()) return;
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) ConnectionLost();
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
        ConnectionLost();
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
      if (wl_display_read_events(display) < 0) ConnectionLost();
    } else {
      wl_display_cancel_read(display);
    }
  }
}

// A bounded wl_display_roundtrip: every event the compositor sent before our request has been handled.
void wlr::CaptureState::Roundtrip(const char* what) {
  if (wl_display_get_error(display) != 0) ConnectionLost();
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (!callback) ConnectionLost();
  wl_callback_add_listener(callback, &kSyncListener, &done);
  struct Guard {
    wl_callback* c;
    ~Guard() { wl_callback_destroy(c); }
  } guard{callback};
  WaitFor([&] { return done; }, what);
}

// Handles every change of the outputs the compositor has sent so far. An output announced meanwhile tells
// its place only in answer to our binding it: one more round trip for those.
void wlr::CaptureState::Refresh() {
  for (int i = 0; i < 3; ++i) {
    const unsigned before = bound;
    Roundtrip("the outputs");
    if (bound == before) return;
  }
}

wlr::CaptureState::Output* wlr::CaptureState::Primary() {
  for (auto& o : outputs)
    if (o->placed && o->x == 0 && o->y == 0) return o.get();
  return outputs.empty() ? nullptr : outputs.front().get();
}

void wlr::CaptureState::DropBuffer() {
  if (kept.buffer) wl_buffer_destroy(kept.buffer);
  kept = Buffer{};  // a bitmap that adopted the pixels keeps them mapped
}

void wlr::CaptureState::MakeBuffer(const FrameState& frame) {
  DropBuffer();
  const std::size_t size = std::size_t{frame.stride} * frame.height;
  if (frame.width == 0 || frame.height == 0 || frame.stride < std::size_t{frame.width} * 4 ||
      size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      frame.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    throw Failure("the compositor asked for a buffer of " + std::to_string(frame.width) + "x" +
                  std::to_string(frame.height) + " pixels, stride " + std::to_string(frame.stride));
  }
  const int fd = memfd_create("kestrel-capture", MFD_CLOEXEC);
  if (fd < 0) throw Failure(std::string("cannot make shared memory: ") + std::strerror(errno));
  struct FdGuard {
    int fd;
    ~FdGuard() { close(fd); }
  } fdGuard{fd};
  if (ftruncate(fd, static_cast<off_t>(size)) != 0)
    throw Failure(std::string("cannot size shared memory: ") + std::strerror(errno));
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) throw Failure(std::string("cannot map shared memory: ") + std::strerror(errno));
  auto memory = std::make_shared<SharedMapping>(address, size, [](void* a, std::size_t n) { munmap(a, n); });

  // The pool only carries the memory over; the buffer keeps it alive on the compositor's side.
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height),
                                static_cast<std::int32_t>(frame.stride), frame.format);
  wl_shm_pool_destroy(pool);
  if (!buffer) ConnectionLost();
  kept.buffer = buffer;
  kept.memory = std::move(memory);
  kept.format = frame.format;
  kept.width = frame.width;
  kept.height = frame.height;
  kept.stride = frame.stride;
}

WlrScreencopyCapture::WlrScreencopyCapture(std::unique_ptr<wlr::CaptureState> state) : impl_(std::move(state)) {}
WlrScreencopyCapture::~WlrScreencopyCapture() = default;

std::unique_ptr<WlrScreencopyCapture> WlrScreencopyCapture::Open(const char* display) {
  if (!display) {
    // Without a Wayland session there is nothing to ask; libwayland would otherwise try "wayland-0".
    display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return nullptr;
  }
  auto impl = std::make_unique<wlr::CaptureState>();
  impl->display = wl_display_connect(display);
  if (!impl->display) return nullptr;
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &kRegistryListener, impl.get());
  impl->Roundtrip("the list of globals");
  if (!impl->manager || !impl->shm) return nullptr;
  impl->Refresh();
  return std::unique_ptr<WlrScreencopyCapture>(new WlrScreencopyCapture(std::move(impl)));
}

ScreenRect WlrScreencopyCapture::PrimaryRect() {
  impl_->Refresh();
  const wlr::CaptureState::Output* o = impl_->Primary();
  return o ? o->Rect() : ScreenRect{};
}

void WlrScreencopyCapture::CaptureInto(TBitmap& bitmap) {
  wlr::CaptureState& m = *impl_;
  // Outputs added, moved or resized since the last shot.
  m.Refresh();
  wlr::CaptureState::Output* output = m.Primary();
  if (!output) throw Failure("the compositor has no output");
  if (!m.manager || !m.shm) throw Failure("the compositor no longer offers screen copies");
  const std::string label = output->label.empty() ? "the output" : "the output " + output->label;

  FrameState frame;
  FrameGuard guard{CaptureOutput(m.manager, 0, output->output)};
  if (!guard.frame) m.ConnectionLost();
  wl_proxy_add_listener(reinterpret_cast<wl_proxy*>(guard.frame),
                        reinterpret_cast<void (**)(void)>(const_cast<wlr::ScreencopyFrameListener*>(&kFrameListener)),
                        &frame);
  m.capturing = output->name;
  m.capturedGone = false;
  struct Capturing {
    wlr::CaptureState& m;
    ~Capturing() { m.capturing = 0; }
  } capturing{m};
  output = nullptr;  // may go away while we wait

  auto refused = [&] {
    if (m.capturedGone) return Failure(label + " is gone");
    return Failure("the compositor refused to copy " + label);
  };
  // Version 3 lists every buffer type it can fill before buffer_done; earlier versions name one shm buffer.
  const bool listsBuffers = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(guard.frame)) >= 3;
  m.WaitFor([&] { return frame.failed || (listsBuffers ? frame.bufferDone : frame.shmOffered); }, "a frame");
  if (frame.failed) throw refused();
  if (!frame.shmOffered) throw Failure("the compositor offers no shared-memory buffer for " + label);
  const std::optional<PixelFormat> format = wlr::PixelFormatOfShm(frame.format);
  if (!format) throw Failure("unsupported pixel format " + wlr::ShmFormatName(frame.format) + " of " + label);

  wlr::CaptureState::Buffer& kept = m.kept;
  const bool bitmapOnBuffer = kept.memory && !bitmap.Empty() && bitmap.Row(0) == kept.memory->address;
  // Another bitmap still showing the buffer's pixels must not see them change under it.
  const bool sharedElsewhere = kept.memory && !bitmapOnBuffer && kept.memory.use_count() > 1;
  const bool sameShape = kept.memory && kept.format == frame.format && kept.width == frame.width &&
                         kept.height == frame.height && kept.stride == frame.stride;
  if (!sameShape || sharedElsewhere) m.MakeBuffer(frame);

  CopyFrame(guard.frame, kept.buffer);
  m.WaitFor([&] { return frame.ready || frame.failed; }, "the copy of a frame");
  if (frame.failed) throw refused();

  const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
  const std::size_t stride = frame.stride;
  if (frame.flags & wlr::kFrameFlagYInvert) {
    // Rows arrived bottom-up: rare enough that turning them over in a bitmap of its own is fine.
    bitmap.Allocate(width, height, *format);
    const auto* rows = static_cast<const std::uint8_t*>(kept.memory->address);
    const std::size_t rowBytes = std::size_t{frame.width} * 4;
    for (int y = 0; y < height; ++y)
      std::memcpy(bitmap.Row(y), rows + static_cast<std::size_t>(height - 1 - y) * stride, rowBytes);
  } else {
    const bool keep = !bitmap.Empty() && bitmap.Row(0) == kept.memory->address && bitmap.Width() == width &&
                      bitmap.Height() == height &&
                      bitmap.Stride() == stride && bitmap.Format() == *format;
    if (!keep) bitmap.Adopt(width, height, *format, stride, std::make_unique<SharedMappingStore>(kept.memory));
  }
  bitmap.Changed();
}

}  // namespace kestrel

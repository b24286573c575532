/*
 * Each shot runs as a short conversation on one Wayland connection: ask for a frame, wait for the
 * buffer shape the compositor wants, pick or make such a buffer, request the copy, wait for ready,
 * then hand the pixels to the bitmap. CaptureState holds what outlives a shot (connection, bound
 * globals, outputs, buffers), while a FrameState on the shot's stack collects the events of its
 * one frame. Callbacks run only while a wait dispatches events, so they just record facts that the
 * waiting code then tests. PrimaryRect, CaptureInto and ReleaseBuffers hold use_ for their whole
 * length, so a shot on the capture thread and a call from elsewhere take turns.
 */
#include "platform/wayland/wlr_screencopy_capture.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "platform/wayland_outputs/connection.h"
#include "platform/wayland_outputs/outputs.h"
#include "platform/wayland/screencopy_protocol.h"
#include "platform/wayland/shm_formats.h"
#include "platform/wayland/upright_frame.h"

namespace kestrel {
namespace {

using wl::Failure;

// The protocol's requests, as wayland-scanner would write them for the client side.
zwlr_screencopy_frame_v1* CaptureOutput(zwlr_screencopy_manager_v1* manager, int overlayCursor, wl_output* output) {
  // The nullptr among the arguments holds the new_id's place, which libwayland fills in. The frame
  // takes the manager's bound version, and CaptureInto later reads it back to know which events to
  // expect.
  auto* proxy = reinterpret_cast<wl_proxy*>(manager);
  return reinterpret_cast<zwlr_screencopy_frame_v1*>(
      wl_proxy_marshal_flags(proxy, wlr::kManagerCaptureOutput, &wlr::screencopy_frame_interface,
                             wl_proxy_get_version(proxy), 0, nullptr, overlayCursor, output));
}

void DestroyManager(zwlr_screencopy_manager_v1* manager) {
  auto* proxy = reinterpret_cast<wl_proxy*>(manager);
  // The destroy flag frees the client's proxy together with sending the request, so the pointer is
  // dead afterwards; RemoveGlobal therefore sets manager to null.
  wl_proxy_marshal_flags(proxy, wlr::kManagerDestroy, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// Only queues the request. The compositor sees it when the next WaitFor flushes the connection.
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
  // Meaningful only once shmOffered is set; the zeros before that are no shape that MakeBuffer
  // accepts.
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool bufferDone = false;  // version 3: every buffer event has come
  std::uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
};

}  // namespace

struct wlr::CaptureState {
  using Output = wl::Output;

  // A kept buffer: the compositor's wl_buffer and our mapping of the same memory. A bitmap adopts one and
  // keeps it for its later shots; one that no bitmap shows any more is free for the next bitmap. So
  // frames still being written each keep their own pixels while the next shot goes into another buffer.
  struct Buffer {
    wl_buffer* buffer = nullptr;
    std::shared_ptr<SharedMapping> memory;
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    // A count of 1 means that this entry is the sole holder. A bitmap that adopted the pixels
    // holds a second share, which makes it 2 until the bitmap lets go.
    bool Free() const { return memory.use_count() == 1; }
    // All four values must match because a wl_buffer's shape is fixed when it is created: the same
    // 1920x1080 picture with another stride needs another buffer.
    bool Fits(const FrameState& f) const {
      return format == f.format && width == f.width && height == f.height && stride == f.stride;
    }
  };

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  std::uint32_t shmName = 0;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::uint32_t managerName = 0;
  wl::Outputs outputs;
  // Compared with the names in RemoveGlobal, which may run in the middle of a shot's wait.
  std::uint32_t capturing = 0;  // the output global being copied, 0 between shots
  bool capturedGone = false;    // ... and whether it went away meanwhile
  std::vector<Buffer> buffers;

  ~CaptureState();

  void AddGlobal(std::uint32_t name, const char* interface, std::uint32_t version);
  void RemoveGlobal(std::uint32_t name);

  [[noreturn]] void ConnectionLost() { wl::ConnectionLost(display); }
  template <class Done>
  void WaitFor(Done done, const char* what) { wl::WaitFor(display, done, what); }
  void Roundtrip(const char* what) { wl::Roundtrip(display, what); }
  void Refresh() { outputs.Refresh(display); }
  Output* Primary() { return outputs.Primary(); }

  void DropBuffer(Buffer& kept);
  Buffer MakeBuffer(const FrameState& frame);
  // The buffer for a frame into bitmap: the one it shows, else a free one, else a new one. Free buffers
  // of other shapes are dropped.
  Buffer& BufferFor(const TBitmap& bitmap, const FrameState& frame);
};

namespace {

using Impl = wlr::CaptureState;

void OnGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<Impl*>(data)->AddGlobal(name, interface, version);
}
void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) { static_cast<Impl*>(data)->RemoveGlobal(name); }
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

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
// The order must follow the event opcodes, since libwayland picks the function by its index.
// Events of no interest still need a function: libwayland aborts on an event whose slot is null.
const wlr::ScreencopyFrameListener kFrameListener = {OnBuffer, OnFlags,  OnReady,     OnFailed,
                                                     OnDamage, OnDmabuf, OnBufferDone};

// Destroys a frame however the shot ends.
struct FrameGuard {
  zwlr_screencopy_frame_v1* frame;
  ~FrameGuard() {
    // The guard is built before CaptureInto checks the new frame for null, so it has to accept
    // null.
    if (frame) DestroyFrame(frame);
  }
};

}  // namespace

// Everything made on the connection goes before the disconnect, as each destroy call still uses
// the display. The null checks matter because Open may give up with only part of this set.
wlr::CaptureState::~CaptureState() {
  for (Buffer& kept : buffers) DropBuffer(kept);
  outputs.Clear();
  if (manager) DestroyManager(manager);
  if (shm) wl_shm_destroy(shm);
  if (registry) wl_registry_destroy(registry);
  if (display) wl_display_disconnect(display);
}

void wlr::CaptureState::AddGlobal(std::uint32_t name, const char* interface, std::uint32_t version) {
  // Binds at the lower of the offered version and the highest this code handles: a manager offered
  // at 2 is bound at 2, one offered at 4 at 3. Asking for more than is offered would be a protocol
  // error.
  auto bind = [&](const wl_interface* i, std::uint32_t highest) {
    return wl_registry_bind(registry, name, i, std::min(version, highest));
  };
  // A std::string makes the comparisons below compare text rather than pointers.
  const std::string what = interface;
  if (what == wl_shm_interface.name && !shm) {
    shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    shmName = name;
  } else if (what == wlr::screencopy_manager_interface.name && !manager) {
    manager = static_cast<zwlr_screencopy_manager_v1*>(bind(&wlr::screencopy_manager_interface, wlr::kScreencopyVersion));
    managerName = name;
  } else {
    outputs.AddGlobal(registry, name, what, version);
  }
}

void wlr::CaptureState::RemoveGlobal(std::uint32_t name) {
  // Has to come before the outputs are asked, because a removed output returns on the next line.
  // CaptureInto uses the mark to tell an unplugged output from a refusal.
  if (name == capturing) capturedGone = true;
  if (outputs.RemoveGlobal(name)) return;
  if (manager && name == managerName) {
    DestroyManager(manager);
    manager = nullptr;
  } else if (shm && name == shmName) {
    wl_shm_destroy(shm);
    shm = nullptr;
  }
}

// Leaves an emptied entry whose memory is null. Callers must erase it before anything calls
// BufferFor again, which reads memory->address of its entries.
void wlr::CaptureState::DropBuffer(Buffer& kept) {
  if (kept.buffer) wl_buffer_destroy(kept.buffer);
  kept = Buffer{};  // a bitmap that adopted the pixels keeps them mapped
}

wlr::CaptureState::Buffer& wlr::CaptureState::BufferFor(const TBitmap& bitmap, const FrameState& frame) {
  // A bitmap shows a buffer when its first row starts where the mapping starts. A bitmap with
  // pixels of its own, as CopyUpright makes, matches none.
  auto shows = [&](const Buffer& b) { return !bitmap.Empty() && bitmap.Row(0) == b.memory->address; };
  auto chosen = std::find_if(buffers.begin(), buffers.end(), [&](const Buffer& b) { return shows(b) && b.Fits(frame); });
  if (chosen == buffers.end())
    chosen = std::find_if(buffers.begin(), buffers.end(), [&](const Buffer& b) { return b.Free() && b.Fits(frame); });
  if (chosen == buffers.end()) {
    buffers.push_back(MakeBuffer(frame));
    // push_back may move the whole vector, so the old iterator is no longer valid.
    chosen = buffers.end() - 1;
  }
  // The wl_buffer pointer identifies the choice from here on, since erasing entries shifts the
  // others and would leave an iterator on the wrong one.
  const wl_buffer* kept = chosen->buffer;
  // A buffer that no bitmap shows, or one of another shape that this bitmap leaves, is given back.
  for (Buffer& b : buffers)
    if (b.buffer != kept && (b.Free() || shows(b))) DropBuffer(b);
  // Buffers shown by other bitmaps survive. With A shown by another bitmap, B free in an old shape
  // and C chosen, B goes while A and C stay.
  buffers.erase(std::remove_if(buffers.begin(), buffers.end(), [](const Buffer& b) { return !b.buffer; }),
                buffers.end());
  // Always finds the entry, because the loop above skips the chosen one. The reference holds until
  // buffers next changes.
  return *std::find_if(buffers.begin(), buffers.end(), [&](const Buffer& b) { return b.buffer == kept; });
}

wlr::CaptureState::Buffer wlr::CaptureState::MakeBuffer(const FrameState& frame) {
  const std::size_t size = std::size_t{frame.stride} * frame.height;
  // Rows must hold 4 bytes per pixel: 1920 pixels need a stride of at least 7680, and 1080 such
  // rows make 8294400 bytes. The pool size travels as a signed 32-bit number, hence the upper
  // limit; with neither factor zero, it also keeps stride and height within an int.
  if (frame.width == 0 || frame.height == 0 || frame.stride < std::size_t{frame.width} * 4 ||
      size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      frame.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    throw Failure("the compositor asked for a buffer of " + std::to_string(frame.width) + "x" +
                  std::to_string(frame.height) + " pixels, stride " + std::to_string(frame.stride));
  }
  const int fd = memfd_create("kestrel-capture", MFD_CLOEXEC);
  if (fd < 0) throw Failure(std::string("cannot make shared memory: ") + std::strerror(errno));
  // Closes the descriptor on every way out. The mapping outlives it, and libwayland duplicates the
  // descriptor when it queues the pool request.
  struct FdGuard {
    int fd;
    ~FdGuard() { close(fd); }
  } fdGuard{fd};
  if (ftruncate(fd, static_cast<off_t>(size)) != 0)
    throw Failure(std::string("cannot size shared memory: ") + std::strerror(errno));
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) throw Failure(std::string("cannot map shared memory: ") + std::strerror(errno));
  // The unmapping is tied to the last share, so it happens when both the buffer entry and any
  // bitmap that adopted the pixels have let go.
  auto memory = std::make_shared<SharedMapping>(address, size, [](void* a, std::size_t n) { munmap(a, n); });

  // The pool only carries the memory over; the buffer keeps it alive on the compositor's side.
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height),
                                static_cast<std::int32_t>(frame.stride), frame.format);
  wl_shm_pool_destroy(pool);
  if (!buffer) ConnectionLost();
  return {buffer, std::move(memory), frame.format, frame.width, frame.height, frame.stride};
}

WlrScreencopyCapture::WlrScreencopyCapture(std::unique_ptr<wlr::CaptureState> state) : impl_(std::move(state)) {}
// The thread's callback calls CaptureInto on this object, so the thread goes while use_ and impl_
// still exist.
WlrScreencopyCapture::~WlrScreencopyCapture() { thread_.reset(); }

std::unique_ptr<WlrScreencopyCapture> WlrScreencopyCapture::Open(const char* display) {
  auto impl = std::make_unique<wlr::CaptureState>();
  impl->display = wl::ConnectDisplay(display);
  if (!impl->display) return nullptr;
  impl->registry = wl_display_get_registry(impl->display);
  // The listener keeps the raw state pointer. Moving the unique_ptr into the capture below leaves
  // the state itself in place, so the pointer stays good.
  wl_registry_add_listener(impl->registry, &kRegistryListener, impl.get());
  impl->Roundtrip("the list of globals");
  // The roundtrip has delivered the first list of globals, so a null here means that the
  // compositor offers none. Returning lets the state's destructor disconnect.
  if (!impl->manager || !impl->shm) return nullptr;
  impl->Refresh();
  return std::unique_ptr<WlrScreencopyCapture>(new WlrScreencopyCapture(std::move(impl)));
}

ScreenRect WlrScreencopyCapture::PrimaryRect() {
  std::lock_guard<std::mutex> lock(use_);
  impl_->Refresh();
  const wlr::CaptureState::Output* o = impl_->Primary();
  return o ? o->Rect() : ScreenRect{};
}

void WlrScreencopyCapture::BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                                        std::shared_ptr<CaptureCancellable> cancellable) {
  if (!thread_) thread_ = std::make_unique<CaptureThread>([this](TBitmap& bitmap) { CaptureInto(bitmap); });
  thread_->Begin(std::move(frame), std::move(done), std::move(cancellable));
}

void WlrScreencopyCapture::ReleaseBuffers() {
  std::lock_guard<std::mutex> lock(use_);
  for (wlr::CaptureState::Buffer& kept : impl_->buffers) impl_->DropBuffer(kept);
  impl_->buffers.clear();
  wl_display_flush(impl_->display);  // the compositor lets go of its mapping now, not at the next shot
}

void WlrScreencopyCapture::CaptureInto(TBitmap& bitmap) {
  std::lock_guard<std::mutex> lock(use_);
  wlr::CaptureState& m = *impl_;
  // Outputs added, moved or resized since the last shot.
  m.Refresh();
  wlr::CaptureState::Output* output = m.Primary();
  if (!output) throw Failure("the compositor has no output");
  if (!m.manager || !m.shm) throw Failure("the compositor no longer offers screen copies");
  const std::string label = output->label.empty() ? "the output" : "the output " + output->label;
  const std::uint32_t transform = output->transform;

  // Declared before the guard so that it is destroyed after it: the frame's listener writes here
  // until the proxy is gone.
  FrameState frame;
  FrameGuard guard{CaptureOutput(m.manager, 0, output->output)};
  if (!guard.frame) m.ConnectionLost();
  wl_proxy_add_listener(reinterpret_cast<wl_proxy*>(guard.frame),
                        reinterpret_cast<void (**)(void)>(const_cast<wlr::ScreencopyFrameListener*>(&kFrameListener)),
                        &frame);
  // Set before the first wait, since a removal can only be noticed while events are dispatched.
  // The guard below clears it on a throw as well.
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
  // Failure is part of both waits' conditions; otherwise a refusal would go unnoticed until the
  // time limit. Below version 3 buffer_done never comes, so the first buffer event has to do.
  m.WaitFor([&] { return frame.failed || (listsBuffers ? frame.bufferDone : frame.shmOffered); }, "a frame");
  if (frame.failed) throw refused();
  // Happens in version 3 when the list ends with only dmabuf offers, which OnDmabuf ignores.
  if (!frame.shmOffered) throw Failure("the compositor offers no shared-memory buffer for " + label);
  const std::optional<PixelFormat> format = wlr::PixelFormatOfShm(frame.format);
  if (!format) throw Failure("unsupported pixel format " + wlr::ShmFormatName(frame.format) + " of " + label);

  // Another bitmap still showing a buffer's pixels never sees them change under it.
  const wlr::CaptureState::Buffer& kept = m.BufferFor(bitmap, frame);
  CopyFrame(guard.frame, kept.buffer);
  m.WaitFor([&] { return frame.ready || frame.failed; }, "the copy of a frame");
  if (frame.failed) throw refused();

  const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
  const std::size_t stride = frame.stride;
  // Read only after ready, because the flags arrive with the copy and not with the buffer offer.
  const bool yInvert = (frame.flags & wlr::kFrameFlagYInvert) != 0;
  // For a 1920x1080 copy with transform 1, the bitmap becomes 1080x1920 in its own memory. The
  // kept buffer is then shared with no bitmap and serves the next shot again.
  if (yInvert || transform != wlr::kTransformNormal) {
    // A turned or mirrored output, or rows that arrived bottom-up: the upright picture in a bitmap of its own.
    wlr::CopyUpright(static_cast<const std::uint8_t*>(kept.memory->address), stride, width, height, yInvert, transform,
                     *format, bitmap);
  } else {
    // A bitmap that already shows this buffer in the same shape needs nothing adopted: the
    // compositor has just written the new picture into its pixels.
    const bool keep = !bitmap.Empty() && bitmap.Row(0) == kept.memory->address && bitmap.Width() == width &&
                      bitmap.Height() == height &&
                      bitmap.Stride() == stride && bitmap.Format() == *format;
    if (!keep) bitmap.Adopt(width, height, *format, stride, std::make_unique<SharedMappingStore>(kept.memory));
  }
  bitmap.Changed();
}

}  // namespace kestrel

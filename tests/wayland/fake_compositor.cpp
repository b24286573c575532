/*
 * Serves a small Wayland display on a private socket and answers screen-copy requests as the
 * test's options say. The constructor sets up the socket and the globals before it starts the
 * thread that runs the event loop. Requests then arrive through tables of C functions, which find
 * the FakeCompositor in the resource's user data and forward to Capture and Copy. Capture
 * announces the buffer the client has to supply; Copy fills that buffer with FakePixel colours,
 * packed by the format's Layout. The destructor ends the loop and joins the thread before it takes
 * the display apart.
 */
#include "tests/wayland/fake_compositor.h"

#include <wayland-server.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/wayland/screencopy_protocol.h"

namespace kestrel::test {
namespace {

// The server side's request handlers, in the protocol's request order.
struct ManagerRequests {
  // libwayland picks the handler by the request's number, treating the table as an array of
  // function pointers. Reordering these members would run the wrong handler with the wrong
  // arguments.
  void (*capture_output)(wl_client*, wl_resource*, std::uint32_t id, std::int32_t overlayCursor, wl_resource* output);
  void (*capture_output_region)(wl_client*, wl_resource*, std::uint32_t id, std::int32_t overlayCursor,
                                wl_resource* output, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height);
  void (*destroy)(wl_client*, wl_resource*);
};
struct FrameRequests {
  void (*copy)(wl_client*, wl_resource*, wl_resource* buffer);
  void (*destroy)(wl_client*, wl_resource*);
  // The protocol gained this request in version 2, which is why it follows destroy.
  void (*copy_with_damage)(wl_client*, wl_resource*, wl_resource* buffer);
};

// Valid for manager and frame resources: both get the FakeCompositor as user data when their
// handlers are set.
FakeCompositor* Owner(wl_resource* r) { return static_cast<FakeCompositor*>(wl_resource_get_user_data(r)); }
// libwayland leaves it to the server to destroy the resource on a destructor request; without this
// call it would live until the client disconnects.
void DestroyResource(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

// The region request ignores its rectangle and captures the whole frame, and the cursor flag is
// dropped in both.
const ManagerRequests kManager = {
    [](wl_client*, wl_resource* m, std::uint32_t id, std::int32_t, wl_resource* output) {
      Owner(m)->Capture(m, id, output);
    },
    [](wl_client*, wl_resource* m, std::uint32_t id, std::int32_t, wl_resource* output, std::int32_t, std::int32_t,
       std::int32_t, std::int32_t) { Owner(m)->Capture(m, id, output); },
    DestroyResource,
};
// Both copy requests take the same path, so copy_with_damage does not wait for anything to change.
const FrameRequests kFrame = {
    [](wl_client*, wl_resource* f, wl_resource* buffer) { Owner(f)->Copy(f, buffer); },
    DestroyResource,
    [](wl_client*, wl_resource* f, wl_resource* buffer) { Owner(f)->Copy(f, buffer); },
};
// The one request of wl_output is release, which came with version 3, the version offered below.
const struct wl_output_interface kOutput = {DestroyResource};

struct Layout {
  int bytes;  // per pixel
  // The position of the channel's lowest bit, in the order R, G, B that FakePixel writes.
  int shift[3];
  int bits;   // per channel
};

// Where the channels sit in each little-endian word, from the formats' definitions.
Layout LayoutOf(std::uint32_t format) {
  switch (format) {
    // Red at bit 16, green at 8 and blue at 0 means the bytes lie in memory as B, G, R, X on a
    // little-endian host.
    case WL_SHM_FORMAT_XRGB8888: case WL_SHM_FORMAT_ARGB8888: return {4, {16, 8, 0}, 8};
    case WL_SHM_FORMAT_XBGR8888: case WL_SHM_FORMAT_ABGR8888: return {4, {0, 8, 16}, 8};
    case WL_SHM_FORMAT_RGBX8888: return {4, {24, 16, 8}, 8};
    case WL_SHM_FORMAT_BGRX8888: return {4, {8, 16, 24}, 8};
    case WL_SHM_FORMAT_XRGB2101010: return {4, {20, 10, 0}, 10};
    case WL_SHM_FORMAT_XBGR2101010: return {4, {0, 10, 20}, 10};
    case WL_SHM_FORMAT_RGB565: return {2, {11, 5, 0}, 5};
    default: throw std::logic_error("FakeCompositor: no layout for this format");
  }
}

}  // namespace

FakeCompositor::FakeCompositor(const FakeOptions& options) : options_(options) {
  char tmpl[] = "/tmp/kestrel-fake-wl-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
  if (!mkdtemp(tmpl)) throw std::runtime_error("FakeCompositor: cannot make a folder");
  dir_ = tmpl;
  path_ = dir_ + "/wayland-fake";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct starts zeroed and the last byte is left out, so the path stays terminated.
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  // Once listen has succeeded the kernel queues connections, so a client can connect even before
  // the server's thread first looks at the socket.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0)
    throw std::runtime_error("FakeCompositor: cannot listen on " + path_);

  display_ = wl_display_create();
  wl_display_init_shm(display_);
  // XRGB8888 and ARGB8888 are missing here because wl_display_init_shm already offers them.
  for (std::uint32_t f : {WL_SHM_FORMAT_XBGR8888, WL_SHM_FORMAT_ABGR8888, WL_SHM_FORMAT_RGBX8888,
                          WL_SHM_FORMAT_BGRX8888, WL_SHM_FORMAT_XRGB2101010, WL_SHM_FORMAT_XBGR2101010,
                          WL_SHM_FORMAT_RGB565})
    wl_display_add_shm_format(display_, f);
  // From here the display owns the descriptor and closes it when it is destroyed.
  wl_display_add_socket_fd(display_, fd);

  output_ = wl_global_create(display_, &wl_output_interface, 3, this,
                             [](wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
                               // libwayland takes a plain function pointer, so the lambda captures
                               // nothing and gets the object through data.
                               auto* self = static_cast<FakeCompositor*>(data);
                               wl_resource* r = wl_resource_create(client, &wl_output_interface,
                                                                   static_cast<int>(version), id);
                               wl_resource_set_implementation(r, &kOutput, self, nullptr);
                               wl_output_send_geometry(r, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "test", "fake",
                                                       WL_OUTPUT_TRANSFORM_NORMAL);
                               // The mode has the frame's size, so the output's announced size and
                               // the buffers offered by Capture agree.
                               wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, self->options_.frame.width,
                                                   self->options_.frame.height, 60000);
                               // The done event does not exist in version 1, and a client bound at
                               // that version could not decode it.
                               if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(r);
                             });
  if (options_.screencopy) {
    wl_global_create(display_, &wlr::screencopy_manager_interface, static_cast<int>(options_.screencopyVersion), this,
                     [](wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
                       wl_resource* r = wl_resource_create(client, &wlr::screencopy_manager_interface,
                                                           static_cast<int>(version), id);
                       wl_resource_set_implementation(r, &kManager, data, nullptr);
                     });
  }
  // Started last: from now until the join, the display is run by this thread.
  thread_ = std::thread([this] { wl_display_run(display_); });
}

FakeCompositor::~FakeCompositor() {
  wl_display_terminate(display_);
  // The handlers use this object and the display, so the loop must have ended before either is
  // torn down.
  thread_.join();
  // wl_display_destroy does not destroy clients itself, so they go first, along with their
  // resources.
  wl_display_destroy_clients(display_);
  wl_display_destroy(display_);
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

void FakeCompositor::Capture(wl_resource* manager, std::uint32_t id, wl_resource*) {
  // The frame takes the manager's version, so a client bound at version 1 gets a version 1 frame.
  wl_resource* frame = wl_resource_create(wl_resource_get_client(manager), &wlr::screencopy_frame_interface,
                                          wl_resource_get_version(manager), id);
  wl_resource_set_implementation(frame, &kFrame, this, nullptr);
  const FakeFrame& f = options_.frame;
  switch (f.answer) {
    case FakeFrame::kSilent:
      return;
    case FakeFrame::kRefuse:
      wl_resource_post_event(frame, wlr::kFrameFailed);
      return;
    case FakeFrame::kRemoveOutput:
      // The removal is sent ahead of the failure. Clearing output_ keeps a second capture from
      // destroying the global twice; it just fails.
      if (output_) wl_global_destroy(output_);
      output_ = nullptr;
      wl_resource_post_event(frame, wlr::kFrameFailed);
      return;
    case FakeFrame::kCopy:
      break;
  }
  // Rows are announced without padding: 61 pixels of 4 bytes give 244.
  const std::uint32_t stride = static_cast<std::uint32_t>(f.width * LayoutOf(f.format).bytes);
  wl_resource_post_event(frame, wlr::kFrameBuffer, f.format, static_cast<std::uint32_t>(f.width),
                         static_cast<std::uint32_t>(f.height), stride);
  // Versions 1 and 2 have no buffer_done, so there the buffer event alone must set the client
  // going.
  if (wl_resource_get_version(frame) >= 3) wl_resource_post_event(frame, wlr::kFrameBufferDone);
}

void FakeCompositor::Copy(wl_resource* frame, wl_resource* buffer) {
  const FakeFrame& f = options_.frame;
  wl_shm_buffer* shm = wl_shm_buffer_get(buffer);
  // The buffer must match what Capture announced. wl_shm_buffer_get gives null for a buffer that
  // is not shared memory, which fails the frame as well.
  if (!shm || wl_shm_buffer_get_width(shm) != f.width || wl_shm_buffer_get_height(shm) != f.height ||
      wl_shm_buffer_get_format(shm) != f.format) {
    wl_resource_post_event(frame, wlr::kFrameFailed);
    return;
  }
  const Layout layout = LayoutOf(f.format);
  const int stride = wl_shm_buffer_get_stride(shm);
  // Between begin and end, libwayland guards against a client that shrinks the shared memory while
  // it is being written.
  wl_shm_buffer_begin_access(shm);
  auto* rows = static_cast<std::uint8_t*>(wl_shm_buffer_get_data(shm));
  for (int y = 0; y < f.height; ++y) {
    // Bottom-up rows hold the picture's last row first.
    const int row = f.yInvert ? f.height - 1 - y : y;
    for (int x = 0; x < f.width; ++x) {
      std::uint8_t rgb[3];
      FakePixel(x, y, rgb);
      // With the spare bits set, a reader that mistakes padding for colour gets a visibly wrong
      // value.
      std::uint32_t word = layout.bytes == 4 ? 0xFFFFFFFFu : 0;  // padding bits all set
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t mask = ((1u << layout.bits) - 1) << layout.shift[c];
        // Scales the 8-bit colour to the channel's width: 200 becomes 800 in 10 bits (200 << 2)
        // and 25 in 5 bits (200 >> 3).
        const std::uint32_t value = layout.bits >= 8 ? std::uint32_t{rgb[c]} << (layout.bits - 8)
                                                     : std::uint32_t{rgb[c]} >> (8 - layout.bits);
        word = (word & ~mask) | (value << layout.shift[c]);
      }
      std::memcpy(rows + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x) * layout.bytes, &word,
                  static_cast<std::size_t>(layout.bytes));  // little-endian host
    }
  }
  wl_shm_buffer_end_access(shm);
  // Flags must precede ready, which ends the frame: the client needs to know the row order before
  // it uses the pixels.
  wl_resource_post_event(frame, wlr::kFrameFlags, f.yInvert ? wlr::kFrameFlagYInvert : 0u);
  // The three zeros are the timestamp: high and low seconds, then nanoseconds.
  wl_resource_post_event(frame, wlr::kFrameReady, 0u, 0u, 0u);
}

}  // namespace kestrel::test

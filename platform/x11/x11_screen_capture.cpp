#include "platform/x11/x11_screen_capture.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "platform/x11/own_connection.h"
#include "platform/x11/x11_primary_monitor.h"

namespace kestrel {
namespace {

// Owns what xcb hands back with malloc.
template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  // Two owners would free the same block twice.
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

std::string XError(const char* what, const xcb_generic_error_t* error) {
  std::string text = std::string("Screen capture: ") + what;
  // The error may be null, as when the connection broke before a reply came; the text then carries
  // no code.
  if (error) text += " (X error " + std::to_string(error->error_code) + ")";
  return text;
}

// Native pixels are little-endian words; a server with the other byte order gets its words turned.
void SwapWords(std::uint8_t* rows, std::size_t stride, int width, int height, int bytesPerPixel) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = rows + static_cast<std::size_t>(y) * stride;
    // Reverses the bytes of each pixel in place: with 4 bytes, 00 RR GG BB becomes BB GG RR 00.
    // Padding at the end of a row is left alone.
    for (int x = 0; x < width; ++x, p += bytesPerPixel) std::reverse(p, p + bytesPerPixel);
  }
}

}  // namespace

struct X11ScreenCapture::Impl {
  xcb_connection_t* conn = nullptr;  // own, else the one given
  xcb_connection_t* own = nullptr;
  xcb_screen_t* screen = nullptr;
  PixelFormat format;  // without the colormap, which is read at each shot
  int scanlinePad = 32;
  bool swapBytes = false;
  std::unique_ptr<X11PrimaryMonitor> monitors;
  bool shm = false;
  // The primary monitor's rectangle as the last shot found it. A shot copies it at once and confirms the
  // layout in the same round trip (the server tells nothing when a monitor is made by hand), so only a
  // shot after a change waits for a second copy.
  std::optional<ScreenRect> kept;

  // MIT-SHM segments, each attached by the server as seg and mapped by us as memory. A bitmap adopts one
  // and keeps it for its later shots; one that no bitmap shows any more is free for the next bitmap. So
  // frames still being written each keep their own pixels while the next shot goes into another segment.
  struct Segment {
    xcb_shm_seg_t seg = 0;
    std::shared_ptr<SharedMapping> memory;
    // One reference is the pool's own; a second means that a bitmap still holds the mapping.
    bool Free() const { return memory.use_count() == 1; }
  };
  std::vector<Segment> segments;

  ~Impl() {
    DropSegments();
    if (own) xcb_disconnect(own);
  }

  void FindPixelFormat();
  // Bytes a row of width pixels takes in the server's images.
  std::size_t StrideOf(int width) const {
    const std::size_t pad = static_cast<std::size_t>(scanlinePad);
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(format.bitsPerPixel) + pad - 1) / pad * pad / 8;
  }
  std::vector<RGBQuad> ReadColormap();
  void DropSegment(Segment& segment);
  void DropSegments();
  // The segment for a shot of bytes into bitmap: the one it shows, else a free one, else a new one. Free
  // segments of other sizes are dropped.
  Segment& SegmentFor(const TBitmap& bitmap, std::size_t bytes);
  Segment MakeSegment(std::size_t bytes);
  // The root's size now, from the server: the connection's set-up goes stale with RandR's changes.
  xcb_get_geometry_cookie_t AskScreen();
  ScreenRect ScreenFrom(xcb_get_geometry_cookie_t cookie);
  ScreenRect AskPrimary();
  // Copies r through shared memory; beside sends what rides on the same round trip, after the copy.
  void CaptureShm(TBitmap& bitmap, const ScreenRect& r, const PixelFormat& f, std::size_t stride,
                  const std::function<void()>& beside = nullptr);
  void CaptureGetImage(TBitmap& bitmap, const ScreenRect& r, const PixelFormat& f);
};

void X11ScreenCapture::Impl::FindPixelFormat() {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  int bpp = 0;
  // The pixel size comes from the server's format list because it can differ from the depth: depth
  // 24 is commonly stored in 32 bits per pixel.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) {
      bpp = it.data->bits_per_pixel;
      scanlinePad = it.data->scanline_pad;
    }
  }
  const xcb_visualtype_t* visual = nullptr;
  // The root visual carries the channel masks. The outer condition ends the search once the inner
  // loop has found it.
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        visual = v.data;
        break;
      }
    }
  }
  format.bitsPerPixel = bpp;
  format.depth = screen->root_depth;
  // Pixels of 8 bits or less are colormap indexes, so they get no masks.
  if (bpp > 8 && visual) {
    format.redMask = visual->red_mask;
    format.greenMask = visual->green_mask;
    format.blueMask = visual->blue_mask;
  }
  // A missing visual is tolerated only at 8 bits, where no masks are needed. The row pad must be
  // whole bytes because CaptureInto turns the padded bits of a row into a byte count.
  const bool supported = bpp == 8 || ((bpp == 16 || bpp == 24 || bpp == 32) && visual);
  if (!supported || scanlinePad % 8 != 0) {
    throw Exception("Screen capture: unsupported display format (depth " + std::to_string(screen->root_depth) +
                    ", " + std::to_string(bpp) + " bits per pixel)");
  }
  // One-byte pixels have no byte order to correct.
  swapBytes = bpp > 8 && setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST;
}

// The default colormap, 16-bit channels cut to their top 8 bits. Read at each shot, since other clients
// may change the entries.
std::vector<RGBQuad> X11ScreenCapture::Impl::ReadColormap() {
  const int count = 1 << std::min<int>(format.bitsPerPixel, 8);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(count));
  // The query takes a list of pixel values, so the whole index range is spelled out: 0 to 255 at 8
  // bits.
  for (int i = 0; i < count; ++i) pixels[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_query_colors_reply_t> reply(xcb_query_colors_reply(
      conn, xcb_query_colors(conn, screen->default_colormap, static_cast<std::uint32_t>(count), pixels.data()),
      &error));
  Reply<xcb_generic_error_t> errorHolder(error);
  if (!reply) throw Exception(XError("cannot read the colormap", error));
  const xcb_rgb_t* colors = xcb_query_colors_colors(reply.p);
  const int n = std::min(count, xcb_query_colors_colors_length(reply.p));
  // Sized by count rather than by the reply, so every index has an entry even when fewer colours
  // come back.
  std::vector<RGBQuad> map(static_cast<std::size_t>(count));
  for (int i = 0; i < n; ++i) {
    map[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(colors[i].blue >> 8),
                                        static_cast<std::uint8_t>(colors[i].green >> 8),
                                        static_cast<std::uint8_t>(colors[i].red >> 8), 0};
  }
  return map;
}

void X11ScreenCapture::Impl::DropSegment(Segment& segment) {
  // Empty memory marks a segment as dropped. A second call then does nothing, and SegmentFor
  // erases such entries.
  if (!segment.memory) return;
  // This ends only the server's attachment; ours lasts until the final reference to the memory
  // goes.
  xcb_shm_detach(conn, segment.seg);
  xcb_flush(conn);
  segment.memory.reset();  // a bitmap that adopted the pixels keeps them mapped
}

void X11ScreenCapture::Impl::DropSegments() {
  for (Segment& segment : segments) DropSegment(segment);
  segments.clear();
}

X11ScreenCapture::Impl::Segment& X11ScreenCapture::Impl::SegmentFor(const TBitmap& bitmap, std::size_t bytes) {
  auto shows = [&](const Segment& s) { return !bitmap.Empty() && bitmap.Row(0) == s.memory->address; };
  auto chosen = std::find_if(segments.begin(), segments.end(),
                             [&](const Segment& s) { return shows(s) && s.memory->size == bytes; });
  if (chosen == segments.end())
    chosen = std::find_if(segments.begin(), segments.end(),
                          [&](const Segment& s) { return s.Free() && s.memory->size == bytes; });
  if (chosen == segments.end()) {
    segments.push_back(MakeSegment(bytes));
    chosen = segments.end() - 1;
  }
  const xcb_shm_seg_t kept = chosen->seg;
  // A free segment of this size stays for the next new bitmap (a burst's); one of another size, or one
  // this bitmap leaves, is given back.
  for (Segment& s : segments)
    if (s.seg != kept && ((s.Free() && s.memory->size != bytes) || shows(s))) DropSegment(s);
  segments.erase(std::remove_if(segments.begin(), segments.end(), [](const Segment& s) { return !s.memory; }),
                 segments.end());
  return *std::find_if(segments.begin(), segments.end(), [&](const Segment& s) { return s.seg == kept; });
}

// Until the mapping object exists, a failed step has to remove the segment by hand. From then on
// the mapping's deleter detaches our side when the last reference goes, also when the attach below
// fails and throws.
X11ScreenCapture::Impl::Segment X11ScreenCapture::Impl::MakeSegment(std::size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) throw Exception("Screen capture: cannot create a shared-memory segment");
  void* address = shmat(id, nullptr, 0);
  // shmat reports failure as -1, not as a null pointer.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    throw Exception("Screen capture: cannot map a shared-memory segment");
  }
  auto mapping = std::make_shared<SharedMapping>(address, bytes, [](void* a, std::size_t) { shmdt(a); });
  const xcb_shm_seg_t seg = xcb_generate_id(conn);
  // The check waits until the server has attached or refused, which must happen before the id is
  // marked for removal. The last argument, 0, asks for a writable attachment, since the server is
  // to store pixels in it.
  xcb_generic_error_t* error = xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, static_cast<std::uint32_t>(id), 0));
  Reply<xcb_generic_error_t> errorHolder(error);
  // Marked for removal as soon as both sides are attached: it goes away with the last detach, even when
  // the program dies.
  shmctl(id, IPC_RMID, nullptr);
  if (error) throw Exception(XError("the server cannot attach shared memory", error));
  return {seg, std::move(mapping)};
}

void X11ScreenCapture::Impl::CaptureShm(TBitmap& bitmap, const ScreenRect& r, const PixelFormat& f,
                                     std::size_t stride, const std::function<void()>& beside) {
  const std::size_t bytes = stride * static_cast<std::size_t>(r.height);
  const Segment& segment = SegmentFor(bitmap, bytes);
  const bool bitmapOnSegment = !bitmap.Empty() && bitmap.Row(0) == segment.memory->address;

  const xcb_shm_get_image_cookie_t copy =
      xcb_shm_get_image(conn, screen->root, static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                        static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg, 0);
  if (beside) beside();
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(conn, copy, &error));
  Reply<xcb_generic_error_t> errorHolder(error);
  if (!reply) throw Exception(XError("cannot read the screen through shared memory", error));

  auto* pixels = static_cast<std::uint8_t*>(segment.memory->address);
  if (swapBytes) SwapWords(pixels, stride, r.width, r.height, f.bitsPerPixel / 8);
  const bool keep = bitmapOnSegment && bitmap.Width() == r.width && bitmap.Height() == r.height &&
                    bitmap.Stride() == stride && bitmap.Format() == f;
  if (!keep) bitmap.Adopt(r.width, r.height, f, stride, std::make_unique<SharedMappingStore>(segment.memory));
  bitmap.Changed();
}

// The slower way, which needs no shared memory: the image arrives inside the reply and is copied
// into rows that the bitmap owns.
void X11ScreenCapture::Impl::CaptureGetImage(TBitmap& bitmap, const ScreenRect& r, const PixelFormat& f) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      conn,
      xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(r.x),
                    static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                    static_cast<std::uint16_t>(r.height), ~0u),
      &error));
  Reply<xcb_generic_error_t> errorHolder(error);
  if (!reply) throw Exception(XError("cannot read the screen", error));

  const std::size_t rowBytes = (static_cast<std::size_t>(r.width) * static_cast<std::size_t>(f.bitsPerPixel) + 7) / 8;
  const std::size_t length = static_cast<std::size_t>(xcb_get_image_data_length(reply.p));
  // The server's row length is worked out from what it sent, padding included: 3148800 bytes over
  // 768 rows give 4100 bytes a row.
  const std::size_t sourceStride = length / static_cast<std::size_t>(r.height);
  // Without this test the copy below would read past the end of the last row.
  if (sourceStride < rowBytes) throw Exception("Screen capture: the server sent a short image");

  // Comes after the checks, so a failed or short read leaves the bitmap as it was.
  bitmap.Allocate(r.width, r.height, f);
  const std::uint8_t* source = xcb_get_image_data(reply.p);
  for (int y = 0; y < r.height; ++y) {
    // Copied row by row because the bitmap's stride may differ from the server's.
    std::memcpy(bitmap.Row(y), source + static_cast<std::size_t>(y) * sourceStride, rowBytes);
  }
  if (swapBytes) SwapWords(bitmap.Row(0), bitmap.Stride(), r.width, r.height, f.bitsPerPixel / 8);
  bitmap.Changed();
}

namespace {

// Xwayland 23.1 and later announce themselves with an extension of their own.
bool HasXWaylandExtension(xcb_connection_t* connection) {
  static constexpr char kName[] = "XWAYLAND";
  Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
      connection, xcb_query_extension(connection, sizeof kName - 1, kName), nullptr));
  return reply && reply->present;
}

// Older ones are known by their RandR outputs' names, XWAYLAND0, XWAYLAND1, ...
bool HasXWaylandOutputs(xcb_connection_t* connection, int screenNumber) {
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (!randr || !randr->present) return false;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return false;
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
      connection, xcb_randr_get_screen_resources_current(connection, it.data->root), nullptr));
  if (!resources) return false;
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.p);
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.p);
  for (int i = 0; i < count; ++i) {
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp), nullptr));
    if (!info) continue;
    const std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.p)),
                           static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.p)));
    if (name.rfind("XWAYLAND", 0) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsXWayland(xcb_connection_t* connection, int screenNumber) {
  if (!connection || xcb_connection_has_error(connection)) return false;
  return HasXWaylandExtension(connection) || HasXWaylandOutputs(connection, screenNumber);
}

X11ScreenCapture::X11ScreenCapture(xcb_connection_t* connection, int screenNumber) : impl_(std::make_unique<Impl>()) {
  if (!connection || xcb_connection_has_error(connection)) throw Exception("Screen capture: no X server connection");
  impl_->own = OwnConnectionBeside(connection);
  impl_->conn = impl_->own ? impl_->own : connection;
  connection = impl_->conn;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (screenNumber < 0 || !it.rem) throw Exception("Screen capture: no screen " + std::to_string(screenNumber));
  impl_->screen = it.data;
  impl_->FindPixelFormat();

  impl_->monitors = std::make_unique<X11PrimaryMonitor>(connection, screenNumber);
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (shm && shm->present) {
    Reply<xcb_shm_query_version_reply_t> v(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    impl_->shm = static_cast<bool>(v);
  }
}

X11ScreenCapture::~X11ScreenCapture() = default;

namespace {

// The primary monitor within the screen: a monitor made by hand (xrandr --setmonitor) may reach past the
// screen, which has no pixels there. The whole screen where no monitor is told, or none lies on it.
ScreenRect WithinScreen(const std::optional<ScreenRect>& primary, const ScreenRect& screen) {
  if (!primary) return screen;
  const int left = std::max(primary->x, 0), top = std::max(primary->y, 0);
  const int right = std::min(primary->x + primary->width, screen.width);
  const int bottom = std::min(primary->y + primary->height, screen.height);
  if (right <= left || bottom <= top) return screen;
  return {left, top, right - left, bottom - top};
}

bool operator==(const ScreenRect& a, const ScreenRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

xcb_get_geometry_cookie_t X11ScreenCapture::Impl::AskScreen() { return xcb_get_geometry(conn, screen->root); }

ScreenRect X11ScreenCapture::Impl::ScreenFrom(xcb_get_geometry_cookie_t cookie) {
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn, cookie, nullptr));
  return geometry ? ScreenRect{0, 0, geometry->width, geometry->height}
                  : ScreenRect{0, 0, screen->width_in_pixels, screen->height_in_pixels};
}

ScreenRect X11ScreenCapture::Impl::AskPrimary() {
  const ScreenRect whole = ScreenFrom(AskScreen());
  const std::optional<Monitor> primary = monitors->Primary();
  kept = WithinScreen(primary ? std::optional<ScreenRect>(primary->rect) : std::nullopt, whole);
  return *kept;
}

ScreenRect X11ScreenCapture::PrimaryRect() { return impl_->AskPrimary(); }

void X11ScreenCapture::ReleaseBuffers() { impl_->DropSegments(); }

void X11ScreenCapture::ReadyBurst(std::size_t frames, std::size_t bytes) {
  Impl& d = *impl_;
  if (!d.shm) return;
  const ScreenRect r = d.kept ? *d.kept : d.AskPrimary();
  if (d.format.bitsPerPixel <= 8) return;  // each shot reads the colormap anyway
  const std::size_t stride = d.StrideOf(r.width);
  const std::size_t size = stride * static_cast<std::size_t>(r.height);
  if (size == 0 || stride % 4 != 0) return;
  const std::size_t wanted = std::min(frames, std::max<std::size_t>(bytes / size, 1));
  std::size_t have = 0;
  for (const Impl::Segment& s : d.segments) have += s.memory->size == size ? 1 : 0;
  FailureOf([&] {
    for (; have < wanted; ++have) {
      d.segments.push_back(d.MakeSegment(size));
      // The server's first write into a segment is what costs (it maps each page); nobody waits for it.
      xcb_discard_reply(d.conn, xcb_shm_get_image(d.conn, d.screen->root, static_cast<std::int16_t>(r.x),
                                                  static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                                                  static_cast<std::uint16_t>(r.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                  d.segments.back().seg, 0)
                                    .sequence);
    }
  });
  xcb_flush(d.conn);
}

void X11ScreenCapture::CaptureInto(TBitmap& bitmap) {
  Impl& d = *impl_;
  // Nothing reads events on a connection of our own: what the server sent unasked (an error of a
  // request without a reply) is let go.
  if (d.own)
    while (xcb_generic_event_t* unasked = xcb_poll_for_queued_event(d.own)) std::free(unasked);
  PixelFormat f = d.format;
  if (f.bitsPerPixel <= 8) f.colormap = d.ReadColormap();
  // The kept rectangle is copied at once; the layout, asked right after the copy, says whether it still
  // holds, and a shot after a change copies again. With RandR before 1.5 the layout takes several round
  // trips, asked first.
  if (d.kept && d.shm && d.monitors->ListsMonitors() && d.StrideOf(d.kept->width) % 4 == 0) {
    const ScreenRect r = *d.kept;
    xcb_get_geometry_cookie_t screenAsked{};
    xcb_randr_get_monitors_cookie_t monitorsAsked{};
    bool asked = false;
    const std::string failure = FailureOf([&] {
      d.CaptureShm(bitmap, r, f, d.StrideOf(r.width), [&] {
        screenAsked = d.AskScreen();
        monitorsAsked = xcb_randr_get_monitors(d.conn, d.screen->root, 1);
        asked = true;
      });
    });
    if (asked) {
      const ScreenRect whole = d.ScreenFrom(screenAsked);
      Reply<xcb_randr_get_monitors_reply_t> listed(xcb_randr_get_monitors_reply(d.conn, monitorsAsked, nullptr));
      if (!listed) {
        d.kept.reset();
      } else {
        d.kept = WithinScreen(PrimaryMonitorRect(*listed.p), whole);
        if (failure.empty() && *d.kept == r) return;
      }
    }
    // The layout changed (the rectangle kept is now the new one), or the copy failed: the shot is taken
    // the plain way.
  }
  const ScreenRect r = d.kept ? *d.kept : d.AskPrimary();
  const std::size_t stride = d.StrideOf(r.width);

  // The bitmap adopts the segment only when its rows can be the bitmap's rows as they stand.
  if (d.shm && stride % 4 == 0) {
    try {
      d.CaptureShm(bitmap, r, f, stride);
      return;
    } catch (const Exception&) {
      // A server that cannot share memory with us (a remote display, for one) still answers GetImage;
      // when GetImage fails too, the screen itself is the problem and shared memory stays in use.
      d.CaptureGetImage(bitmap, r, f);
      d.shm = false;
      d.DropSegments();
      return;
    }
  }
  d.CaptureGetImage(bitmap, r, f);
}

}  // namespace kestrel

// X11ScreenCapture against private Xvfb servers at every depth that starts: the bitmap's native pixels
// must equal an independent GetImage of the root window, its format must describe them, and a change
// of resolution or primary output must show in the next capture.
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_primary_monitor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "tests/support/x_connection.h"
#include "tests/support/xvfb_server.h"

namespace kestrel {
namespace {

using test::XConnection;
using test::XvfbServer;

struct Display {
  const char* name;
  const char* screen;
  std::vector<std::string> extraArgs;
  PixelFormat format;
};

void PrintTo(const Display& d, std::ostream* os) { *os << d.name; }

const Display kDisplays[] = {
    {"Depth24", "640x480x24", {}, PixelFormat::Bgrx32()},
    {"Depth16", "640x480x16", {}, PixelFormat::Rgb565()},
    {"Depth15", "640x480x15", {}, PixelFormat::Rgb555()},
    {"Depth30", "640x480x30", {}, PixelFormat::Rgb30()},
    // GetImage instead of shared memory.
    {"Depth24NoShm", "640x480x24", {"-extension", "MIT-SHM"}, PixelFormat::Bgrx32()},
    {"Depth16NoShm", "640x480x16", {"-extension", "MIT-SHM"}, PixelFormat::Rgb565()},
};

// One colour channel: its bits within a pixel.
struct Channel {
  std::uint32_t mask;
  std::uint32_t Value(std::uint32_t pixel) const {
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    return (pixel & mask) >> shift;
  }
  int Width() const { return __builtin_popcount(mask); }
};

// An 8-bit channel that a w-bit value widens or narrows to must keep that value in its top bits,
// however the conversion fills the bits below.
void ExpectChannel(std::uint8_t eight, const Channel& c, std::uint32_t pixel, const char* what) {
  const std::uint32_t v = c.Value(pixel);
  const int w = c.Width();
  if (w >= 8) {
    EXPECT_EQ(eight, v >> (w - 8)) << what << " of pixel 0x" << std::hex << pixel;
  } else {
    EXPECT_EQ(eight >> (8 - w), v) << what << " of pixel 0x" << std::hex << pixel;
  }
}

// Every native row of the bitmap equals the server's own image of the same rectangle.
void ExpectSameAsServer(const TBitmap& bitmap, XConnection& x, const ScreenRect& r) {
  const XConnection::Image ref = x.GetImage(r.x, r.y, r.width, r.height);
  ASSERT_EQ(bitmap.Width(), r.width);
  ASSERT_EQ(bitmap.Height(), r.height);
  const std::size_t rowBytes = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(bitmap.BitsPerPixel()) / 8;
  for (int y = 0; y < r.height; ++y) {
    ASSERT_EQ(std::memcmp(bitmap.Row(y), ref.Row(y), rowBytes), 0) << "row " << y;
  }
}

class CaptureAtDepth : public testing::TestWithParam<Display> {};

TEST_P(CaptureAtDepth, NativePixelsFormatAndColours) {
  const Display& d = GetParam();
  XvfbServer server(d.screen, d.extraArgs);
  XConnection x(server.Display());
  const PixelFormat& f = d.format;
  const Channel red{f.redMask}, green{f.greenMask}, blue{f.blueMask};
  const std::uint32_t mixed = (f.redMask & 0xAAAAAAAAu) | (f.greenMask & 0x55555555u) | (f.blueMask & 0xCCCCCCCCu);
  const std::vector<std::uint32_t> pixels = {0,          f.redMask, f.greenMask, f.blueMask,
                                             f.redMask | f.greenMask | f.blueMask, mixed};
  for (std::size_t i = 0; i < pixels.size(); ++i) x.Fill(static_cast<int>(40 * i), 10, 40, 100, pixels[i]);

  X11ScreenCapture capture(x.get(), x.ScreenNumber());
  TBitmap bitmap;
  capture.CaptureInto(bitmap);

  EXPECT_EQ(bitmap.BitsPerPixel(), f.bitsPerPixel);
  EXPECT_EQ(bitmap.Format().depth, f.depth);
  EXPECT_EQ(bitmap.Format().redMask, f.redMask);
  EXPECT_EQ(bitmap.Format().greenMask, f.greenMask);
  EXPECT_EQ(bitmap.Format().blueMask, f.blueMask);
  ExpectSameAsServer(bitmap, x, {0, 0, 640, 480});

  // The 24-bit device-independent rows (bottom-up) carry each rectangle's colour.
  const std::size_t stride = TBitmap::DibStride(640, 24);
  std::vector<std::uint8_t> dib(stride * 480);
  bitmap.GetDIBits(24, dib.data(), nullptr);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t* bgr = dib.data() + (479 - 50) * stride + (40 * i + 20) * 3;
    ExpectChannel(bgr[0], blue, pixels[i], "blue");
    ExpectChannel(bgr[1], green, pixels[i], "green");
    ExpectChannel(bgr[2], red, pixels[i], "red");
  }

  // The next shot shows new content in the same storage, and the cached device-independent image
  // follows it.
  const std::uint8_t* storage = bitmap.Row(0);
  EXPECT_EQ(bitmap.DeviceIndependent().bits[(479 - 50) * bitmap.DeviceIndependent().stride], 0);
  x.Fill(0, 10, 40, 100, f.blueMask);
  capture.CaptureInto(bitmap);
  EXPECT_EQ(bitmap.Row(0), storage);
  ExpectSameAsServer(bitmap, x, {0, 0, 640, 480});
  EXPECT_NE(bitmap.DeviceIndependent().bits[(479 - 50) * bitmap.DeviceIndependent().stride], 0);
}

INSTANTIATE_TEST_SUITE_P(Xvfb, CaptureAtDepth, testing::ValuesIn(kDisplays),
                         [](const testing::TestParamInfo<Display>& info) { return std::string(info.param.name); });

// A server at 640x480 with a 320x240 mode ready to switch to.
class CaptureModes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.Run("xrandr --newmode m320 6 320 336 368 400 240 243 247 252 && "
                         "xrandr --addmode screen m320 && xrandr --addmode screen 640x480"),
              0);
  }
  XvfbServer server{"640x480x24"};
  XConnection x{server.Display()};
};

TEST_F(CaptureModes, NextShotHasTheNewResolution) {
  X11ScreenCapture capture(x.get(), x.ScreenNumber());
  TBitmap bitmap;
  capture.CaptureInto(bitmap);
  EXPECT_EQ(bitmap.Width(), 640);
  EXPECT_EQ(bitmap.Height(), 480);

  ASSERT_EQ(server.Run("xrandr --output screen --mode m320"), 0);
  x.Fill(0, 0, 320, 240, 0x123456);
  capture.CaptureInto(bitmap);
  ExpectSameAsServer(bitmap, x, {0, 0, 320, 240});
  EXPECT_EQ(bitmap.Row(0)[0], 0x56);

  ASSERT_EQ(server.Run("xrandr --output screen --mode 640x480"), 0);
  x.Fill(600, 400, 40, 80, 0xABCDEF);
  capture.CaptureInto(bitmap);
  ExpectSameAsServer(bitmap, x, {0, 0, 640, 480});
  EXPECT_EQ(bitmap.Row(479)[4 * 639 + 2], 0xAB);
}

TEST_F(CaptureModes, PrimaryOutputElseTheMonitorAtTheOrigin) {
  // A 320x240 output on a 640x480 screen: the primary output's rectangle is all that is captured.
  ASSERT_EQ(server.Run("xrandr --output screen --mode m320 --primary && xrandr --fb 640x480"), 0);
  X11ScreenCapture capture(x.get(), x.ScreenNumber());
  ScreenRect r = capture.PrimaryRect();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 240);
  TBitmap bitmap;
  capture.CaptureInto(bitmap);
  ExpectSameAsServer(bitmap, x, {0, 0, 320, 240});

  // Without a primary output the monitor at (0,0), never the whole screen.
  ASSERT_EQ(server.Run("xrandr --output screen --noprimary && xrandr --fb 640x480"), 0);
  r = capture.PrimaryRect();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 240);
  capture.CaptureInto(bitmap);
  ExpectSameAsServer(bitmap, x, {0, 0, 320, 240});
}

// Which lit monitor stands for the primary one when RandR names none (Xvfb places every output at
// (0,0), so the other layouts are given here as RandR would list them).
TEST(CaptureMonitors, AtTheOriginElseTheFirst) {
  const struct {
    const char* name;
    std::vector<ScreenRect> lit;
    std::optional<ScreenRect> expected;
  } cases[] = {
      {"origin second", {{1920, 0, 1280, 1024}, {0, 0, 1920, 1080}}, ScreenRect{0, 0, 1920, 1080}},
      {"origin first", {{0, 0, 1024, 768}, {1024, 0, 800, 600}}, ScreenRect{0, 0, 1024, 768}},
      {"none at the origin", {{100, 50, 800, 600}, {900, 0, 640, 480}}, ScreenRect{100, 50, 800, 600}},
      {"one only", {{0, 0, 320, 240}}, ScreenRect{0, 0, 320, 240}},
      {"none lit", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = MonitorAtOriginOrFirst(c.lit);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->x, c.expected->x);
    EXPECT_EQ(got->y, c.expected->y);
    EXPECT_EQ(got->width, c.expected->width);
    EXPECT_EQ(got->height, c.expected->height);
  }
}

// RandR 1.5 monitors on one screen, as tiled or split screens and xrandr --setmonitor make them: the
// monitor marked primary is the shot, cut from the root exactly; without a mark the one at (0,0).
struct MonitorsCase {
  const char* name;
  const char* monitors;  // xrandr commands
  ScreenRect primary;
  const char* primaryName;
};

void PrintTo(const MonitorsCase& c, std::ostream* os) { *os << c.name; }

const MonitorsCase kMonitors[] = {
    {"RightOnePrimary",
     "xrandr --setmonitor L 320/85x240/64+0+0 screen && xrandr --setmonitor '*R' 320/85x240/64+320+0 none",
     {320, 0, 320, 240}, "R"},
    {"LeftOnePrimary",
     "xrandr --setmonitor '*L' 320/85x240/64+0+0 screen && xrandr --setmonitor R 320/85x240/64+320+0 none",
     {0, 0, 320, 240}, "L"},
    {"PrimaryBelowASmallerOne",
     "xrandr --setmonitor Top 200/53x100/26+100+0 screen && xrandr --setmonitor '*Low' 640/170x380/100+0+100 none",
     {0, 100, 640, 380}, "Low"},
    {"NoneMarkedTheOneAtTheOrigin",
     "xrandr --setmonitor R 320/85x240/64+320+0 screen && xrandr --setmonitor L 320/85x240/64+0+0 none",
     {0, 0, 320, 240}, "L"},
    // A monitor made past the screen's edge has pixels only where the screen has them.
    {"PrimaryPastTheScreensEdge",
     "xrandr --setmonitor L 320/85x240/64+0+0 screen && xrandr --setmonitor '*R' 400/106x300/80+400+200 none",
     {400, 200, 240, 280}, "R"},
};

class CaptureRandrMonitors : public testing::TestWithParam<MonitorsCase> {};

TEST_P(CaptureRandrMonitors, PrimaryMonitorIsTheShot) {
  const MonitorsCase& c = GetParam();
  XvfbServer server("640x480x24");
  XConnection x(server.Display());
  ASSERT_EQ(server.Run(std::string("(") + c.monitors + ") >/dev/null"), 0);
  // Four quarters of their own so that a wrong cut shows.
  x.Fill(0, 0, 320, 240, 0x102030);
  x.Fill(320, 0, 320, 240, 0x405060);
  x.Fill(0, 240, 320, 240, 0x708090);
  x.Fill(320, 240, 320, 240, 0xA0B0C0);
  x.Fill(330, 10, 7, 5, 0xFFFFFF);

  X11PrimaryMonitor monitors(x.get(), x.ScreenNumber());
  const std::optional<Monitor> named = monitors.Primary();
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->name, c.primaryName);
  X11ScreenCapture capture(x.get(), x.ScreenNumber());
  const ScreenRect r = capture.PrimaryRect();
  EXPECT_EQ(r.x, c.primary.x);
  EXPECT_EQ(r.y, c.primary.y);
  EXPECT_EQ(r.width, c.primary.width);
  EXPECT_EQ(r.height, c.primary.height);
  TBitmap bitmap;
  capture.CaptureInto(bitmap);
  ExpectSameAsServer(bitmap, x, c.primary);

  // The primary moved to the other monitor while the capture is open: the next shot follows.
  ASSERT_EQ(server.Run("for m in L R Top Low; do xrandr --delmonitor $m 2>/dev/null; done; "
                       "(xrandr --setmonitor A 640/170x240/64+0+0 screen && "
                       "xrandr --setmonitor '*B' 640/170x240/64+0+240 none) >/dev/null"),
            0);
  capture.CaptureInto(bitmap);
  ExpectSameAsServer(bitmap, x, {0, 240, 640, 240});
}

INSTANTIATE_TEST_SUITE_P(Xvfb, CaptureRandrMonitors, testing::ValuesIn(kMonitors),
                         [](const testing::TestParamInfo<MonitorsCase>& info) { return std::string(info.param.name); });

TEST(CaptureStorage, BitmapsKeepTheirPixelsWhateverOutlivesWhat) {
  XvfbServer server("320x200x24");
  XConnection x(server.Display());
  TBitmap first, second;
  x.Fill(0, 0, 320, 200, 0x0000FF);
  {
    X11ScreenCapture capture(x.get(), x.ScreenNumber());
    capture.CaptureInto(first);
    // A shot into another bitmap must not change the pixels the first one shows.
    x.Fill(0, 0, 320, 200, 0x00FF00);
    capture.CaptureInto(second);
    EXPECT_EQ(first.Row(100)[0], 0xFF);
    EXPECT_EQ(second.Row(100)[1], 0xFF);
    EXPECT_EQ(second.Row(100)[0], 0x00);
  }
  // The capture is gone; the bitmaps still hold their pixels.
  EXPECT_EQ(first.Row(199)[4 * 319], 0xFF);
  EXPECT_EQ(second.Row(199)[4 * 319 + 1], 0xFF);
}

TEST(CaptureErrors, RefusesAScreenTheServerDoesNotHave) {
  XvfbServer server("320x200x24");
  XConnection x(server.Display());
  EXPECT_THROW(X11ScreenCapture(x.get(), 1), Exception);
  EXPECT_THROW(X11ScreenCapture(nullptr, 0), Exception);
}

// Segments of this process's in the kernel's list (/proc/sysvipc/shm), by size: those marked for removal
// stay listed while anything has them attached.
std::map<std::size_t, int> OurSegments() {
  std::map<std::size_t, int> bySize;
  std::ifstream in("/proc/sysvipc/shm");
  std::string header;
  std::getline(in, header);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    long key = 0, id = 0, perms = 0, cpid = 0;
    std::size_t size = 0;
    fields >> key >> id >> perms >> size >> cpid;
    if (cpid == getpid()) ++bySize[size];
  }
  return bySize;
}

// A burst readied at ON: as many segments of the frame's size as the burst and the bytes allow, each
// taken by a new bitmap, and none shared: every bitmap keeps its own pixels while the next one is
// captured. A burst larger than what was readied makes the rest; all is given back at OFF.
TEST(CaptureStorage, ABurstReadiedTakesItsOwnSegments) {
  XvfbServer server("320x200x24");
  XConnection x(server.Display());
  const std::size_t frame = 320 * 200 * 4;
  struct Case {
    const char* name;
    std::size_t frames, bytes;
    int readied;
  };
  const Case cases[] = {
      {"the burst", 3, frame * 8, 3},
      {"the bytes", 8, frame * 5 / 2, 2},
      {"at least one", 8, frame / 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      X11ScreenCapture capture(x.get(), x.ScreenNumber());
      capture.ReadyBurst(c.frames, c.bytes);
      EXPECT_EQ(OurSegments(), (std::map<std::size_t, int>{{frame, c.readied}}));
      const std::uint32_t colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF};
      std::vector<std::unique_ptr<TBitmap>> burst;
      for (const std::uint32_t colour : colours) {
        x.Fill(0, 0, 320, 200, colour);
        burst.push_back(std::make_unique<TBitmap>());
        capture.CaptureInto(*burst.back());
      }
      for (std::size_t i = 0; i < burst.size(); ++i) {
        EXPECT_EQ(std::memcmp(burst[i]->Row(199) + 4 * 319, &colours[i], 3), 0) << "bitmap " << i;
      }
      EXPECT_EQ(OurSegments(), (std::map<std::size_t, int>{{frame, 4}}));
      capture.ReleaseBuffers();
      burst.clear();
      x.GetImage(0, 0, 1, 1);  // a round trip: the server has detached what was given back
      EXPECT_EQ(OurSegments(), (std::map<std::size_t, int>{})) << "kept after OFF";
    }
  }
}

// Depth 8 is a colour table: the pixels are indices, the colormap says what they stand for.
TEST(CaptureIndexed, IndicesAndColormapGiveTheColours) {
  XvfbServer server("320x200x8");
  XConnection x(server.Display());
  ASSERT_EQ(server.Run("xsetroot -solid '#ff8000'"), 0);
  X11ScreenCapture capture(x.get(), x.ScreenNumber());
  TBitmap bitmap;
  capture.CaptureInto(bitmap);
  ASSERT_EQ(bitmap.BitsPerPixel(), 8);
  ExpectSameAsServer(bitmap, x, {0, 0, 320, 200});
  const RGBQuad orange{0x00, 0x80, 0xff, 0};
  EXPECT_EQ(bitmap.Format().colormap.at(bitmap.Row(0)[0]), orange);
  EXPECT_EQ(bitmap.Format().colormap.at(bitmap.Row(199)[319]), orange);

  // A colour another client allocates later is read at the next shot.
  xcb_alloc_color_reply_t* teal = xcb_alloc_color_reply(
      x.get(), xcb_alloc_color(x.get(), x.Screen()->default_colormap, 0x0000, 0x8080, 0x8080), nullptr);
  ASSERT_NE(teal, nullptr);
  const std::uint32_t tealPixel = teal->pixel;
  std::free(teal);
  x.Fill(0, 0, 10, 10, tealPixel);
  capture.CaptureInto(bitmap);
  EXPECT_EQ(bitmap.Row(5)[5], tealPixel);

  std::vector<RGBQuad> table(256);
  std::vector<std::uint8_t> dib(TBitmap::DibStride(320, 8) * 200);
  ASSERT_EQ(bitmap.GetDIBits(8, dib.data(), table.data()), 256);
  EXPECT_EQ(table[dib[TBitmap::DibStride(320, 8) * 199 + 5]], (RGBQuad{0x80, 0x80, 0x00, 0}));
  EXPECT_EQ(table[dib[0]], orange);
}

}  // namespace
}  // namespace kestrel

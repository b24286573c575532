// Where the screenshot portal's picture of the whole layout holds the primary output and at what size it
// comes out: the desktop's primary found among the outputs, scaled layouts (the picture rendered at the
// highest scale), and turned outputs. Layouts as GNOME and KWin report them; needs nothing running.
#include "platform/portal/primary_in_picture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/wayland_outputs/output_layout.h"

namespace kestrel {
namespace {

struct CutCase {
  const char* name;
  OutputLayout layout;               // as the compositor announced it (primary: the one at (0,0))
  std::optional<Monitor> named;      // the desktop's own primary
  int pictureWidth, pictureHeight;   // the portal's picture
  ScreenRect part;                   // expected
  int width, height;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

// Two monitors side by side: A 1920x1080 at the origin, B 1280x1024 right of it, scale 1.
OutputLayout SideBySide() {
  return {{{{0, 0, 1920, 1080}, "A", 1920, 1080}, {{1920, 0, 1280, 1024}, "B", 1280, 1024}}, 0};
}
// GNOME with per-monitor scales: B (scale 1) at the origin, A (1920x1080 at scale 2: 960x540 logical)
// right of it. The portal's picture is at scale 2: 4480x2048.
OutputLayout MixedScales() {
  return {{{{1280, 0, 960, 540}, "A", 1920, 1080}, {{0, 0, 1280, 1024}, "B", 1280, 1024}}, 1};
}

const CutCase kCuts[] = {
    {"NothingNamedTheOutputAtTheOrigin", SideBySide(), std::nullopt, 3200, 1080, {0, 0, 1920, 1080}, 1920, 1080},
    {"NamedByConnector", SideBySide(), Monitor{"B", {}}, 3200, 1080, {1920, 0, 1280, 1024}, 1280, 1024},
    {"NamedByPlaceWithoutAName", SideBySide(), Monitor{"", {1920, 0, 0, 0}}, 3200, 1080, {1920, 0, 1280, 1024}, 1280,
     1024},
    {"AnUnknownNameLeavesTheOrigin", SideBySide(), Monitor{"C", {5, 5, 0, 0}}, 3200, 1080, {0, 0, 1920, 1080}, 1920,
     1080},
    // The scale-2 primary is in the picture at its own pixels.
    {"ScaleTwoPrimaryAtItsOwnPixels", MixedScales(), Monitor{"A", {}}, 4480, 2048, {2560, 0, 1920, 1080}, 1920, 1080},
    // The scale-1 one is in the picture twice its size: brought back to 1280x1024, never 2560x2048.
    {"ScaleOnePrimaryBroughtDown", MixedScales(), Monitor{"B", {}}, 4480, 2048, {0, 0, 2560, 2048}, 1280, 1024},
    // A portal whose picture is at scale 1: the scale-2 output is never blown up to its mode's size.
    {"NeverBlownUp", MixedScales(), Monitor{"A", {}}, 2240, 1024, {1280, 0, 960, 540}, 960, 540},
    // A monitor turned to portrait: its mode is 1920x1080, its pixels 1080x1920.
    {"TurnedPrimary",
     {{{{0, 0, 1280, 1024}, "B", 1280, 1024}, {{1280, 0, 540, 960}, "A", 1080, 1920}}, 0},
     Monitor{"A", {}}, 3640, 2048, {2560, 0, 1080, 1920}, 1080, 1920},
    {"NoOutputsTheWholePicture", {}, Monitor{"A", {}}, 800, 600, {0, 0, 800, 600}, 800, 600},
};

class PictureCuts : public testing::TestWithParam<CutCase> {};

TEST_P(PictureCuts, PrimaryOutputAtItsOwnPixels) {
  const CutCase& c = GetParam();
  OutputLayout layout = c.layout;
  layout.NamePrimary(c.named);
  const PictureCut cut = PrimaryInPicture(layout, c.pictureWidth, c.pictureHeight);
  EXPECT_EQ(cut.part.x, c.part.x);
  EXPECT_EQ(cut.part.y, c.part.y);
  EXPECT_EQ(cut.part.width, c.part.width);
  EXPECT_EQ(cut.part.height, c.part.height);
  EXPECT_EQ(cut.width, c.width);
  EXPECT_EQ(cut.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PictureCuts, testing::ValuesIn(kCuts),
                         [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel

// Layouts of two headless outputs that tell the primary screen apart: HEADLESS-2 (1280x720) joins
// HEADLESS-1 (1920x1080) and the sway commands place them. The primary is the output at (0,0), else the
// first the compositor announced (HEADLESS-1).
#pragma once

#include <ostream>

#include "platform/core/screen_capture.h"

namespace kestrel::test {

struct SwayLayoutCase {
  const char* name;
  const char* layout;      // sway commands once HEADLESS-2 has joined at (1920,0)
  const char* primary;     // the output a shot must show
  ScreenRect primaryRect;  // and its place in the layout
};

inline void PrintTo(const SwayLayoutCase& c, std::ostream* os) { *os << c.name; }

inline constexpr SwayLayoutCase kSwayLayouts[] = {
    {"SecondOutputToTheRight", "output HEADLESS-2 position 1920 0", "HEADLESS-1", {0, 0, 1920, 1080}},
    {"SecondOutputAtTheOrigin", "output HEADLESS-1 position 1920 0; output HEADLESS-2 position 0 0", "HEADLESS-2",
     {0, 0, 1280, 720}},
    {"NoOutputAtTheOrigin", "output HEADLESS-1 position 100 50; output HEADLESS-2 position 2100 0", "HEADLESS-1",
     {100, 50, 1920, 1080}},
    {"SecondOutputAbove", "output HEADLESS-1 position 0 720; output HEADLESS-2 position 300 0", "HEADLESS-1",
     {0, 720, 1920, 1080}},
};

}  // namespace kestrel::test

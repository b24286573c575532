#include "platform/wayland/upright_frame.h"

#include <cstring>
#include <utility>

#include "platform/core/bitmap.h"

namespace kestrel::wlr {
namespace {

struct Point {
  long x, y;
};

// Where the upright picture's pixel (x, y) lies in the copy; the picture is width x height (upright).
// As the compositor makes the framebuffer from what the user sees: mirrored left to right when flipped,
// then turned a quarter counter-clockwise per step (y running down).
Point InCopy(std::uint32_t transform, int width, int height, Point p) {
  long w = width, h = height;
  if (transform & kTransformFlipped) p.x = w - 1 - p.x;
  for (std::uint32_t turn = 0; turn < (transform & 3u); ++turn) {
    // A quarter turn counter-clockwise of a w x h picture gives an h x w one.
    p = {p.y, w - 1 - p.x};
    std::swap(w, h);
  }
  return p;
}

}  // namespace

void UprightSize(std::uint32_t transform, int width, int height, int* uprightWidth, int* uprightHeight) {
  const bool quarter = (transform & 1u) != 0;
  *uprightWidth = quarter ? height : width;
  *uprightHeight = quarter ? width : height;
}

void CopyUpright(const std::uint8_t* rows, std::size_t stride, int width, int height, bool yInvert,
                 std::uint32_t transform, const PixelFormat& format, TBitmap& bitmap) {
  int uw = 0, uh = 0;
  UprightSize(transform, width, height, &uw, &uh);
  bitmap.Allocate(uw, uh, format);
  // The map is affine: one pixel's place and the steps along a row and down a column give every other.
  const Point origin = InCopy(transform, uw, uh, {0, 0});
  const Point right = InCopy(transform, uw, uh, {uw > 1 ? 1 : 0, 0});
  const Point down = InCopy(transform, uw, uh, {0, uh > 1 ? 1 : 0});
  auto offset = [&](const Point& p) {
    const long row = yInvert ? height - 1 - p.y : p.y;
    return row * static_cast<long>(stride) + p.x * 4;
  };
  const long start = offset(origin), stepX = offset(right) - start, stepY = offset(down) - start;
  for (int y = 0; y < uh; ++y) {
    std::uint8_t* out = bitmap.Row(y);
    if (stepX == 4) {  // rows stay rows: whole rows at once
      std::memcpy(out, rows + start + y * stepY, static_cast<std::size_t>(uw) * 4);
      continue;
    }
    const std::uint8_t* in = rows + start + y * stepY;
    for (int x = 0; x < uw; ++x, in += stepX, out += 4) std::memcpy(out, in, 4);
  }
}

}  // namespace kestrel::wlr

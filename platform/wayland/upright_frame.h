// A screen copy turned upright: the compositor copies an output as its framebuffer holds it, before the
// output's transform (a monitor turned to portrait, or mirrored), and possibly bottom row first. The
// picture a user sees of that output is the copy with the transform undone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

class TBitmap;
struct PixelFormat;

namespace wlr {

// wl_output.transform's values: a quarter turn per step (0-3), plus 4 for a mirrored output.
constexpr std::uint32_t kTransformNormal = 0;
constexpr std::uint32_t kTransformFlipped = 4;

// The upright picture's size for a copy of width x height under transform.
void UprightSize(std::uint32_t transform, int width, int height, int* uprightWidth, int* uprightHeight);

// Fills bitmap (allocated anew) with the upright picture of a copy of width x height 32-bit pixels whose
// rows are stride bytes apart, bottom row first when yInvert.
void CopyUpright(const std::uint8_t* rows, std::size_t stride, int width, int height, bool yInvert,
                 std::uint32_t transform, const PixelFormat& format, TBitmap& bitmap);

}  // namespace wlr
}  // namespace kestrel

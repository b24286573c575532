/*
 * Scales the primary output's logical rectangle into picture pixels, clips it to the picture and
 * caps the resulting size at the output's own pixels, leaving the copying and resizing to the
 * caller.
 */
#include "platform/portal/primary_in_picture.h"

#include <algorithm>
#include <cmath>

#include "platform/wayland_outputs/output_layout.h"

namespace kestrel {

PictureCut PrimaryInPicture(const OutputLayout& layout, int pictureWidth, int pictureHeight) {
  const PictureCut whole{{0, 0, pictureWidth, pictureHeight}, pictureWidth, pictureHeight};
  if (layout.primary < 0) return whole;
  const ScreenRect bounds = layout.Bounds();
  // Keeps the divisions below from dividing by zero.
  if (bounds.width <= 0 || bounds.height <= 0) return whole;
  const LayoutOutput& primary = layout.outputs[static_cast<std::size_t>(layout.primary)];
  const ScreenRect& p = primary.rect;
  // The picture shows the layout's logical rectangle scaled alike in both directions.
  const double sx = double(pictureWidth) / bounds.width, sy = double(pictureHeight) / bounds.height;
  // Bounds may start below zero, so positions count from its corner: with bounds.x -1920, width
  // 3840 and a 7680 wide picture, sx is 2 and an output at x 0 starts at 3840.
  const int left = std::max(0, static_cast<int>(std::lround((p.x - bounds.x) * sx)));
  const int top = std::max(0, static_cast<int>(std::lround((p.y - bounds.y) * sy)));
  const int right = std::min(pictureWidth, static_cast<int>(std::lround((p.x - bounds.x + p.width) * sx)));
  const int bottom = std::min(pictureHeight, static_cast<int>(std::lround((p.y - bounds.y + p.height) * sy)));
  // Nothing of the output lies inside the picture; ReadPicture throws on this empty part.
  if (right <= left || bottom <= top) return {{}, 0, 0};
  PictureCut cut{{left, top, right - left, bottom - top}, right - left, bottom - top};
  // Rendered larger than the output's own pixels: brought down to them.
  if (primary.pixelWidth > 0 && primary.pixelHeight > 0 && primary.pixelWidth < cut.width &&
      primary.pixelHeight < cut.height) {
    // Only the size shrinks, part stays: a 3840x2160 part of a 1920x1080 output is later scaled to
    // 1920x1080.
    cut.width = primary.pixelWidth;
    cut.height = primary.pixelHeight;
  }
  return cut;
}

}  // namespace kestrel

// Where a picture of the whole layout (what the screenshot portal gives) holds the primary output, and the
// size the output's own pixels have. The portal renders the whole layout at one scale, the highest of
// its outputs: an output of a lower scale shows there larger than it is and is brought back to its own
// pixels, never blown up.
#pragma once

#include "platform/core/screen_capture.h"

namespace kestrel {

struct OutputLayout;

struct PictureCut {
  ScreenRect part;          // in the picture's pixels; empty when the picture does not show the output
  int width = 0, height = 0;  // the shot's size: the output's own pixels where the part has more
};

PictureCut PrimaryInPicture(const OutputLayout& layout, int pictureWidth, int pictureHeight);

}  // namespace kestrel

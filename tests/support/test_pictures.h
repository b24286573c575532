// Known pictures for the screen of a Wayland test (shown with swaybg), written as PNG, and where two
// pictures first differ.
#pragma once

#include <string>

#include "tests/support/rgb_image.h"

namespace kestrel::test {

// Gradients in every channel and sharp one-pixel edges, different for each seed, so a shifted, scaled,
// flipped or channel-swapped copy cannot pass for it.
RgbImage MakePicture(int width, int height, int seed);
// Writes the picture as an 8-bit RGB PNG through libpng; throws std::runtime_error when it cannot.
void WritePng(const std::string& path, const RgbImage& image);
// Where two pictures of one size first differ ("none" when they do not), for a readable failure.
std::string FirstDifference(const RgbImage& a, const RgbImage& b);

}  // namespace kestrel::test

// Parts of pictures and how far two pictures lie apart, for files checked against a desktop's own
// capture where that capture is of a larger whole or rendered at another scale.
#pragma once

#include "tests/support/rgb_image.h"

namespace kestrel::test {

// The width x height part of image whose top left corner is (x, y); throws std::out_of_range when it
// does not lie inside.
RgbImage Cut(const RgbImage& image, int x, int y, int width, int height);

// The root mean square of the channels' differences, each channel from 0 to 1; 1 for pictures of
// different sizes.
double RootMeanSquareError(const RgbImage& a, const RgbImage& b);

}  // namespace kestrel::test

/*
 * Copies a rectangle out of a picture and measures how far two pictures differ, both directly on
 * the packed rgb bytes: three per pixel, rows without padding.
 */
#include "tests/support/picture_parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace kestrel::test {

RgbImage Cut(const RgbImage& image, int x, int y, int width, int height) {
  if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > image.width || y + height > image.height)
    throw std::out_of_range("Cut: the part lies outside the picture");
  RgbImage part;
  part.width = width;
  part.height = height;
  part.rgb.resize(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row)
    std::copy_n(image.Pixel(x, y + row), 3 * static_cast<std::size_t>(width),
                part.rgb.begin() + 3 * static_cast<std::ptrdiff_t>(row) * width);
  return part;
}

double RootMeanSquareError(const RgbImage& a, const RgbImage& b) {
  // Two empty pictures give 1 as well, since the mean below would divide by zero.
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 1;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    // One pixel with red 255 against 0 and the rest equal: sum is 1, the result sqrt(1/3), about
    // 0.58.
    const double d = (double(a.rgb[i]) - double(b.rgb[i])) / 255.0;
    sum += d * d;
  }
  return std::sqrt(sum / double(a.rgb.size()));
}

}  // namespace kestrel::test

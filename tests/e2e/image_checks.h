// How the end-to-end tests judge a shot file against the screen: what the file is, every pixel equal
// for the lossless formats, and a bound on the error for JPEG.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/rgb_image.h"

namespace kestrel::e2e {

enum class FileKind { Bmp, Png, Jpeg, Unknown };
// "BMP", "PNG", "JPEG" or "unknown".
const char* Name(FileKind kind);
inline std::ostream& operator<<(std::ostream& os, FileKind kind) { return os << Name(kind); }

// What the first bytes of the file say it is.
FileKind SniffFileKind(const std::string& path);

// A shot file of any of the three formats as 8-bit RGB; throws std::runtime_error when it is none of
// them or not a whole, well-formed file.
test::RgbImage ReadShotFile(const std::string& path);

// Every pixel of file (At(x, y)) equals expected(x, y) over a width x height screen; the count of those
// that differ and the first of them otherwise, for a readable failure.
template <typename Image, typename Expected>
::testing::AssertionResult SamePixels(const Image& file, int width, int height, Expected expected) {
  if (file.width != width || file.height != height)
    return ::testing::AssertionFailure() << "file is " << file.width << "x" << file.height << ", screen " << width
                                         << "x" << height;
  long wrong = 0;
  std::string first;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (file.At(x, y) != expected(x, y) && wrong++ == 0) {
        std::ostringstream at;
        at << "(" << x << "," << y << "): file " << std::hex << file.At(x, y) << ", screen " << expected(x, y);
        first = at.str();
      }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ, first at " << first;
}

// JPEG is lossy: the mean error over the image must be small, and so must the error of every 16x16
// block's mean, which a shifted, mirrored or channel-swapped picture would break. expected(x, y) gives
// the screen's 0xRRGGBB.
template <typename Expected>
::testing::AssertionResult CloseTo(const test::RgbImage& file, int width, int height, Expected expected) {
  if (file.width != width || file.height != height)
    return ::testing::AssertionFailure() << "file is " << file.width << "x" << file.height << ", screen " << width
                                         << "x" << height;
  double total = 0;
  double worstBlock = 0;
  for (int by = 0; by < height; by += 16)
    for (int bx = 0; bx < width; bx += 16) {
      double sums[2][3] = {};
      int n = 0;
      for (int y = by; y < std::min(by + 16, height); ++y)
        for (int x = bx; x < std::min(bx + 16, width); ++x, ++n) {
          const std::uint32_t s = expected(x, y);
          const std::uint32_t f = file.At(x, y);
          for (int c = 0; c < 3; ++c) {
            const int shift = 16 - 8 * c;
            const int sc = int(s >> shift & 255), fc = int(f >> shift & 255);
            sums[0][c] += sc;
            sums[1][c] += fc;
            total += std::abs(fc - sc);
          }
        }
      for (int c = 0; c < 3; ++c) worstBlock = std::max(worstBlock, std::abs(sums[0][c] - sums[1][c]) / n);
    }
  const double mean = total / (3.0 * width * height);
  if (mean <= 3.0 && worstBlock <= 12.0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "mean error " << mean << ", worst 16x16 block mean error " << worstBlock;
}

}  // namespace kestrel::e2e

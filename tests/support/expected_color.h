// The colour a bitmap's pixel must come out as, worked out from its native pixels and format alone,
// without the bitmap's own conversions: the oracle for every writer and encoder test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/bitmap.h"

namespace kestrel::test {

struct PixelColor {
  int r = 0, g = 0, b = 0;
  bool operator==(const PixelColor& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The native pixel at (x, y), top row first: a colour-map index or a packed word.
inline std::uint32_t NativePixel(const TBitmap& bitmap, int x, int y) {
  const std::uint8_t* row = bitmap.Row(y);
  const int bpp = bitmap.BitsPerPixel();
  if (bpp < 8) {
    const int bit = x * bpp;
    return static_cast<std::uint32_t>(row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1u);
  }
  const std::uint8_t* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8);
  std::uint32_t v = 0;
  for (int i = bpp / 8 - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A channel of a packed pixel at bits bits: output bit k (counted from the top) is the channel's bit
// k mod width, so narrow channels repeat and wide ones keep their top bits.
inline int Channel(std::uint32_t pixel, std::uint32_t mask, int bits) {
  int shift = 0, width = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  while (shift + width < 32 && ((mask >> (shift + width)) & 1u) != 0) ++width;
  const std::uint32_t value = (pixel & mask) >> shift;
  int out = 0;
  for (int k = 0; k < bits; ++k) out = out << 1 | static_cast<int>((value >> (width - 1 - k % width)) & 1u);
  return out;
}

// The colour of (x, y) with bits bits per channel. Indices past the colour map are black (a 1-bit
// bitmap without a map is black and white).
inline PixelColor ExpectedColor(const TBitmap& bitmap, int x, int y, int bits = 8) {
  const PixelFormat& f = bitmap.Format();
  const std::uint32_t pixel = NativePixel(bitmap, x, y);
  if (f.bitsPerPixel <= 8) {
    RGBQuad q{};
    if (pixel < f.colormap.size()) q = f.colormap[pixel];
    else if (f.bitsPerPixel == 1 && f.colormap.empty() && pixel == 1) q = {255, 255, 255, 0};
    return {q.red >> (8 - bits), q.green >> (8 - bits), q.blue >> (8 - bits)};
  }
  return {Channel(pixel, f.redMask, bits), Channel(pixel, f.greenMask, bits), Channel(pixel, f.blueMask, bits)};
}

}  // namespace kestrel::test

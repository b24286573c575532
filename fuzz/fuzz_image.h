// What the image fuzz targets share: a bitmap built from the fuzzer's choices (size, pixel format, colour
// map, pixels). The expected colour of each pixel comes from tests/support/expected_color.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/core/bitmap.h"
#include "tests/support/expected_color.h"

namespace kestrel::fuzz {

using Rgb = test::PixelColor;
using test::ExpectedColor;

// Small sizes keep every run fast; the conversions' edge cases (row padding, partial bytes) show at
// these sizes already.
constexpr int kMaxSide = 64;

// A contiguous mask of 1..32 bits that fits in bits bits.
inline std::uint32_t Mask(Input& in, int bits) {
  const int width = in.Range(1, bits);
  const int shift = in.Range(0, bits - width);
  const std::uint64_t m = ((std::uint64_t{1} << width) - 1) << shift;
  return static_cast<std::uint32_t>(m);
}

// Fills bitmap with a size, format and pixels chosen by the input. Depths 1, 2, 4 and 8 get a colour
// map of any length up to 1 << depth (entries past it are black); 16, 24 and 32 get either a screen's
// usual masks or any contiguous ones.
inline void MakeBitmap(Input& in, TBitmap& bitmap) {
  static constexpr int kDepths[] = {1, 2, 4, 8, 16, 24, 32};
  const int bpp = kDepths[in.Byte() % 7];
  const int width = in.Range(1, kMaxSide), height = in.Range(1, kMaxSide);
  PixelFormat format;
  if (bpp <= 8) {
    std::vector<RGBQuad> colormap(static_cast<std::size_t>(in.Range(0, 1 << bpp)));
    for (RGBQuad& q : colormap) q = {in.Byte(), in.Byte(), in.Byte(), 0};
    format = PixelFormat::Indexed(bpp, std::move(colormap));
  } else {
    switch (in.Byte() % 6) {
      case 0: format = PixelFormat::Rgb565(); break;
      case 1: format = PixelFormat::Rgb555(); break;
      case 2: format = PixelFormat::Bgrx32(); break;
      case 3: format = PixelFormat::Rgb30(); break;
      default:
        format.redMask = Mask(in, bpp);
        format.greenMask = Mask(in, bpp);
        format.blueMask = Mask(in, bpp);
        format.depth = bpp;
    }
    if (format.bitsPerPixel != bpp) {  // a preset of another width: keep its masks if they fit
      const std::uint64_t room = (std::uint64_t{1} << bpp) - 1;
      if (format.redMask > room || format.greenMask > room || format.blueMask > room)
        format.redMask = format.greenMask = format.blueMask = static_cast<std::uint32_t>(room);
      format.bitsPerPixel = bpp;
      format.depth = bpp;
    }
  }
  bitmap.Allocate(width, height, format);
  std::vector<std::uint8_t> pixels(bitmap.Stride() * static_cast<std::size_t>(height));
  in.Fill(pixels.data(), pixels.size());
  for (int y = 0; y < height; ++y)
    std::memcpy(bitmap.Row(y), pixels.data() + static_cast<std::size_t>(y) * bitmap.Stride(), bitmap.Stride());
  bitmap.Changed();
}

}  // namespace kestrel::fuzz

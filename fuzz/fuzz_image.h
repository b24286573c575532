// What the image fuzz targets share: a reader that turns the fuzzer's bytes into choices, a bitmap
// built from those choices (size, pixel format, colour map, pixels), and the expected colour of each
// pixel worked out here from the native pixels, without the bitmap's own conversions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/bitmap.h"

namespace kestrel::fuzz {

// Hands out the input's bytes one choice at a time; zeros once they run out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  // A value in [lo, hi].
  int Range(int lo, int hi) { return lo + static_cast<int>(Byte() % static_cast<unsigned>(hi - lo + 1)); }
  // The rest of the input, repeated as often as needed to fill n bytes (zeros when nothing is left).
  void Fill(std::uint8_t* out, std::size_t n) {
    const std::size_t left = size_ - at_;
    for (std::size_t i = 0; i < n; ++i) out[i] = left == 0 ? 0 : data_[at_ + i % left];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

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

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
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

// The colour of (x, y) with bits bits per channel.
inline Rgb ExpectedColor(const TBitmap& bitmap, int x, int y, int bits = 8) {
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

// Stops the run with a message the crash report shows.
[[noreturn]] inline void Fail(const char* what, int x = -1, int y = -1) {
  std::fprintf(stderr, "fuzz check failed: %s (x %d, y %d)\n", what, x, y);
  std::abort();
}

}  // namespace kestrel::fuzz

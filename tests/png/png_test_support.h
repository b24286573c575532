// What the PNG tests share: bitmaps from known pixels, and a chunk parser and an inflater that read the
// encoder's output independently of it. (libpng, the independent decoder: tests/support/png_reader.h.)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/bitmap.h"
#include "png/png_object.h"
#include "tests/support/rgb_image.h"

namespace kestrel::pngtest {

using Bytes = std::vector<std::uint8_t>;

struct ParsedChunk {
  std::string type;
  Bytes data;
};

// The whole output of WritePngStream.
Bytes Encode(TPNGObject& png);
// Splits a PNG into chunks; reports a bad signature or CRC (checked with zlib's crc32) as test failures.
std::vector<ParsedChunk> ParseChunks(const Bytes& png);
std::vector<std::string> ChunkTypes(const Bytes& png);
// The IDAT data of a PNG, concatenated.
Bytes IdatStream(const Bytes& png);
// The inflated image data: the scanlines with their filter-type bytes.
Bytes InflateIdat(const Bytes& png);

// A bitmap of the given format and the image converted from it. Seed 0 leaves the pixels zero; any other
// fills them from FillRandom.
struct ConvertedImage {
  ConvertedImage(int width, int height, const PixelFormat& format, std::uint32_t seed = 0);
  TBitmap bitmap;
  TPNGObject png;
};

// Bitmaps whose pixels come from a seeded generator, so every run sees the same image.
void FillRandom(TBitmap& bitmap, std::uint32_t seed);
// A colour map of n distinct colours.
std::vector<RGBQuad> DistinctColors(int n);
// A palette bitmap whose rows are given as indices, top row first.
void MakeIndexed(TBitmap& bitmap, int bpp, const std::vector<std::vector<int>>& rows);
// A BGRX32 bitmap from rows of {red, green, blue} pixels, top row first.
void MakeRgb(TBitmap& bitmap, const std::vector<std::vector<std::array<std::uint8_t, 3>>>& rows);

// The colour of pixel (x, y), top row first, from tests/support's oracle (not the bitmap's own
// conversion).
std::array<std::uint8_t, 3> ExpectedRgb(const TBitmap& bitmap, int x, int y);

// Decodes with libpng (tests/support); fails the test when libpng refuses.
test::RgbImage DecodeWithLibpng(const Bytes& png);

}  // namespace kestrel::pngtest

/*
 * Builds bitmaps with known pixels, saves them through TPNGObject and takes the output apart
 * again. The readers build on each other: ParseChunks splits the file, IdatStream joins its image
 * data and InflateIdat unpacks that. Problems are recorded as non-fatal test failures and whatever
 * was read so far is returned, so callers must check sizes before indexing. The builders write
 * straight into bitmap rows and call Changed once at the end, which has to happen before the
 * bitmap is converted.
 */
#include "tests/png/png_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "tests/support/expected_color.h"
#include "tests/support/png_reader.h"

namespace kestrel::pngtest {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  // Each byte is widened first: a plain byte promotes to int, and one of 0x80 or more shifted by
  // 24 would not fit. Bytes 0, 0, 4, 0 give 1024.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// Takes a non-const object because saving may raise the depth in its header.
Bytes Encode(TPNGObject& png) {
  MemoryPngStream stream;
  png.WritePngStream(stream);
  return stream.Bytes();
}

std::vector<ParsedChunk> ParseChunks(const Bytes& png) {
  static const Bytes kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<ParsedChunk> chunks;
  if (png.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), png.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  std::size_t pos = 8;
  while (pos < png.size()) {
    // Twelve bytes is the smallest chunk: length, type and CRC with no data.
    if (png.size() - pos < 12) {
      ADD_FAILURE() << "truncated chunk at " << pos;
      break;
    }
    const std::uint32_t length = BigEndian32(&png[pos]);
    // Written as a subtraction, which cannot wrap after the check above, so even a length of
    // 0xFFFFFFFF is caught before any data is touched.
    if (png.size() - pos - 12 < length) {
      ADD_FAILURE() << "chunk at " << pos << " runs past the end";
      break;
    }
    ParsedChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
    // The CRC covers the type letters and the data, but not the length field.
    const auto crc = static_cast<std::uint32_t>(crc32(0, &png[pos + 4], 4 + length));
    EXPECT_EQ(BigEndian32(&png[pos + 8 + length]), crc) << chunk.type << " chunk at " << pos;
    chunks.push_back(std::move(chunk));
    // A 13-byte IHDR at offset 8 puts the next chunk at 8 + 12 + 13 = 33.
    pos += 12 + length;
  }
  return chunks;
}

std::vector<std::string> ChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  for (const auto& chunk : ParseChunks(png)) types.push_back(chunk.type);
  return types;
}

Bytes IdatStream(const Bytes& png) {
  Bytes stream;
  // The pieces are joined in file order before inflating, as a chunk may end anywhere in the zlib
  // stream.
  for (const auto& chunk : ParseChunks(png))
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  return stream;
}

Bytes InflateIdat(const Bytes& png) {
  Bytes compressed = IdatStream(png);
  // Zeroed fields make zlib use its own allocator.
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = compressed.data();
  zs.avail_in = static_cast<uInt>(compressed.size());
  Bytes out;
  std::uint8_t block[16384];
  int rc = Z_OK;
  // Anything but Z_OK ends the loop. A truncated or empty stream gives Z_BUF_ERROR once no
  // progress is possible, so it fails the check below instead of looping forever.
  while (rc == Z_OK) {
    zs.next_out = block;
    zs.avail_out = sizeof block;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), block, block + (sizeof block - zs.avail_out));
  }
  EXPECT_EQ(rc, Z_STREAM_END) << "the image data is not one complete zlib stream";
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the zlib stream";
  inflateEnd(&zs);
  return out;
}

void FillRandom(TBitmap& bitmap, std::uint32_t seed) {
  std::mt19937 gen(seed);
  // Rounds up to whole bytes: 75 two-bit pixels are 150 bits, so 19 bytes. The spare bits of the
  // last byte get random values too, as does the fourth byte of a BGRX pixel.
  const std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width()) * bitmap.BitsPerPixel() + 7) / 8;
  const bool indexed = bitmap.BitsPerPixel() <= 8;
  const auto colors = static_cast<unsigned>(indexed ? bitmap.Format().colormap.size() : 0);
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(gen());
    // Indices past the colour map have no colour to compare with: keep them inside it.
    if (indexed && colors < (1u << bitmap.BitsPerPixel()))
      for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] % colors);
  }
  bitmap.Changed();
}

ConvertedImage::ConvertedImage(int width, int height, const PixelFormat& format, std::uint32_t seed) {
  bitmap.Allocate(width, height, format);
  if (seed != 0) FillRandom(bitmap, seed);
  png.AssignFrom(bitmap);
}

std::vector<RGBQuad> DistinctColors(int n) {
  std::vector<RGBQuad> colors;
  // The first member is i itself, which keeps the colours distinct up to n = 256. The third wraps:
  // i = 37 gives 262, stored as 6.
  for (int i = 0; i < n; ++i)
    colors.push_back(RGBQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 7 + 3), 0});
  return colors;
}

void MakeIndexed(TBitmap& bitmap, int bpp, const std::vector<std::vector<int>>& rows) {
  // The first row sets the width, so there must be at least one row and none may be shorter.
  const int width = static_cast<int>(rows.front().size());
  bitmap.Allocate(width, static_cast<int>(rows.size()), PixelFormat::Indexed(bpp, DistinctColors(1 << bpp)));
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      const int bit = x * bpp;
      // The leftmost pixel takes the highest bits. At 2 bits, pixel 1 starts at bit 2 and is
      // shifted by 8 - 2 - 2 = 4, so index 1 becomes 0x10.
      const int shift = 8 - bpp - bit % 8;
      // OR keeps the neighbours already in the byte, and relies on Allocate having left the row
      // zero.
      row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | rows[y][x] << shift);
    }
  }
  bitmap.Changed();
}

void MakeRgb(TBitmap& bitmap, const std::vector<std::vector<std::array<std::uint8_t, 3>>>& rows) {
  bitmap.Allocate(static_cast<int>(rows.front().size()), static_cast<int>(rows.size()), PixelFormat::Bgrx32());
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      std::uint8_t* p = bitmap.Row(y) + 4 * x;
      // The input is red, green, blue but memory holds blue first; the fourth byte is left as
      // allocated.
      p[0] = rows[y][x][2];
      p[1] = rows[y][x][1];
      p[2] = rows[y][x][0];
    }
  bitmap.Changed();
}

std::array<std::uint8_t, 3> ExpectedRgb(const TBitmap& bitmap, int x, int y) {
  const test::PixelColor c = test::ExpectedColor(bitmap, x, y);
  return {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.b)};
}

test::RgbImage DecodeWithLibpng(const Bytes& png) {
  test::RgbImage decoded = test::DecodePng(png);
  if (!decoded.problem.empty()) ADD_FAILURE() << decoded.problem;
  return decoded;
}

}  // namespace kestrel::pngtest

// The image object: what a conversion builds from each kind of bitmap, the settings, and misuse.
#include <gtest/gtest.h>

#include "png/chunk_idat.h"
#include "png/chunk_plte.h"
#include "png/png_errors.h"
#include "png/png_object.h"
#include "tests/png/png_test_support.h"

namespace kestrel {
namespace {

// Checks what AssignFrom leaves in a TPNGObject before anything is saved: the chunk list, the
// header fields and the pixel buffer. A table of bitmap formats drives the main test, and the
// single tests cover row order, defaults, settings, repeated conversion and refused calls. Where
// an object is reused, a fresh one converted from the same bitmap serves as the reference.
// Settings belong to the object and outlive a conversion, except the gamma map, which each
// conversion resets.
struct ConversionCase {
  const char* name;
  PixelFormat (*format)();
  int width;
  int colorType, bitDepth, bufferBits;
  std::size_t rowStride;
  std::uint32_t entryCount;  // 0: no PLTE chunk
};

// Functions rather than constants, so that they fit the same pointer field as PixelFormat::Bgrx32.
// Each colour map has an entry for every index its depth can hold.
PixelFormat Indexed1() { return PixelFormat::Indexed(1, pngtest::DistinctColors(2)); }
PixelFormat Indexed2() { return PixelFormat::Indexed(2, pngtest::DistinctColors(4)); }
PixelFormat Indexed4() { return PixelFormat::Indexed(4, pngtest::DistinctColors(16)); }
PixelFormat Indexed8() { return PixelFormat::Indexed(8, pngtest::DistinctColors(256)); }

// The stride is the row's buffer bits rounded up to a multiple of four bytes. Five RGB pixels take
// 15 bytes and get 16; nine 4-bit pixels take 36 bits, so 5 bytes, and get 8. Two-bit pixels are
// held as 4-bit in the buffer while the header still says 2.
const ConversionCase kConversions[] = {
    {"Bgrx32", PixelFormat::Bgrx32, 5, 2, 8, 24, 16, 0},
    {"Rgb565", PixelFormat::Rgb565, 5, 2, 8, 24, 16, 0},
    {"Indexed8", Indexed8, 3, 3, 8, 8, 4, 256},
    {"Indexed4", Indexed4, 9, 3, 4, 4, 8, 16},
    {"Indexed2", Indexed2, 3, 3, 2, 4, 4, 4},
    {"Indexed1Width1", Indexed1, 1, 3, 1, 1, 4, 2},
    {"Indexed1Width33", Indexed1, 33, 3, 1, 1, 8, 2},
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, BuildsHeaderPaletteAndBuffer) {
  const ConversionCase& c = GetParam();
  pngtest::ConvertedImage image(c.width, 7, c.format(), 1);
  const TPNGObject& png = image.png;

  std::vector<std::string> expectedTypes = {"IHDR", "IDAT", "IEND"};
  // The palette has to stand between the header and the image data.
  if (c.entryCount != 0) expectedTypes.insert(expectedTypes.begin() + 1, "PLTE");
  std::vector<std::string> types;
  // The type is read as exactly four letters, without relying on a terminator.
  for (const auto& chunk : png.ChunkList()) types.emplace_back(chunk->Type().data(), 4);
  EXPECT_EQ(types, expectedTypes);

  const TChunkIHDR& header = png.FindHeader();
  EXPECT_EQ(header.Width, c.width);
  EXPECT_EQ(header.Height, 7);
  EXPECT_EQ(png.Width(), c.width);
  EXPECT_EQ(png.Height(), 7);
  EXPECT_EQ(header.ColorType, c.colorType);
  EXPECT_EQ(header.BitDepth, c.bitDepth);
  EXPECT_EQ(header.InterlaceMethod, 0);
  EXPECT_EQ(header.BufferBitCount, c.bufferBits);
  EXPECT_EQ(header.UsesColorTable, c.entryCount != 0);
  EXPECT_EQ(header.RowStride, c.rowStride);
  // The size includes the padding of all seven rows.
  ASSERT_EQ(header.PixelBuffer.size(), c.rowStride * 7);
  const auto* plte = FindChunk<TChunkPLTE>(png.ChunkList());
  if (c.entryCount != 0) {
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(plte, nullptr);
    EXPECT_EQ(plte->EntryCount, c.entryCount);
    for (std::size_t i = 0; i < c.entryCount; ++i) EXPECT_EQ(header.ColorTable[i], image.bitmap.Format().colormap[i]);
  } else {
    EXPECT_EQ(plte, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ConversionTest, testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngObject, BufferIsBottomUpBgr) {
  TBitmap bitmap;
  pngtest::MakeRgb(bitmap, {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}});
  TPNGObject png;
  png.AssignFrom(bitmap);
  const TChunkIHDR& header = png.FindHeader();
  // Top image row is the last row in memory.
  const std::uint8_t* top = header.PixelBuffer.data() + header.RowStride;
  // Two pixels fill 6 bytes of an 8-byte stride, so the top row starts at offset 8. The two
  // padding bytes are not compared. Red, green, blue 1, 2, 3 is stored as 3, 2, 1.
  EXPECT_EQ(std::vector<int>(top, top + 6), (std::vector<int>{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(header.BufferRow(0), top);
}

TEST(PngObject, NewObjectHasDefaultsAndNoHeader) {
  TPNGObject png;
  EXPECT_TRUE(png.Empty());
  EXPECT_EQ(png.EncodeFilters, 2);
  EXPECT_EQ(png.DeflateLevel, 7);
  EXPECT_EQ(png.IdatBlockSize(), 65535u);
  EXPECT_EQ(png.InterlaceMode, 0);
  // Without a header the size and layout getters answer zero, whereas FindHeader throws. Code that
  // needs the header must check Empty first or expect the exception.
  EXPECT_EQ(png.Width(), 0);
  EXPECT_EQ(png.Height(), 0);
  EXPECT_EQ(png.GetRowLayout().ScanlineBytes, 0u);
  EXPECT_EQ(png.GetRowLayout().PixelBytes, 0u);
  try {
    png.FindHeader();
    FAIL() << "no exception";
  } catch (const EPNGHeaderNotPresent& e) {
    EXPECT_STREQ(e.what(), "This operation is not valid because the current image contains no valid header.");
  }
}

TEST(PngObject, RefusesResizingThroughWidthAndHeight) {
  TPNGObject png;
  // The size comes from the assigned bitmap alone; the setters throw instead of ignoring the call.
  EXPECT_THROW(png.SetWidth(10), EPngError);
  EXPECT_THROW(png.SetHeight(10), EPngError);
}

TEST(PngObject, IdatBlockSizeIsRaisedToItsMinimum) {
  TPNGObject png;
  // Too small a value is raised silently, so a caller who needs the real size must read it back.
  png.SetIdatBlockSize(100);
  EXPECT_EQ(png.IdatBlockSize(), 65535u);
  png.SetIdatBlockSize(100000);
  EXPECT_EQ(png.IdatBlockSize(), 100000u);
}

TEST(PngObject, ReassignReplacesChunksAndKeepsSettings) {
  TBitmap palette;
  palette.Allocate(4, 4, PixelFormat::Indexed(8, pngtest::DistinctColors(256)));
  TBitmap rgb;
  rgb.Allocate(9, 2, PixelFormat::Bgrx32());
  pngtest::FillRandom(palette, 5);
  pngtest::FillRandom(rgb, 6);
  TPNGObject png;
  png.AssignFrom(palette);
  png.DeflateLevel = 3;
  png.InterlaceMode = 1;
  // Set after the first conversion, so the second has something to reset. A custom map must be put
  // in after AssignFrom and before saving, or it is lost.
  png.WriteGammaMap[5] = 9;
  png.AssignFrom(rgb);
  // The palette image's chunks are gone: the list is what a fresh object builds from the second bitmap.
  std::vector<std::string> types;
  for (const auto& chunk : png.ChunkList()) types.emplace_back(chunk->Type().data(), 4);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(FindChunk<TChunkPLTE>(png.ChunkList()), nullptr);
  ASSERT_NE(FindChunk<TChunkIDAT>(png.ChunkList()), nullptr);
  EXPECT_EQ(png.Width(), 9);
  EXPECT_EQ(png.Height(), 2);
  EXPECT_EQ(png.FindHeader().ColorType, 2);
  EXPECT_FALSE(png.FindHeader().UsesColorTable);
  TPNGObject fresh;
  fresh.AssignFrom(rgb);
  // Compares whole buffers, row padding included.
  EXPECT_EQ(png.FindHeader().PixelBuffer, fresh.FindHeader().PixelBuffer);
  EXPECT_EQ(png.DeflateLevel, 3);
  EXPECT_EQ(png.InterlaceMode, 1);
  EXPECT_EQ(png.WriteGammaMap[5], 5) << "every conversion starts from the identity map";
}

// Each of these rows is 100 bytes in the buffer, so a conversion after a noisy image reuses its storage.
TEST(PngObject, ReusedBufferStorageLeavesNoTraceOfTheEarlierImage) {
  // 33 RGB pixels and 99 indices each take 99 bytes, 199 4-bit pixels take 796 bits and 797 1-bit
  // pixels take 797, all rounded up to 100 bytes. Each row thus ends in a few unused bits or a
  // byte where old pixels could survive.
  const std::pair<int, PixelFormat> kFollowers[] = {
      {33, PixelFormat::Rgb565()},
      {99, PixelFormat::Indexed(8, pngtest::DistinctColors(256))},
      {199, PixelFormat::Indexed(4, pngtest::DistinctColors(16))},
      {797, PixelFormat::Indexed(1, pngtest::DistinctColors(2))},
  };
  for (const auto& [width, format] : kFollowers) {
    pngtest::ConvertedImage image(33, 9, PixelFormat::Bgrx32(), 21);
    // Kept for comparison only and never read through, since the next conversion might free the
    // storage.
    const std::uint8_t* storage = image.png.FindHeader().PixelBuffer.data();
    TBitmap next;
    next.Allocate(width, 9, format);
    pngtest::FillRandom(next, 22);
    image.png.AssignFrom(next);
    // Confirms the premise: with newly allocated storage the comparisons below would pass without
    // testing reuse.
    EXPECT_EQ(image.png.FindHeader().PixelBuffer.data(), storage) << width << ": storage was not reused";
    TPNGObject fresh;
    fresh.AssignFrom(next);
    EXPECT_EQ(image.png.FindHeader().PixelBuffer, fresh.FindHeader().PixelBuffer) << width;
    EXPECT_EQ(pngtest::Encode(image.png), pngtest::Encode(fresh)) << width;
  }
}

TEST(PngObject, EmptyBitmapLeavesTheObjectEmpty) {
  TBitmap rgb;
  rgb.Allocate(3, 3, PixelFormat::Bgrx32());
  TBitmap empty;
  TPNGObject png;
  png.AssignFrom(rgb);
  EXPECT_THROW(png.AssignFrom(empty), Exception);
  // The earlier image is gone although the conversion failed, so a caller cannot fall back on it.
  // Saving then gives just the 8 signature bytes.
  EXPECT_TRUE(png.Empty());
  EXPECT_EQ(pngtest::Encode(png).size(), 8u);
}

}  // namespace
}  // namespace kestrel

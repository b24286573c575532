// The file around the image data: signature, chunk frames, CRC, IHDR, PLTE and IEND bytes, and files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "png/chunk_frame.h"
#include "png/crc32.h"
#include "png/png_object.h"
#include "tests/png/png_test_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace kestrel {
namespace {

using pngtest::Bytes;
using pngtest::Encode;
using pngtest::ParseChunks;

// Checks the encoder's output against bytes known from elsewhere: zlib's CRC, literal PNG bytes,
// and the colours a bitmap was built with. The tests work outwards, from the checksum to one chunk
// frame, to a whole stream in memory, to a file on disk. Encode saves an object into memory, and
// ParseChunks then splits the result so that single header or palette bytes can be indexed. A save
// can raise the bit depth kept in the object's header, so several tests depend on whether they
// look before or after saving.
const Bytes kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

TEST(Crc32, MatchesZlibAtEveryLengthAndSplit) {
  std::mt19937 gen(7);
  Bytes data(300);
  for (auto& b : data) b = static_cast<std::uint8_t>(gen());
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 255u, 300u}) {
    const auto expected = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(n)));
    // Crc32Update works on the bare register: the caller starts it at all ones and inverts the
    // result. zlib's crc32 does both itself, so only this side has the ~.
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, data.data(), n), expected) << n << " bytes";
    // Fed in two pieces, as a chunk frame feeds type letters and data.
    const std::size_t half = n / 3;
    // The first call's result goes in uninverted, since inverting between pieces would break the
    // chain. A length of 1 gives an empty first piece, 17 gives 5 and 12.
    EXPECT_EQ(~Crc32Update(Crc32Update(0xFFFFFFFFu, data.data(), half), data.data() + half, n - half), expected);
  }
}

TEST(ChunkFrame, EmptyPayloadIsTwelveBytes) {
  MemoryPngStream stream;
  WriteChunkFrame(stream, ChunkType{'I', 'E', 'N', 'D'}, nullptr, 0);
  // Four length bytes, four type letters and four CRC bytes. The length counts data only, so it is
  // zero, while the CRC still covers the letters.
  EXPECT_EQ(stream.Bytes(), (Bytes{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngFile, NeverAssignedObjectWritesTheSignatureAlone) {
  TPNGObject png;
  EXPECT_EQ(Encode(png), kSignature);
}

TEST(PngFile, RgbScreenHeaderAndEndAreByteExact) {
  for (auto format : {PixelFormat::Bgrx32, PixelFormat::Rgb565}) {
    TBitmap bitmap;
    bitmap.Allocate(1024, 768, format());
    TPNGObject png;
    png.AssignFrom(bitmap);
    const Bytes file = Encode(png);
    // Length 13, the letters IHDR, width 0x400 = 1024, height 0x300 = 768, depth 8, colour type 2,
    // three zero method bytes, then the CRC. The 16-bit source gives the same header because its
    // samples are widened to 8 bits.
    const Bytes ihdr = {0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x04, 0x00, 0x00,
                        0x00, 0x03, 0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x35, 0xD8, 0x82, 0x5A};
    const Bytes iend = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GT(file.size(), 8 + ihdr.size() + iend.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), kSignature);
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 33), ihdr);
    EXPECT_EQ(Bytes(file.end() - 12, file.end()), iend);
  }
}

struct PaletteCase {
  int bpp;
  std::size_t payload;
  int ihdrDepth;
};

class PaletteChunkTest : public testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteChunkTest, FollowsHeaderWithTheColourTable) {
  const PaletteCase& c = GetParam();
  const auto colors = pngtest::DistinctColors(1 << c.bpp);
  pngtest::ConvertedImage image(5, 3, PixelFormat::Indexed(c.bpp, colors));
  TPNGObject& png = image.png;
  const auto chunks = ParseChunks(Encode(png));
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].data[8], c.ihdrDepth);
  EXPECT_EQ(chunks[0].data[9], 3);
  // Must follow Encode: conversion leaves a 2-bit image at depth 2, and saving raises it to 4.
  EXPECT_EQ(png.FindHeader().BitDepth, c.ihdrDepth) << "the header chunk keeps the raised depth";
  ASSERT_EQ(chunks[1].type, "PLTE");
  ASSERT_EQ(chunks[1].data.size(), c.payload);
  for (std::size_t i = 0; i < c.payload / 3; ++i) {
    EXPECT_EQ(chunks[1].data[3 * i], colors[i].red);
    EXPECT_EQ(chunks[1].data[3 * i + 1], colors[i].green);
    EXPECT_EQ(chunks[1].data[3 * i + 2], colors[i].blue);
  }
}

// The payload is three bytes per colour of the source depth. Two-bit images therefore write 4 * 3
// = 12 bytes, although their header says depth 4.
INSTANTIATE_TEST_SUITE_P(Depths, PaletteChunkTest,
                         testing::Values(PaletteCase{8, 768, 8}, PaletteCase{4, 48, 4}, PaletteCase{2, 12, 4},
                                         PaletteCase{1, 6, 1}),
                         [](const auto& info) { return "Bits" + std::to_string(info.param.bpp); });

TEST(PngFile, InterlaceModeGoesToTheFileOnly) {
  pngtest::ConvertedImage image(4, 4, PixelFormat::Bgrx32());
  TPNGObject& png = image.png;
  png.InterlaceMode = 1;
  const auto chunks = ParseChunks(Encode(png));
  ASSERT_FALSE(chunks.empty());
  // Offset 12 is the last IHDR data byte, after two 4-byte sizes and four single bytes.
  EXPECT_EQ(chunks[0].data[12], 1);
  EXPECT_EQ(png.FindHeader().InterlaceMethod, 0);
}

TEST(PngFile, SavingTwiceGivesIdenticalBytes) {
  pngtest::ConvertedImage image(300, 200, PixelFormat::Indexed(2, pngtest::DistinctColors(4)), 3);
  TPNGObject& png = image.png;
  // This save changes the stored depth from 2 to 4, so the second one starts from a different
  // header and must still widen the pixels in the same way.
  const Bytes first = Encode(png);
  EXPECT_EQ(Encode(png), first);
}

class PngFileOnDisk : public testing::Test {
 protected:
  std::vector<std::string> Files() const { return dir_.Names(); }

  test::TempDir dir_;
};

TEST_F(PngFileOnDisk, FileHoldsWhatTheStreamGets) {
  pngtest::ConvertedImage image(40, 30, PixelFormat::Bgrx32(), 4);
  TPNGObject& png = image.png;
  const std::string path = dir_.Path("shot.png");
  png.WritePngFile(path);
  const Bytes onDisk = test::ReadAll(path);
  EXPECT_EQ(onDisk, Encode(png));
  // Nothing else, such as a partial file, is left beside the image.
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(PngFileOnDisk, MissingFolderFailsBeforeAnyWriting) {
  pngtest::ConvertedImage image(3, 3, PixelFormat::Indexed(2, pngtest::DistinctColors(4)));
  TPNGObject& png = image.png;
  const std::string path = dir_.Path("missing/shot.png");
  try {
    png.WritePngFile(path);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + path);
  }
  EXPECT_TRUE(Files().empty());
  // A 2-bit image shows whether saving began, since writing its header would have raised the depth
  // to 4.
  EXPECT_EQ(png.FindHeader().BitDepth, 2) << "no chunk was written";
}

}  // namespace
}  // namespace kestrel

// The image data: scanlines (sample order, Sub filter, top row first), its framing into IDAT chunks, and
// zlib's refusals.
#include <gtest/gtest.h>

#include <random>

#include "platform/core/errors.h"
#include "png/png_errors.h"
#include "png/png_object.h"
#include "png/row_filter.h"
#include "tests/png/png_test_support.h"

namespace kestrel {
namespace {

using pngtest::Bytes;
using pngtest::Encode;
using pngtest::InflateIdat;

Bytes Scanlines(const TBitmap& bitmap, int level = 7) {
  TPNGObject png;
  png.DeflateLevel = static_cast<std::uint8_t>(level);
  png.AssignFrom(bitmap);
  return InflateIdat(Encode(png));
}

TEST(Scanlines, RgbOnePixelWideIsTheSamplesUnchanged) {
  TBitmap bitmap;
  pngtest::MakeRgb(bitmap, {{{200, 100, 50}}, {{1, 2, 3}}, {{255, 0, 128}}});
  EXPECT_EQ(Scanlines(bitmap), (Bytes{1, 200, 100, 50, 1, 1, 2, 3, 1, 255, 0, 128}));
}

TEST(Scanlines, RgbRowIsSubFilteredPerSample) {
  TBitmap bitmap;
  pngtest::MakeRgb(bitmap, {{{10, 20, 30}, {15, 20, 25}}});
  EXPECT_EQ(Scanlines(bitmap), (Bytes{1, 10, 20, 30, 5, 0, 251}));
}

TEST(Scanlines, PaletteRowIsSubFilteredPerIndex) {
  TBitmap bitmap;
  pngtest::MakeIndexed(bitmap, 8, {{5, 5, 7}});
  EXPECT_EQ(Scanlines(bitmap), (Bytes{1, 5, 0, 2}));
}

TEST(Scanlines, OneBitRowOfNinePixelsTakesTwoBytes) {
  TBitmap bitmap;
  // Raw bytes 1011 0010 and 1 (then 7 padding bits): 0xB2, 0x80.
  pngtest::MakeIndexed(bitmap, 1, {{1, 0, 1, 1, 0, 0, 1, 0, 1}});
  EXPECT_EQ(Scanlines(bitmap), (Bytes{1, 0xB2, static_cast<std::uint8_t>(0x80 - 0xB2)}));
}

TEST(Scanlines, TwoBitPixelsGoOutAsFourBit) {
  TBitmap bitmap;
  pngtest::MakeIndexed(bitmap, 2, {{3, 1, 2}});
  // 4-bit raw bytes 0x31, 0x20.
  EXPECT_EQ(Scanlines(bitmap), (Bytes{1, 0x31, 0x20 - 0x31 + 256}));
}

TEST(Scanlines, TopRowComesFirst) {
  TBitmap bitmap;
  pngtest::MakeIndexed(bitmap, 8, {{9}, {8}, {7}});
  EXPECT_EQ(Scanlines(bitmap), (Bytes{1, 9, 1, 8, 1, 7}));
}

TEST(Scanlines, WriteGammaMapAppliesToRgbSamples) {
  TBitmap bitmap;
  pngtest::MakeRgb(bitmap, {{{10, 20, 30}, {15, 20, 25}}});
  TPNGObject png;
  png.AssignFrom(bitmap);
  for (int i = 0; i < 256; ++i) png.WriteGammaMap[i] = static_cast<std::uint8_t>(255 - i);
  // Mapped samples 245 235 225 | 240 235 230, then Sub.
  EXPECT_EQ(InflateIdat(Encode(png)), (Bytes{1, 245, 235, 225, 251, 0, 5}));
}

// The fused pass works in steps of five pixels; every width of tail must come out as converting first
// and filtering after does.
TEST(RowFilter, FusedRgbConversionEqualsConvertThenSub) {
  std::mt19937 gen(11);
  for (std::size_t width : {1u, 2u, 5u, 6u, 7u, 10u, 11u, 12u, 50u, 1921u}) {
    Bytes bgr(3 * width);
    for (auto& b : bgr) b = static_cast<std::uint8_t>(gen());
    Bytes rgb(bgr.size());
    for (std::size_t i = 0; i < bgr.size(); i += 3) rgb[i] = bgr[i + 2], rgb[i + 1] = bgr[i + 1], rgb[i + 2] = bgr[i];
    Bytes expected(bgr.size()), fused(bgr.size());
    SubFilter(rgb.data(), rgb.size(), 3, expected.data());
    ConvertRowRGB8(bgr.data(), width, nullptr, fused.data());
    EXPECT_EQ(fused, expected) << width << " pixels";
  }
}

// The data sizes of the IDAT chunks, which must stand in one run directly before IEND.
std::vector<std::size_t> IdatSizes(const Bytes& file) {
  const auto chunks = pngtest::ParseChunks(file);
  std::vector<std::size_t> sizes;
  std::size_t first = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type != "IDAT") continue;
    if (sizes.empty()) first = i;
    EXPECT_EQ(i, first + sizes.size()) << "IDAT chunks are not in one run";
    EXPECT_GT(chunks[i].data.size(), 0u) << "empty IDAT chunk";
    sizes.push_back(chunks[i].data.size());
  }
  EXPECT_EQ(first + sizes.size() + 1, chunks.size()) << "IEND does not follow the last IDAT";
  return sizes;
}

TEST(IdatFraming, SmallImageIsOneChunk) {
  pngtest::ConvertedImage image(64, 64, PixelFormat::Bgrx32(), 5);
  TPNGObject& png = image.png;
  const auto sizes = IdatSizes(Encode(png));
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_GT(sizes[0], 0u);
}

TEST(IdatFraming, LargeImageIsFullChunksThenOneLast) {
  pngtest::ConvertedImage image(300, 250, PixelFormat::Bgrx32(), 6);
  TPNGObject& png = image.png;
  const Bytes file = Encode(png);
  const auto sizes = IdatSizes(file);
  ASSERT_GE(sizes.size(), 3u);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 65535u) << "chunk " << i;
  EXPECT_GE(sizes.back(), 1u);
  EXPECT_LE(sizes.back(), 65535u);
  EXPECT_EQ(InflateIdat(file).size(), 250u * (1 + 900));
}

// At level 0 the stream is the scanlines in stored blocks, so its length follows the image's: an image
// one row high and w pixels wide is searched for whose stream is exactly two full chunks.
TEST(IdatFraming, StreamOfTwoFullChunksGivesNoEmptyThird) {
  TPNGObject png;
  png.DeflateLevel = 0;
  TBitmap bitmap;
  std::size_t found = 0;
  for (int width = 131070 - 6 - 5 * 6; width <= 131070 && found == 0; ++width) {
    bitmap.Allocate(width, 1, PixelFormat::Indexed(8, pngtest::DistinctColors(256)));
    png.AssignFrom(bitmap);
    const Bytes file = Encode(png);
    if (pngtest::IdatStream(file).size() == 131070) {
      found = static_cast<std::size_t>(width);
      EXPECT_EQ(IdatSizes(file), (std::vector<std::size_t>{65535, 65535}));
      EXPECT_EQ(InflateIdat(file).size(), found + 1);
    }
  }
  EXPECT_NE(found, 0u) << "no width gives a stream of 131070 bytes";
}

TEST(ZlibErrors, RefusedLevelRaisesAndWritesNoImageData) {
  pngtest::ConvertedImage image(8, 8, PixelFormat::Bgrx32());
  TPNGObject& png = image.png;
  png.DeflateLevel = 10;
  MemoryPngStream stream;
  try {
    png.WritePngStream(stream);
    FAIL() << "no exception";
  } catch (const EPNGZLIBError& e) {
    EXPECT_STREQ(e.what(), "zlib error: stream error");
  }
  EXPECT_EQ(stream.Bytes().size(), 8u + 25u) << "signature and header only";
  png.DeflateLevel = 9;
  EXPECT_NO_THROW(Encode(png)) << "the object can still be saved";
}

// A stream that takes limit bytes, then fails as a full disk does.
class FailingStream final : public PngStream {
 public:
  explicit FailingStream(std::size_t limit) : limit_(limit) {}
  void Write(const void*, std::size_t n) override {
    if (n > limit_) throw EWriteError();
    limit_ -= n;
  }

 private:
  std::size_t limit_;
};

TEST(StreamErrors, FailedWriteInTheImageDataPassesThroughAndTheObjectStaysSaveable) {
  pngtest::ConvertedImage image(300, 250, PixelFormat::Bgrx32(), 8);
  const Bytes whole = Encode(image.png);
  for (std::size_t limit : {40u, 70000u}) {  // in the first IDAT chunk, and after a full one
    FailingStream stream(limit);
    EXPECT_THROW(image.png.WritePngStream(stream), EWriteError) << limit;
  }
  EXPECT_EQ(Encode(image.png), whole);
}

}  // namespace
}  // namespace kestrel

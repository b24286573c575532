// Every kind of image the encoder meets, at every compression level, read back by libpng.
#include <gtest/gtest.h>

#include <ostream>

#include "png/png_object.h"
#include "tests/png/png_test_support.h"

namespace kestrel {
namespace {

// Saves random images of six pixel formats at ten compression levels and compares what libpng
// decodes with the source bitmap, pixel by pixel. The expected colours come from ExpectedRgb, so a
// fault in the bitmap's own conversion cannot hide one in the encoder. All widths are odd, so
// packed rows end inside a byte: 73 one-bit pixels leave a single bit in the tenth.
struct SourceCase {
  const char* name;
  PixelFormat (*format)();
  int width, height;
};

const SourceCase kSources[] = {
    {"Bgrx32", PixelFormat::Bgrx32, 211, 97},
    {"Rgb565", PixelFormat::Rgb565, 129, 65},
    {"Indexed8", [] { return PixelFormat::Indexed(8, pngtest::DistinctColors(256)); }, 131, 41},
    {"Indexed4", [] { return PixelFormat::Indexed(4, pngtest::DistinctColors(16)); }, 77, 33},
    {"Indexed2", [] { return PixelFormat::Indexed(2, pngtest::DistinctColors(4)); }, 75, 31},
    {"Indexed1", [] { return PixelFormat::Indexed(1, pngtest::DistinctColors(2)); }, 73, 29},
};

// GoogleTest finds this by argument type and prints the name instead of the struct's raw bytes.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public testing::TestWithParam<std::tuple<SourceCase, int>> {};

TEST_P(RoundTrip, LibpngDecodesTheSourcePixels) {
  const auto& [source, level] = GetParam();
  // The added 1 keeps level 0 away from seed 0, which would leave the pixels zero.
  pngtest::ConvertedImage image(source.width, source.height, source.format(), static_cast<std::uint32_t>(level + 1));
  const TBitmap& bitmap = image.bitmap;
  // May follow the conversion, since compression happens while saving.
  image.png.DeflateLevel = static_cast<std::uint8_t>(level);
  const auto decoded = pngtest::DecodeWithLibpng(pngtest::Encode(image.png));
  // Fatal, because the loops below index decoded.rgb by the source's size.
  ASSERT_EQ(decoded.width, source.width);
  ASSERT_EQ(decoded.height, source.height);
  EXPECT_EQ(decoded.colormapped, bitmap.BitsPerPixel() < 16);
  int mismatches = 0;
  // Both loops stop at five mismatches, so a broken image doesn't flood the log.
  for (int y = 0; y < source.height && mismatches < 5; ++y)
    for (int x = 0; x < source.width && mismatches < 5; ++x) {
      const std::uint8_t* got = &decoded.rgb[3 * (static_cast<std::size_t>(y) * source.width + x)];
      const auto want = pngtest::ExpectedRgb(bitmap, x, y);
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
        ++mismatches;
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(got[0]) << "," << int(got[1]) << ","
                      << int(got[2]) << " want " << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
      }
    }
}

// Range excludes its end, so the levels are 0 to 9.
INSTANTIATE_TEST_SUITE_P(AllLevels, RoundTrip, testing::Combine(testing::ValuesIn(kSources), testing::Range(0, 10)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "Level" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace kestrel

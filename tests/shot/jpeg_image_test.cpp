/*
 * Paints synthetic bitmaps, has TJPEGImage encode them and checks the outcome by reading it back
 * through helpers for quantisation tables, segment layout and decoded pixels. A Painter gives the
 * colour at each coordinate, Paint packs it into the bitmap's own format, and the fixture's Shot
 * turns the bitmap into a file and returns its bytes. The order within a shot matters: setting a
 * source drops the earlier encoding, and the quality in force when the next one is made decides
 * its tables.
 */
#include "shot/jpeg_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "platform/core/bitmap.h"
#include "tests/support/file_bytes.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/jpeg_segments.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vector_store.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Channels are expected in 0 to 255: PackChannel shifts them without masking, so a larger value
// would spill into the neighbouring channel.
struct Rgb {
  int r, g, b;
};
using Painter = std::function<Rgb(int x, int y)>;

// Packs an 8-bit channel into the bits of its mask, as a display would hold it.
std::uint32_t PackChannel(int value, std::uint32_t mask) {
  // Counts the zero bits below the mask, then the length of its run of ones. The mask must be
  // non-zero and contiguous. For 0xf800 this gives shift 11 and bits 5, so 255 becomes 31 and
  // lands as 0xf800.
  int shift = 0, bits = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  while (((mask >> (shift + bits)) & 1u) != 0) ++bits;
  // Wide channels gain zero bits at the bottom, narrow ones lose their low bits: 255 becomes 1020
  // in 10 bits, and 60 becomes 7 in 5 bits.
  const std::uint32_t v = bits >= 8 ? static_cast<std::uint32_t>(value) << (bits - 8)
                                    : static_cast<std::uint32_t>(value) >> (8 - bits);
  return v << shift;
}

// Fills a bitmap of any masked format (16, 24 or 32 bits) from painter; the bits that no mask covers
// get noise, which the encoder must ignore.
void Paint(TBitmap& bitmap, const Painter& painter) {
  const PixelFormat& f = bitmap.Format();
  const int bytes = f.bitsPerPixel / 8;
  const std::uint32_t unused = ~(f.redMask | f.greenMask | f.blueMask);
  std::uint32_t noise = 12345;
  for (int y = 0; y < bitmap.Height(); ++y) {
    // Asking the bitmap for each row keeps this loop independent of the stride, so it also serves
    // bitmaps with gaps between rows.
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      const Rgb c = painter(x, y);
      noise = noise * 1103515245u + 12345u;
      const std::uint32_t word = PackChannel(c.r, f.redMask) | PackChannel(c.g, f.greenMask) |
                                 PackChannel(c.b, f.blueMask) | ((noise >> 8) & unused);
      // Stores the low byte first whatever the host's byte order. A 24-bit pixel stops after three
      // bytes, so pure red, 0xff0000, is stored as 00 00 ff.
      for (int i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
  }
}

// A plain function without arguments, so that Format can take it just like the factories of
// PixelFormat.
PixelFormat Bgr24() {
  PixelFormat f;
  f.bitsPerPixel = 24;
  f.depth = 24;
  f.redMask = 0xff0000;
  f.greenMask = 0xff00;
  f.blueMask = 0xff;
  return f;
}

// Allocation comes first because Paint takes the size and the masks from the bitmap itself. A
// height of 0 is accepted and paints nothing.
std::unique_ptr<TBitmap> MakeBitmap(int width, int height, const PixelFormat& format, const Painter& painter) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->Allocate(width, height, format);
  Paint(*bitmap, painter);
  return bitmap;
}

// Memory outside the bitmap, as a shared-memory capture would be; rows are further apart than the
// pixels need.
std::unique_ptr<TBitmap> MakePaddedBgrx(int width, int height, const Painter& painter) {
  auto bitmap = std::make_unique<TBitmap>();
  // At width 10 a row takes 40 bytes but the next one starts at byte 104; a reader that assumed
  // width * 4 would go wrong from the second row on.
  const std::size_t stride = static_cast<std::size_t>(width) * 4 + 64;
  bitmap->Adopt(width, height, PixelFormat::Bgrx32(), stride,
                std::make_unique<VectorStore>(stride * static_cast<std::size_t>(height), 0xA5));
  Paint(*bitmap, painter);
  return bitmap;
}

// Depends on the coordinates alone, so the same picture can be painted into several formats and
// compared. The casts to unsigned make the products wrap instead of overflowing a signed int.
// Noise(0, 0) is black, since the hash of zero stays zero.
Rgb Noise(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h = (h ^ (h >> 13)) * 0x5bd1e995u;
  return {static_cast<int>(h & 0xff), static_cast<int>((h >> 8) & 0xff), static_cast<int>((h >> 16) & 0xff)};
}

// Serves the tests that do not look at pixels. Each channel wraps at 256: at x = 37 red is 259 &
// 0xff, which is 3.
Rgb Gradient(int x, int y) { return {(x * 7) & 0xff, (y * 5) & 0xff, (x + y) & 0xff}; }

// GoogleTest builds a new fixture for each test, so folder and encoder start fresh there, while
// the shots within one test share them and can show state carried over.
class JpegFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  // One shot as the hot-key handler takes it: new source, the quality in force, one file.
  Bytes Shot(const TBitmap* source, int quality, const std::string& name = "shot.jpg") {
    // Must come before the write: without it a second shot would write the bytes kept from the
    // first.
    jpeg_.SetJpegSource(source);
    // The cast keeps 0 to 255 as they are, which covers the out-of-range qualities tested here;
    // 256 would turn into 0.
    jpeg_.JpegQuality = static_cast<std::uint8_t>(quality);
    jpeg_.WriteJpegFile(Path(name));
    return ReadAll(Path(name));
  }

  TempDir dir_;
  TJPEGImage jpeg_;
};

// The tables of the JPEG standard's Annex K.1, natural order.
constexpr QuantTable kLuminance = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                   14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                   18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                   49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr QuantTable kChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// For the two ends of the scale, where every entry runs into the same limit.
QuantTable Filled(int value) {
  QuantTable t;
  t.fill(value);
  return t;
}

// --- Quality to quantisation tables ---------------------------------------------------------------

struct QualityCase {
  int quality;
  QuantTable luminance, chrominance;
};

// Uses WithParamInterface rather than TestWithParam, because JpegFiles already derives from
// ::testing::Test and a second copy of that base would be ambiguous.
class QuantisationTables : public JpegFiles, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(QuantisationTables, FollowTheQuality) {
  const auto source = MakeBitmap(40, 24, PixelFormat::Bgrx32(), Gradient);
  const Bytes file = Shot(source.get(), GetParam().quality);
  // The file stores tables in zigzag order while the expected ones are in natural order, so the
  // reader has to have undone the zigzag for these comparisons to hold.
  const auto tables = ReadQuantTables(file);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables.at(0), GetParam().luminance);
  EXPECT_EQ(tables.at(1), GetParam().chrominance);
  const JpegLayout layout = ReadLayout(file);
  ASSERT_EQ(layout.problem, "");
  // Index 4 follows the start marker, the JFIF header and the two table segments. Entries above
  // 255 would need 16-bit tables, which a baseline frame does not allow, so low qualities are the
  // telling cases.
  EXPECT_EQ(layout.segments[4].marker, 0xC0) << "baseline frame";
}

// Where the whole table is not worth spelling out: the first row, natural order.
struct FirstRowCase {
  int quality;
  std::array<int, 8> luminance, chrominance;
};

class QuantisationFirstRows : public JpegFiles, public ::testing::WithParamInterface<FirstRowCase> {};

TEST_P(QuantisationFirstRows, FollowTheQuality) {
  const auto source = MakeBitmap(40, 24, PixelFormat::Bgrx32(), Gradient);
  const auto tables = ReadQuantTables(Shot(source.get(), GetParam().quality));
  ASSERT_EQ(tables.size(), 2u);
  // The range of the expected row sets the length: eight of the 64 entries are compared and the
  // rest are left unchecked.
  EXPECT_TRUE(std::equal(GetParam().luminance.begin(), GetParam().luminance.end(), tables.at(0).begin()));
  EXPECT_TRUE(std::equal(GetParam().chrominance.begin(), GetParam().chrominance.end(), tables.at(1).begin()));
}

// Quality 50 means a scale of 100 percent and leaves the tables unchanged. Quality 1 means 5000
// percent, so even the smallest entry, 10, becomes 500 and is cut to 255. Quality 100 means 0
// percent, and the zeros are raised to 1 because an entry is a divisor.
INSTANTIATE_TEST_SUITE_P(Jpeg, QuantisationTables,
                         ::testing::Values(QualityCase{0, Filled(255), Filled(255)},
                                           QualityCase{1, Filled(255), Filled(255)},
                                           QualityCase{50, kLuminance, kChrominance},
                                           QualityCase{100, Filled(1), Filled(1)},
                                           QualityCase{150, Filled(1), Filled(1)},
                                           QualityCase{255, Filled(1), Filled(1)}));

// An entry becomes (base * scale + 50) / 100 in whole numbers, held within 1 and 255. Quality 75
// has scale 50, so 16 gives 8 and 11 gives 6; quality 10 has scale 500, so 61 gives 305 and is cut
// to 255; quality 90 has scale 20, so 16 gives 3.
INSTANTIATE_TEST_SUITE_P(Jpeg, QuantisationFirstRows,
                         ::testing::Values(FirstRowCase{75, {8, 6, 5, 8, 12, 20, 26, 31}, {9, 9, 12, 24, 50, 50, 50, 50}},
                                           FirstRowCase{10, {80, 55, 50, 80, 120, 200, 255, 255},
                                                        {85, 90, 120, 235, 255, 255, 255, 255}},
                                           FirstRowCase{90, {3, 2, 2, 3, 5, 8, 10, 12}, {3, 4, 5, 9, 20, 20, 20, 20}}));

// Out-of-range qualities are clamped by the library, so the whole file is the same.
TEST_F(JpegFiles, QualitiesBeyondTheRangeGiveTheSameFileAsItsEnds) {
  const auto source = MakeBitmap(40, 24, PixelFormat::Bgrx32(), Noise);
  for (const auto& [quality, same] : {std::pair{0, 1}, std::pair{150, 100}, std::pair{255, 100}}) {
    SCOPED_TRACE(quality);
    // The two calls may run in either order; each sets its own source, quality and file name, so
    // neither depends on the other.
    EXPECT_EQ(Shot(source.get(), quality, "a.jpg"), Shot(source.get(), same, "b.jpg"));
  }
}

// --- File layout --------------------------------------------------------------------------------

class FileLayout : public JpegFiles, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(FileLayout, IsBaselineJfifWithOneTablePerSegment) {
  const auto [width, height] = GetParam();
  const auto source = MakeBitmap(width, height, PixelFormat::Bgrx32(), Noise);
  const Bytes file = Shot(source.get(), 75);
  const JpegLayout layout = ReadLayout(file);
  ASSERT_EQ(layout.problem, "");

  std::vector<std::pair<int, int>> markers;
  for (const Segment& s : layout.segments) markers.emplace_back(s.marker, s.length);
  // Each length counts its own two bytes: a quantisation table takes 2 + 1 + 64 = 67, a DC Huffman
  // table 2 + 1 + 16 + 12 = 31, an AC one 2 + 1 + 16 + 162 = 181. The same Huffman lengths are
  // expected at every size, so tables optimised per image would fail here.
  const std::vector<std::pair<int, int>> expected = {{0xD8, 0},   {0xE0, 16},  {0xDB, 67}, {0xDB, 67},
                                                     {0xC0, 17},  {0xC4, 31},  {0xC4, 181}, {0xC4, 31},
                                                     {0xC4, 181}, {0xDA, 12},  {0xD9, 0}};
  // Stops the test on a mismatch, because the checks below index the segments by position.
  ASSERT_EQ(markers, expected);
  EXPECT_FALSE(layout.restartMarkers);
  EXPECT_GT(layout.scanBytes, 0u);

  const auto& s = layout.segments;
  EXPECT_EQ(s[1].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(s[2].payload[0], 0x00);  // 8-bit table 0
  EXPECT_EQ(s[3].payload[0], 0x01);  // 8-bit table 1
  // Height precedes width, high byte first: 300 is stored as 1, 44. Component 1 is sampled 2x2
  // (0x22) and the others 1x1 (0x11), which makes an MCU 16x16 pixels.
  const Bytes sof = {8,    static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height & 0xff),
                     static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width & 0xff),
                     3,    1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  EXPECT_EQ(s[4].payload, sof);
  EXPECT_EQ(s[5].payload[0], 0x00);  // DC 0
  EXPECT_EQ(s[6].payload[0], 0x10);  // AC 0
  EXPECT_EQ(s[7].payload[0], 0x01);  // DC 1
  EXPECT_EQ(s[8].payload[0], 0x11);  // AC 1
  // Component 1 uses Huffman tables 0, the other two use tables 1. The closing 0, 63, 0 puts all
  // coefficients into a single sequential scan.
  EXPECT_EQ(s[9].payload, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

  const RgbImage decoded = DecodeJpeg(file);
  EXPECT_EQ(decoded.problem, "");
  EXPECT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
}

// Sizes below one MCU, exactly one, and 3x2 MCUs with partial edges; 300 needs the high byte of
// its field, and the mirrored pair exposes swapped dimensions.
INSTANTIATE_TEST_SUITE_P(Jpeg, FileLayout,
                         ::testing::Values(std::pair{1, 1}, std::pair{16, 16}, std::pair{37, 21},
                                           std::pair{300, 7}, std::pair{7, 300}));

// --- Pixels -------------------------------------------------------------------------------------

// Four colours in quadrants whose borders fall on MCU borders, so every block is flat and the
// decoded pixels stay close to the source: a flipped, mirrored or red-blue swapped image fails.
Rgb Quadrants(int x, int y) {
  if (y < 16) return x < 32 ? Rgb{255, 0, 0} : Rgb{0, 160, 80};
  return x < 32 ? Rgb{30, 60, 220} : Rgb{240, 240, 240};
}

struct FormatCase {
  // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  std::function<std::unique_ptr<TBitmap>(int, int, const Painter&)> make;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

FormatCase Format(const char* name, PixelFormat (*format)()) {
  // Captures the function pointer by value, since the lambda outlives this call.
  return {name, [format](int w, int h, const Painter& p) { return MakeBitmap(w, h, format(), p); }};
}

const FormatCase kFormats[] = {
    Format("Bgrx32", PixelFormat::Bgrx32),
    {"PaddedBgrx32", MakePaddedBgrx},
    Format("Bgr24", Bgr24),
    Format("Rgb565", PixelFormat::Rgb565),
    Format("Rgb555", PixelFormat::Rgb555),
    Format("Rgb30", PixelFormat::Rgb30),
};

class PixelFidelity : public JpegFiles, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PixelFidelity, DecodesUprightWithTrueColours) {
  // At 16x16 pixels per MCU this takes 4x3 of them, or 64x48 coded pixels, so the decoder must
  // crop to the frame's size.
  const int width = 50, height = 34;  // not multiples of 16: the edge MCUs are padded
  const auto source = GetParam().make(width, height, Quadrants);
  const RgbImage decoded = DecodeJpeg(Shot(source.get(), 95));
  ASSERT_EQ(decoded.problem, "");
  ASSERT_EQ(decoded.width, width);
  ASSERT_EQ(decoded.height, height);
  // 5-bit channels lose up to 7 levels; the encoding a few more.
  constexpr int kTolerance = 12;
  int worst = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb want = Quadrants(x, y);
      // Decoded rows follow each other without padding, three bytes per pixel: pixel (32, 16)
      // starts at (16 * 50 + 32) * 3 = 2496.
      const std::uint8_t* got = &decoded.rgb[static_cast<std::size_t>((y * width + x) * 3)];
      worst = std::max({worst, std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
    }
  }
  EXPECT_LE(worst, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, PixelFidelity, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A 32-bit capture is read in place; the same pixels handed over as a 24-bit copy must give the very
// same file, whatever the unused byte holds and however far apart the rows are.
TEST(JpegEncoding, DirectBgrxAndTwentyFourBitCopyGiveIdenticalBytes) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{17, 9}, std::pair{64, 48}, std::pair{33, 70}}) {
    const auto bgrx = MakeBitmap(width, height, PixelFormat::Bgrx32(), Noise);
    const auto padded = MakePaddedBgrx(width, height, Noise);
    const auto bgr = MakeBitmap(width, height, Bgr24(), Noise);
    for (int quality : {10, 75, 100}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << " q" << quality);
      // Separate encoders, so no result can come from bytes that another layout left behind.
      TJPEGImage direct, copied, paddedJpeg;
      direct.JpegQuality = copied.JpegQuality = paddedJpeg.JpegQuality = static_cast<std::uint8_t>(quality);
      direct.SetJpegSource(bgrx.get());
      copied.SetJpegSource(bgr.get());
      paddedJpeg.SetJpegSource(padded.get());
      direct.EncodeJpeg();
      copied.EncodeJpeg();
      paddedJpeg.EncodeJpeg();
      // Three empty results would compare equal, so emptiness is ruled out first.
      ASSERT_FALSE(direct.JpegData().empty());
      EXPECT_EQ(direct.JpegData(), copied.JpegData());
      EXPECT_EQ(direct.JpegData(), paddedJpeg.JpegData());
    }
  }
}

// --- Shots and their state ----------------------------------------------------------------------

TEST_F(JpegFiles, EncodedBytesAreKeptUntilTheNextSource) {
  const auto source = MakeBitmap(40, 24, PixelFormat::Bgrx32(), Noise);
  const Bytes first = Shot(source.get(), 75, "first.jpg");
  ASSERT_TRUE(jpeg_.HasJpegData());

  // A quality change alone does not drop the encoding: the next file has the same bytes.
  jpeg_.JpegQuality = 20;
  // Called directly, because Shot would set the source again and so drop the kept bytes.
  jpeg_.WriteJpegFile(Path("again.jpg"));
  EXPECT_EQ(ReadAll(Path("again.jpg")), first);

  // A new source does, and the next shot uses the quality in force.
  jpeg_.SetJpegSource(source.get());
  EXPECT_FALSE(jpeg_.HasJpegData());
  EXPECT_TRUE(jpeg_.JpegData().empty());
  // No explicit EncodeJpeg is needed: the write encodes when no data is held.
  jpeg_.WriteJpegFile(Path("second.jpg"));
  const auto tables = ReadQuantTables(ReadAll(Path("second.jpg")));
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables.at(0)[0], 40);  // 16 at quality 20 (scale 250)
  EXPECT_NE(ReadQuantTables(first), tables);
}

TEST_F(JpegFiles, ASourceWithoutPixelsGivesAnEmptyFile) {
  TBitmap empty;
  const auto noRows = MakeBitmap(10, 0, PixelFormat::Bgrx32(), Noise);
  // No source, a bitmap that was not allocated, and one with a width but no rows all have to end
  // the same way.
  for (const TBitmap* source : std::initializer_list<const TBitmap*>{nullptr, &empty, noRows.get()}) {
    EXPECT_NO_THROW(Shot(source, 75));
    // Must stop the test here, as fs::file_size throws for a missing file.
    ASSERT_TRUE(fs::exists(Path("shot.jpg")));
    EXPECT_EQ(fs::file_size(Path("shot.jpg")), 0u);
  }
  TJPEGImage fresh;  // never given a source
  EXPECT_NO_THROW(fresh.WriteJpegFile(Path("fresh.jpg")));
  EXPECT_EQ(fs::file_size(Path("fresh.jpg")), 0u);
}

TEST_F(JpegFiles, ANewFileReplacesAnOlderOne) {
  // Much longer than an 8x8 shot, so overwriting without truncating would leave a tail of x and
  // fail the comparison.
  WriteAll(Path("shot.jpg"), std::string(100000, 'x'));
  const auto source = MakeBitmap(8, 8, PixelFormat::Bgrx32(), Noise);
  const Bytes file = Shot(source.get(), 75);
  EXPECT_EQ(file, jpeg_.JpegData());
}

// --- Failures -----------------------------------------------------------------------------------

TEST_F(JpegFiles, AMissingFolderFailsBeforeAnyEncoding) {
  // The source would fail to encode; the creation failure must come first.
  const auto tooWide = MakeBitmap(70000, 1, PixelFormat::Bgrx32(), Gradient);
  // A width of 70000 does not fit the 16-bit field of a JPEG frame.
  jpeg_.SetJpegSource(tooWide.get());
  const std::string path = Path("missing") + "/shot.jpg";
  try {
    // An encoding error thrown first would not match the handler below and would fail the test,
    // which is how the order is checked.
    jpeg_.WriteJpegFile(path);
    FAIL() << "no failure";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + path);
  }
  EXPECT_FALSE(jpeg_.HasJpegData());
  // The folder must stay empty: the missing directory is not created and no partial file remains.
  EXPECT_TRUE(dir_.Names().empty());
}

class TooLarge : public JpegFiles, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TooLarge, FailsWithTheLibrarysCodeAndLeavesTheOlderFile) {
  const auto [width, height] = GetParam();
  const auto source = MakeBitmap(width, height, PixelFormat::Bgrx32(), Gradient);
  WriteAll(Path("shot.jpg"), "older");
  jpeg_.SetJpegSource(source.get());
  // The second round starts from whatever the first failure left in the encoder and must end
  // identically.
  for (int attempt = 0; attempt < 2; ++attempt) {  // a failed encoding leaves nothing half done behind
    try {
      jpeg_.WriteJpegFile(Path("shot.jpg"));
      FAIL() << "no failure";
    } catch (const EJPEG& e) {
      EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(e.MsgCode()));
      EXPECT_NE(e.MsgCode(), 0);
    }
    EXPECT_FALSE(jpeg_.HasJpegData());
    // Exactly one name may be listed, so a temporary file left in the folder would fail too.
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"shot.jpg"});
    const Bytes older = ReadAll(Path("shot.jpg"));
    EXPECT_EQ(std::string(older.begin(), older.end()), "older");
  }
  // The same object encodes the next shot normally.
  const auto small = MakeBitmap(20, 20, PixelFormat::Bgrx32(), Quadrants);
  EXPECT_EQ(DecodeJpeg(Shot(small.get(), 75)).problem, "");
}

// 65536 is the first size beyond 16 bits and would be stored as 0. Width and height are each
// exceeded alone.
INSTANTIATE_TEST_SUITE_P(Jpeg, TooLarge, ::testing::Values(std::pair{65536, 1}, std::pair{1, 70000}));

}  // namespace
}  // namespace kestrel::test

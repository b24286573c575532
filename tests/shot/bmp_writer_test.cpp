#include "shot/bmp_writer.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/full_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vector_store.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::ReadAll;
using test::TempDir;
using test::U16;
using test::U32;
using test::VectorStore;

// The colour of pixel (x, y), y = 0 being the top row of the picture, as the tests' own BMP reader
// sees it; a file it refuses fails the test.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

Rgb PixelAt(const Bytes& file, int x, int y) {
  const test::BmpImage image = test::DecodeBmp(file);
  EXPECT_EQ(image.problem, "");
  if (!image.problem.empty()) return {-1, -1, -1};
  EXPECT_FALSE(image.topDown) << "rows go bottom-up";
  const std::uint32_t c = image.ColourAt(x, y);
  return {static_cast<int>(c >> 16 & 255), static_cast<int>(c >> 8 & 255), static_cast<int>(c & 255)};
}

TEST(BmpWriter, HeadersForScreenSizes) {
  PixelFormat bgr24{24, 24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, {}};
  const struct {
    int width, height;
    PixelFormat format;
    std::uint32_t bitCount, fileSize, offBits, imageSize, colours;
  } cases[] = {
      {1920, 1080, PixelFormat::Bgrx32(), 32, 8294454, 54, 8294400, 0},
      {1366, 768, bgr24, 24, 3148854, 54, 3148800, 0},
      {1366, 768, PixelFormat::Rgb565(), 16, 2098230, 54, 2098176, 0},
      {1024, 768, PixelFormat::Indexed(8, {}), 8, 787510, 1078, 786432, 256},
      {7, 2, PixelFormat::Indexed(2, {}), 4, 54 + 16 + 8, 70, 8, 4},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitCount);
    TBitmap bm;
    bm.Allocate(c.width, c.height, c.format);
    const std::string path = dir.Path("shot.bmp");
    WriteBmpFile(bm, path);
    const Bytes f = ReadAll(path);
    ASSERT_EQ(f.size(), c.fileSize);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(U32(f, 2), c.fileSize);
    EXPECT_EQ(U32(f, 6), 0u);  // both reserved words
    EXPECT_EQ(U32(f, 10), c.offBits);
    EXPECT_EQ(U32(f, 14), 40u);
    EXPECT_EQ(U32(f, 18), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(U32(f, 22), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(U16(f, 26), 1u);
    EXPECT_EQ(U16(f, 28), c.bitCount);
    EXPECT_EQ(U32(f, 30), 0u);
    EXPECT_EQ(U32(f, 34), c.imageSize);
    EXPECT_EQ(U32(f, 38), 0u);
    EXPECT_EQ(U32(f, 42), 0u);
    EXPECT_EQ(U32(f, 46), c.colours);
    EXPECT_EQ(U32(f, 50), 0u);
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"shot.bmp"});
}

// A 3 x 2 picture: top row red, green, blue; bottom row white, black, grey.
const Rgb kPicture[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{255, 255, 255}, {0, 0, 0}, {132, 132, 132}}};

void ExpectPicture(const TBitmap& bm) {
  TempDir dir;
  WriteBmpFile(bm, dir.Path("p.bmp"));
  const Bytes f = ReadAll(dir.Path("p.bmp"));
  ASSERT_EQ(f.size(), U32(f, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(f, x, y), kPicture[y][x]) << x << "," << y;
}

TEST(BmpWriter, TrueColourPixelsReadBackUpright) {
  {
    TBitmap bm;
    bm.Allocate(3, 2, PixelFormat::Bgrx32());
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        std::uint8_t* p = bm.Row(y) + 4 * x;
        p[0] = static_cast<std::uint8_t>(kPicture[y][x].b);
        p[1] = static_cast<std::uint8_t>(kPicture[y][x].g);
        p[2] = static_cast<std::uint8_t>(kPicture[y][x].r);
        p[3] = 0xFF;
      }
    ExpectPicture(bm);
  }
  {
    // 565: grey 132 is 5-bit 16 and 6-bit 33, both of which read back as 132 through 5 bits.
    TBitmap bm;
    bm.Allocate(3, 2, PixelFormat::Rgb565());
    const std::uint16_t px[2][3] = {{0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x0000, 16 << 11 | 33 << 5 | 16}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) std::memcpy(bm.Row(y) + 2 * x, &px[y][x], 2);  // little-endian host
    ExpectPicture(bm);
  }
}

TEST(BmpWriter, IndexedPixelsReadBackThroughTheColourTable) {
  std::vector<RGBQuad> map;
  for (const auto& row : kPicture)
    for (const Rgb& c : row) map.push_back({std::uint8_t(c.b), std::uint8_t(c.g), std::uint8_t(c.r), 0});
  for (int bpp : {2, 4, 8}) {
    SCOPED_TRACE(bpp);
    const int colours = std::min<int>(1 << bpp, 6);
    TBitmap bm;
    bm.Allocate(3, 2, PixelFormat::Indexed(bpp, std::vector<RGBQuad>(map.begin(), map.begin() + colours)));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const int bit = x * bpp;
        bm.Row(y)[bit / 8] |= static_cast<std::uint8_t>((y * 3 + x) % colours << (8 - bpp - bit % 8));
      }
    TempDir dir;
    WriteBmpFile(bm, dir.Path("i.bmp"));
    const Bytes f = ReadAll(dir.Path("i.bmp"));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const int index = (y * 3 + x) % colours;
        EXPECT_EQ(PixelAt(f, x, y), kPicture[index / 3][index % 3]) << x << "," << y;
      }
  }

  // 1 bit: a black and white picture.
  TBitmap bm;
  bm.Allocate(3, 2, PixelFormat::Indexed(1, {{0, 0, 0, 0}, {255, 255, 255, 0}}));
  bm.Row(0)[0] = 0b101'00000;
  bm.Row(1)[0] = 0b010'00000;
  TempDir dir;
  WriteBmpFile(bm, dir.Path("m.bmp"));
  const Bytes f = ReadAll(dir.Path("m.bmp"));
  const Rgb white{255, 255, 255}, black{0, 0, 0};
  const Rgb expected[2][3] = {{white, black, white}, {black, white, black}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(f, x, y), expected[y][x]) << x << "," << y;
}

// Fills a Bgrx32 bitmap with distinct colours and spare bytes 0, except spare at pixel (spareX, spareY).
void FillBgrx(TBitmap& bm, int spareX = -1, int spareY = -1, std::uint8_t spare = 0) {
  for (int y = 0; y < bm.Height(); ++y)
    for (int x = 0; x < bm.Width(); ++x) {
      std::uint8_t* p = bm.Row(y) + 4 * x;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(y >> 8 ^ 0xA0);
      p[3] = x == spareX && y == spareY ? spare : 0;
    }
  bm.Changed();
}

// The 32-bit file a Bgrx32 bitmap must give: the headers, then width * 4 bytes a row, bottom row
// first, every 4th byte 0.
Bytes ExpectedBgr0File(const TBitmap& bm) {
  const std::size_t image = 4 * static_cast<std::size_t>(bm.Width()) * static_cast<std::size_t>(bm.Height());
  Bytes f(54, 0);
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> 8 * i);
  };
  put(0, 0x4D42, 2);
  put(2, static_cast<std::uint32_t>(54 + image), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<std::uint32_t>(bm.Width()), 4);
  put(22, static_cast<std::uint32_t>(bm.Height()), 4);
  put(26, 1, 2);
  put(28, 32, 2);
  put(34, static_cast<std::uint32_t>(image), 4);
  for (int y = bm.Height() - 1; y >= 0; --y)
    for (int x = 0; x < bm.Width(); ++x) {
      const std::uint8_t* p = bm.Row(y) + 4 * x;
      f.insert(f.end(), {p[0], p[1], p[2], 0});
    }
  return f;
}

// Frames whose rows go to the file as they are and frames that need converting must give the same
// bytes: spare bytes that are not 0 (anywhere, the last pixel of an odd row included), more rows than
// one gathered write takes, and rows with gaps between them.
TEST(BmpWriter, Bgrx32FramesGiveBottomUpRowsWithSpareBytesZero) {
  static_assert(IOV_MAX < 2000, "the tall frame must need more than one gathered write");
  const struct {
    const char* name;
    int width, height;
    std::size_t stride;  // 0: storage of the bitmap's own
    int spareX, spareY;
  } cases[] = {
      {"spare bytes 0", 3, 2, 0, -1, -1},
      {"one spare byte set", 3, 2, 0, 1, 0},
      {"spare set in an odd row's last pixel", 5, 3, 0, 4, 2},
      {"more rows than IOV_MAX", 3, 2000, 0, -1, -1},
      {"rows with gaps", 5, 4, 5 * 4 + 12, -1, -1},
      {"rows with gaps, spare set", 5, 4, 5 * 4 + 12, 2, 3},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bm;
    if (c.stride == 0)
      bm.Allocate(c.width, c.height, PixelFormat::Bgrx32());
    else
      bm.Adopt(c.width, c.height, PixelFormat::Bgrx32(), c.stride,
               std::make_unique<VectorStore>(c.stride * static_cast<std::size_t>(c.height)));
    FillBgrx(bm, c.spareX, c.spareY, 0x80);
    WriteBmpFile(bm, dir.Path("x.bmp"));
    const Bytes f = ReadAll(dir.Path("x.bmp"));
    EXPECT_TRUE(f == ExpectedBgr0File(bm)) << f.size() << " bytes";
  }
}

// A frame whose rows are written as they are still fails whole when the disk fills part way.
TEST(BmpWriter, FullDiskKeepsTheOlderFile) {
  TempDir dir;
  const std::string path = dir.Path("old.bmp");
  test::WriteAll(path, "older shot");
  const std::string result = test::FailureOnFullDisk(4001, [&] {  // the limit ends inside a row
    TBitmap bm;
    bm.Allocate(3, 2000, PixelFormat::Bgrx32());
    FillBgrx(bm);
    WriteBmpFile(bm, path);
  });
  EXPECT_EQ(result, "");
  EXPECT_EQ(ReadAll(path), (Bytes{'o', 'l', 'd', 'e', 'r', ' ', 's', 'h', 'o', 't'}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"old.bmp"});
}

TEST(BmpWriter, EmptyBitmapGivesAnEmptyFile) {
  TempDir dir;
  const std::string path = dir.Path("empty.bmp");
  test::WriteAll(path, "older");
  TBitmap bm;
  WriteBmpFile(bm, path);
  EXPECT_TRUE(ReadAll(path).empty());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"empty.bmp"});
}

TEST(BmpWriter, MissingFolderFailsWithThePathAndWritesNothing) {
  TempDir dir;
  TBitmap bm;
  bm.Allocate(4, 4, PixelFormat::Bgrx32());
  const std::string path = dir.Path("no such folder/shot.bmp");
  try {
    WriteBmpFile(bm, path);
    ADD_FAILURE() << "no failure";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + path);
  }
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace kestrel

/*
 * Checks how TBitmap turns its native top-down rows into device-independent bitmaps: bottom row
 * first, each row zero-padded to a multiple of four bytes, spare bits cleared. The conversion
 * tests load raw bytes with Fill and compare the whole output of GetDIBits, fetched through
 * Convert, so padding counts as much as colour. The storage tests cover when pixel memory is
 * adopted, refused or kept. The last group goes through DeviceIndependent, which picks the depth
 * itself and serves a cached image until Changed is called.
 */
#include "platform/core/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/core/errors.h"
#include "tests/support/vector_store.h"

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a bitmap whose native rows (top row first) hold the given bytes; the rest of each row stays 0.
void Fill(TBitmap& bm, int width, int height, PixelFormat format, std::initializer_list<Bytes> rows) {
  bm.Allocate(width, height, std::move(format));
  int y = 0;
  for (const Bytes& row : rows) {
    // A fatal assertion leaves only Fill, not the calling test, so after an oversized row the test
    // goes on with a partly filled bitmap.
    ASSERT_LE(row.size(), bm.Stride());
    std::memcpy(bm.Row(y++), row.data(), row.size());
  }
  // Writes through Row go unnoticed by the bitmap; without this call DeviceIndependent could keep
  // serving an image made earlier.
  bm.Changed();
}

// Both buffers start as 0xEE, so a padding byte, spare byte or table entry that GetDIBits fails to
// write shows up in the comparison. The table has room for 256 entries, the most an 8-bit image
// needs, and is cut to the count GetDIBits returns.
Bytes Convert(const TBitmap& bm, int bitCount, std::vector<RGBQuad>* table = nullptr, int* entries = nullptr) {
  Bytes bits(TBitmap::DibStride(bm.Width(), bitCount) * static_cast<std::size_t>(bm.Height()), 0xEE);
  std::vector<RGBQuad> t(256, RGBQuad{0xEE, 0xEE, 0xEE, 0xEE});
  const int n = bm.GetDIBits(bitCount, bits.data(), t.data());
  if (table) *table = std::vector<RGBQuad>(t.begin(), t.begin() + n);
  if (entries) *entries = n;
  return bits;
}


TEST(BitmapConvert, Bgrx32ToOwnDepthAnd24) {
  TBitmap bm;
  Fill(bm, 3, 2, PixelFormat::Bgrx32(),
       {{0x01, 0x02, 0x03, 0xAB, 0x04, 0x05, 0x06, 0xCD, 0x07, 0x08, 0x09, 0xFF},   // top
        {0x11, 0x12, 0x13, 0x77, 0x14, 0x15, 0x16, 0x88, 0x17, 0x18, 0x19, 0x99}});  // bottom
  // 32: B,G,R,0; bottom row first.
  EXPECT_EQ(Convert(bm, 32), (Bytes{0x11, 0x12, 0x13, 0, 0x14, 0x15, 0x16, 0, 0x17, 0x18, 0x19, 0,
                                    0x01, 0x02, 0x03, 0, 0x04, 0x05, 0x06, 0, 0x07, 0x08, 0x09, 0}));
  // 24: nine bytes of pixels and three of zero padding per row.
  EXPECT_EQ(Convert(bm, 24), (Bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0, 0, 0,
                                    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0, 0, 0}));

  // Rows long enough for the block-wise copy, with a tail: every fourth byte cleared, nothing else.
  TBitmap wide;
  // Nine pixels give 36 bytes with values 0x80 to 0xA3. None is 0, so a byte cleared by mistake
  // cannot pass unseen, and 36 is already a multiple of four, so no padding gets in the way.
  Bytes row(4 * 9);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(0x80 + i);
  Fill(wide, 9, 1, PixelFormat::Bgrx32(), {row});
  Bytes expected = row;
  for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 0;
  EXPECT_EQ(Convert(wide, 32), expected);
}

TEST(BitmapConvert, Rgb30KeepsTopEightBitsAndDropsTheTopTwo) {
  // Pixels: white with both spare bits set; red 0x200, green 0x3FF, blue 0x001; black.
  const std::uint32_t white = 0xFFFFFFFFu, mixed = 0x200u << 20 | 0x3FFu << 10 | 0x001u;
  auto le = [](std::uint32_t v) {
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  };
  Bytes row = le(white);
  for (auto b : le(mixed)) row.push_back(b);
  for (auto b : le(0)) row.push_back(b);
  TBitmap bm;
  Fill(bm, 3, 1, PixelFormat::Rgb30(), {row});
  // Each ten-bit channel is shifted right by two: red 0x200 becomes 0x80, green 0x3FF becomes 0xFF
  // and blue 0x001 becomes 0. In B,G,R order the mixed pixel reads 00 FF 80.
  EXPECT_EQ(Convert(bm, 32), (Bytes{255, 255, 255, 0, 0x00, 0xFF, 0x80, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Convert(bm, 24), (Bytes{255, 255, 255, 0x00, 0xFF, 0x80, 0, 0, 0, 0, 0, 0}));
}

TEST(BitmapConvert, Rgb565) {
  // white; r=1 g=0x21 b=1; pure green 0x3F.
  TBitmap bm;
  const std::uint16_t px[] = {0xFFFF, 1 << 11 | 0x21 << 5 | 1, 0x3F << 5};
  Bytes row;
  for (auto p : px) {
    row.push_back(std::uint8_t(p));
    row.push_back(std::uint8_t(p >> 8));
  }
  Fill(bm, 3, 1, PixelFormat::Rgb565(), {row});
  // 16: 5-5-5 words, green loses its lowest bit, bit 15 is 0; two bytes of padding.
  const std::uint16_t w1 = 1 << 10 | 0x10 << 5 | 1, w2 = 0x1F << 5;
  // Green 0x21 loses its low bit and becomes 0x10, so the middle word is 0x0601, stored low byte
  // first.
  EXPECT_EQ(Convert(bm, 16), (Bytes{0xFF, 0x7F, std::uint8_t(w1), std::uint8_t(w1 >> 8), std::uint8_t(w2),
                                    std::uint8_t(w2 >> 8), 0, 0}));
  // 24: bit replication, so that white stays 255.
  EXPECT_EQ(Convert(bm, 24), (Bytes{255, 255, 255, 0x08, 0x86, 0x08, 0, 255, 0, 0, 0, 0}));
}

TEST(BitmapConvert, Rgb555ClearsBit15) {
  TBitmap bm;
  Fill(bm, 2, 1, PixelFormat::Rgb555(), {{0xFF, 0xFF, 0x1F, 0x80}});  // white+bit15; blue+bit15
  EXPECT_EQ(Convert(bm, 16), (Bytes{0xFF, 0x7F, 0x1F, 0x00}));
  EXPECT_EQ(Convert(bm, 24), (Bytes{255, 255, 255, 255, 0, 0, 0, 0}));
}

TEST(BitmapConvert, OtherMaskLayoutsGoThroughTheirMasks) {
  // 32 bits with red in the lowest byte, and a 24-bit B,G,R layout.
  PixelFormat rgbx{32, 24, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, {}};
  TBitmap a;
  // Read as a little-endian word the pixel is 0x40302010: red 0x10, green 0x20, blue 0x30. The
  // 0x40 lies outside all three masks and must come out as 0.
  Fill(a, 1, 1, rgbx, {{0x10, 0x20, 0x30, 0x40}});
  EXPECT_EQ(Convert(a, 32), (Bytes{0x30, 0x20, 0x10, 0}));
  PixelFormat bgr24{24, 24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, {}};
  TBitmap b;
  Fill(b, 2, 1, bgr24, {{1, 2, 3, 4, 5, 6}});
  EXPECT_EQ(Convert(b, 24), (Bytes{1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST(BitmapConvert, EightBitIndicesAndColourTable) {
  const std::vector<RGBQuad> map = {{10, 20, 30, 0}, {40, 50, 60, 99}, {70, 80, 90, 0}};
  TBitmap bm;
  // Index 7 has no entry in the three-colour map. The 8-bit output must still carry it unchanged;
  // only the 24-bit lookup has to settle on a colour.
  Fill(bm, 3, 2, PixelFormat::Indexed(8, map), {{0, 1, 2}, {2, 7, 0}});
  std::vector<RGBQuad> table;
  int entries = 0;
  EXPECT_EQ(Convert(bm, 8, &table, &entries), (Bytes{2, 7, 0, 0, 0, 1, 2, 0}));
  // Fatal on purpose: the checks below index the table up to 255 and would read past its end if it
  // were shorter.
  ASSERT_EQ(entries, 256);
  EXPECT_EQ(table[0], (RGBQuad{10, 20, 30, 0}));
  EXPECT_EQ(table[1], (RGBQuad{40, 50, 60, 0}));  // the reserved byte is written 0
  EXPECT_EQ(table[2], (RGBQuad{70, 80, 90, 0}));
  for (int i = 3; i < 256; ++i) ASSERT_EQ(table[i], RGBQuad{}) << i;
  // 24: looked up; an index past the colormap is black.
  EXPECT_EQ(Convert(bm, 24), (Bytes{70, 80, 90, 0, 0, 0, 10, 20, 30, 0, 0, 0,  //
                                    10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0}));
}

TEST(BitmapConvert, SubBytePixelsKeepTheirPackingAndClearTrailingBits) {
  // 1 bit, 10 pixels: the last byte's six spare bits are set in memory and must come out 0.
  TBitmap one;
  Fill(one, 10, 1, PixelFormat::Indexed(1, {{0, 0, 0, 0}, {255, 255, 255, 0}}), {{0xA5, 0xFF}});
  int entries = 0;
  // Ten pixels fill one byte and two bits of the next, so 0xFF is masked to 0xC0; two zero bytes
  // complete the four-byte row.
  EXPECT_EQ(Convert(one, 1, nullptr, &entries), (Bytes{0xA5, 0xC0, 0, 0}));
  EXPECT_EQ(entries, 2);

  // 4 bits, 3 pixels: 1, 2, 15; spare nibble set in memory.
  const std::vector<RGBQuad> map4 = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}};
  TBitmap four;
  Fill(four, 3, 1, PixelFormat::Indexed(4, map4), {{0x12, 0xFF}});
  EXPECT_EQ(Convert(four, 4, nullptr, &entries), (Bytes{0x12, 0xF0, 0, 0}));
  EXPECT_EQ(entries, 16);
  // Index 15 lies past the three-entry map, so the third pixel is black.
  EXPECT_EQ(Convert(four, 24), (Bytes{1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0}));

  // 2 bits, 5 pixels 3,1,2,0,1 -> 4-bit indices; table of four entries.
  const std::vector<RGBQuad> map2 = {{0, 0, 0, 0}, {9, 9, 9, 0}, {8, 8, 8, 0}, {7, 7, 7, 0}};
  TBitmap two;
  Fill(two, 5, 1, PixelFormat::Indexed(2, map2), {{0b11'01'10'00, 0b01'11'11'11}});
  std::vector<RGBQuad> table;
  // Each pair of two-bit pixels becomes one byte, the left pixel in the high nibble: 3,1 gives
  // 0x31 and 2,0 gives 0x20. The fifth pixel stands alone, so its low nibble must be 0 although
  // the source bits after it are set.
  EXPECT_EQ(Convert(two, 4, &table), (Bytes{0x31, 0x20, 0x10, 0}));
  EXPECT_EQ(table, map2);
  EXPECT_EQ(Convert(two, 24), (Bytes{7, 7, 7, 9, 9, 9, 8, 8, 8, 0, 0, 0, 9, 9, 9, 0}));
}

TEST(BitmapConvert, MonochromeWithoutColormapIsBlackAndWhite) {
  TBitmap bm;
  Fill(bm, 2, 1, PixelFormat::Indexed(1, {}), {{0x40}});
  std::vector<RGBQuad> table;
  Convert(bm, 1, &table);
  EXPECT_EQ(table, (std::vector<RGBQuad>{{0, 0, 0, 0}, {255, 255, 255, 0}}));
}

TEST(BitmapConvert, LayoutsWithoutAConversionAreRefused) {
  TBitmap bgrx, indexed;
  // An empty row list still allocates the pixel, so the refusals below come from the layout and
  // not from an empty bitmap.
  Fill(bgrx, 1, 1, PixelFormat::Bgrx32(), {});
  Fill(indexed, 1, 1, PixelFormat::Indexed(4, {}), {});
  Bytes room(64);
  EXPECT_THROW(bgrx.GetDIBits(16, room.data(), nullptr), EInvalidGraphic);
  EXPECT_THROW(bgrx.GetDIBits(8, room.data(), nullptr), EInvalidGraphic);
  // Widening four-bit indices to eight is refused too, although every index would fit.
  EXPECT_THROW(indexed.GetDIBits(8, room.data(), nullptr), EInvalidGraphic);
  EXPECT_THROW(indexed.GetDIBits(16, room.data(), nullptr), EInvalidGraphic);
  TBitmap none;
  EXPECT_THROW(none.Allocate(1, 1, PixelFormat{12, 12, 0, 0, 0, {}}), EInvalidGraphic);
  // The red mask 0xF0F0 is two separate runs of bits, not one. Here Allocate itself refuses the
  // format, so no conversion is reached.
  EXPECT_THROW(none.Allocate(1, 1, PixelFormat{16, 16, 0xF0F0, 0x0F00, 0x000F, {}}), EInvalidGraphic);
}

using test::VectorStore;

TEST(BitmapStorage, AdoptedStoreWithWideRows) {
  TBitmap bm;
  auto store = std::make_unique<VectorStore>(2 * 16);
  // The address must be taken before the store is moved into the bitmap, because the unique_ptr is
  // null afterwards. It lets the test show that Row points into the adopted memory itself.
  std::uint8_t* data = store->Data();
  bm.Adopt(2, 2, PixelFormat::Bgrx32(), 16, std::move(store));
  EXPECT_EQ(bm.Row(1), data + 16);
  std::memcpy(bm.Row(0), Bytes{1, 2, 3, 4, 5, 6, 7, 8}.data(), 8);
  std::memcpy(bm.Row(1), Bytes{9, 10, 11, 12, 13, 14, 15, 16}.data(), 8);
  // Source rows are 16 bytes apart but hold only 8 bytes of pixels; the output is packed to its
  // own 8-byte stride.
  EXPECT_EQ(Convert(bm, 32), (Bytes{9, 10, 11, 0, 13, 14, 15, 0, 1, 2, 3, 0, 5, 6, 7, 0}));
}

TEST(BitmapStorage, AdoptRefusesStorageThatCannotHoldTheRows) {
  TBitmap bm;
  // The 64 bytes would be enough for the image, but four 32-bit pixels need 16 bytes per row, so a
  // stride of 12 would make rows overlap.
  EXPECT_THROW(bm.Adopt(4, 2, PixelFormat::Bgrx32(), 12, std::make_unique<VectorStore>(64)), EInvalidGraphic);
  EXPECT_THROW(bm.Adopt(4, 2, PixelFormat::Bgrx32(), 16, nullptr), EInvalidGraphic);
  EXPECT_TRUE(bm.Empty());
}

TEST(BitmapStorage, AllocateKeepsStorageOfTheSameSize) {
  TBitmap bm;
  bm.Allocate(4, 3, PixelFormat::Bgrx32());
  EXPECT_EQ(bm.Stride(), 16u);
  const std::uint8_t* first = bm.Row(0);
  bm.Allocate(4, 3, PixelFormat::Bgrx32());
  EXPECT_EQ(bm.Row(0), first);
  // Five 16-bit pixels take 10 bytes, rounded up to 12. The total drops from 48 to 36 bytes, so
  // the earlier storage no longer matches, and the new rows must read as 0, padding included.
  bm.Allocate(5, 3, PixelFormat::Rgb565());
  EXPECT_EQ(bm.Stride(), 12u);
  for (int y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < bm.Stride(); ++x) ASSERT_EQ(bm.Row(y)[x], 0);
  bm.Clear();
  EXPECT_TRUE(bm.Empty());
}

TEST(BitmapDeviceIndependent, CachedUntilChangedAndReusesItsBuffers) {
  TBitmap bm;
  Fill(bm, 2, 1, PixelFormat::Bgrx32(), {{1, 2, 3, 4, 5, 6, 7, 8}});
  const DibImage& dib = bm.DeviceIndependent();
  EXPECT_EQ(dib.bitCount, 32);
  EXPECT_EQ(dib.stride, 8u);
  EXPECT_EQ(dib.bits, (Bytes{1, 2, 3, 0, 5, 6, 7, 0}));
  // Kept to show after the rebuild that the pixels went into the same memory. A pointer into the
  // bits therefore sees its contents change once the image is made anew.
  const std::uint8_t* buffer = dib.bits.data();

  bm.Row(0)[0] = 42;
  EXPECT_EQ(bm.DeviceIndependent().bits[0], 1);  // not told yet: the cached image stands
  bm.Changed();
  EXPECT_EQ(bm.DeviceIndependent().bits[0], 42);
  EXPECT_EQ(bm.DeviceIndependent().bits.data(), buffer);
}

TEST(BitmapDeviceIndependent, OwnDepthPerFormat) {
  struct Case {
    PixelFormat format;
    int bitCount;
    std::size_t tableEntries;
  };
  // Two-bit pixels are the one case whose depth changes: they become 4-bit indices, yet the table
  // keeps four entries, since no index can exceed 3. Empty colormaps still give full-sized tables.
  const Case cases[] = {
      {PixelFormat::Bgrx32(), 32, 0}, {PixelFormat::Rgb30(), 32, 0},          {PixelFormat::Rgb565(), 16, 0},
      {PixelFormat::Rgb555(), 16, 0}, {PixelFormat::Indexed(8, {}), 8, 256}, {PixelFormat::Indexed(4, {}), 4, 16},
      {PixelFormat::Indexed(2, {}), 4, 4}, {PixelFormat::Indexed(1, {}), 1, 2},
  };
  for (const Case& c : cases) {
    TBitmap bm;
    bm.Allocate(7, 3, c.format);
    const DibImage& dib = bm.DeviceIndependent();
    EXPECT_EQ(dib.bitCount, c.bitCount) << c.format.bitsPerPixel;
    EXPECT_EQ(dib.colorTable.size(), c.tableEntries) << c.format.bitsPerPixel;
    // Width 7 leaves most depths with an uneven row: at 16 bits, 14 bytes are padded to 16, and at
    // 8 bits, 7 to 8.
    EXPECT_EQ(dib.stride, TBitmap::DibStride(7, c.bitCount));
    EXPECT_EQ(dib.bits.size(), dib.stride * 3);
  }
}

// Asking an empty bitmap for its image is allowed and yields zero width and no bits instead of an
// exception.
TEST(BitmapDeviceIndependent, EmptyBitmapHasNoPixels) {
  TBitmap bm;
  const DibImage& dib = bm.DeviceIndependent();
  EXPECT_EQ(dib.width, 0);
  EXPECT_TRUE(dib.bits.empty());
}

}  // namespace
}  // namespace kestrel

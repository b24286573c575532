/*
 * Holds a picture's native pixels, in a buffer of its own or in an adopted store, and converts
 * them to bottom-up rows padded to 4 bytes. Allocate and Adopt admit only formats that pass
 * ValidFormat, which the converters rely on. GetDIBits picks a row kernel from the source layout
 * and the requested depth; DeviceIndependent calls it at the native depth and caches the result.
 * Code that writes pixels through Row must call Changed afterwards, or the cached copy stays
 * stale.
 */
#include "platform/core/bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/core/errors.h"

namespace kestrel {

// The values are bits per pixel, depth (the bits that carry colour), the red, green and blue
// masks, and the colormap. Here 8 of the 32 bits are spare.
PixelFormat PixelFormat::Bgrx32() { return {32, 24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, {}}; }
PixelFormat PixelFormat::Rgb30() { return {32, 30, 0x3FF00000u, 0x000FFC00u, 0x000003FFu, {}}; }
PixelFormat PixelFormat::Rgb565() { return {16, 16, 0xF800u, 0x07E0u, 0x001Fu, {}}; }
PixelFormat PixelFormat::Rgb555() { return {16, 15, 0x7C00u, 0x03E0u, 0x001Fu, {}}; }
PixelFormat PixelFormat::Indexed(int bitsPerPixel, std::vector<RGBQuad> colormap) {
  return {bitsPerPixel, bitsPerPixel, 0, 0, 0, std::move(colormap)};
}

namespace {

// One colour channel of a packed pixel: where its bits sit and how many there are.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int width = 0;
};

// The shift is the number of zero bits below the mask, the width the length of the run of ones
// that starts there: 0x07E0 gives shift 5, width 6. The run ends at the first gap, which
// Contiguous uses to detect one.
constexpr Channel MakeChannel(std::uint32_t mask) {
  Channel c{mask, 0, 0};
  // A zero mask has no set bit for the first loop to stop at.
  if (mask == 0) return c;
  while (((mask >> c.shift) & 1u) == 0) ++c.shift;
  while (c.shift + c.width < 32 && ((mask >> (c.shift + c.width)) & 1u) != 0) ++c.width;
  return c;
}

constexpr bool Contiguous(std::uint32_t mask) {
  const Channel c = MakeChannel(mask);
  // Rebuilds the mask from shift and width; a gap makes the two differ: 0x0505 yields width 1 and
  // so 1. Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t full = c.width >= 32 ? ~0u : ((1u << c.width) - 1u) << c.shift;
  return mask != 0 && full == mask;
}

// Scales a channel value of `from` bits to `to` bits. Narrowing keeps the top bits; widening repeats
// the bit pattern, so that full intensity stays full (5-bit 31 becomes 8-bit 255).
constexpr std::uint32_t Scale(std::uint32_t v, int from, int to) {
  // A channel without bits reads as 0; the doubling below would also never end if it started from
  // 0.
  if (from == 0) return 0;
  if (from >= to) return v >> (from - to);
  std::uint32_t r = v << (to - from);
  // Each round doubles the number of filled bits. 5-bit 16 to 8 bits: 16 << 3 = 128, then 128 |
  // 128 >> 5 = 132. A 1-bit 1 needs three rounds: 192, 240, 255.
  for (int filled = from; filled < to; filled *= 2) r |= r >> filled;
  return r & ((1u << to) - 1u);
}

constexpr std::uint32_t Extract(std::uint32_t pixel, const Channel& c, int to) {
  return Scale((pixel & c.mask) >> c.shift, c.width, to);
}

// Native 16-, 24- and 32-bit pixels are little-endian; this reads them on any host, and compiles to a
// plain load on a little-endian one.
template <int Bytes>
inline std::uint32_t Load(const std::uint8_t* p) {
  std::uint32_t v = p[0];
  if constexpr (Bytes >= 2) v |= std::uint32_t{p[1]} << 8;
  if constexpr (Bytes >= 3) v |= std::uint32_t{p[2]} << 16;
  if constexpr (Bytes >= 4) v |= std::uint32_t{p[3]} << 24;
  return v;
}

// Channel layouts known when compiling, so their rows convert without per-pixel mask arithmetic.
template <std::uint32_t R, std::uint32_t G, std::uint32_t B>
struct FixedChannels {
  static constexpr Channel red = MakeChannel(R), green = MakeChannel(G), blue = MakeChannel(B);
};

// Has the same member names as FixedChannels, so the row kernels below take either one.
struct RuntimeChannels {
  Channel red, green, blue;
};

using Bgrx32Channels = FixedChannels<0x00FF0000u, 0x0000FF00u, 0x000000FFu>;
using Rgb30Channels = FixedChannels<0x3FF00000u, 0x000FFC00u, 0x000003FFu>;
using Rgb565Channels = FixedChannels<0xF800u, 0x07E0u, 0x001Fu>;
using Rgb555Channels = FixedChannels<0x7C00u, 0x03E0u, 0x001Fu>;

// Packed pixels -> B,G,R (DstBytes 3) or B,G,R,0 (DstBytes 4).
template <int SrcBytes, int DstBytes, class Channels>
void PackedToBgr(const std::uint8_t* src, std::uint8_t* dst, int width, const Channels& ch) {
  for (int x = 0; x < width; ++x, src += SrcBytes, dst += DstBytes) {
    const std::uint32_t v = Load<SrcBytes>(src);
    dst[0] = static_cast<std::uint8_t>(Extract(v, ch.blue, 8));
    dst[1] = static_cast<std::uint8_t>(Extract(v, ch.green, 8));
    dst[2] = static_cast<std::uint8_t>(Extract(v, ch.red, 8));
    if constexpr (DstBytes == 4) dst[3] = 0;
  }
}

// Packed pixels -> 5-5-5 little-endian words.
template <int SrcBytes, class Channels>
void PackedTo555(const std::uint8_t* src, std::uint8_t* dst, int width, const Channels& ch) {
  for (int x = 0; x < width; ++x, src += SrcBytes, dst += 2) {
    const std::uint32_t v = Load<SrcBytes>(src);
    // Red lands in bits 10 to 14, green in 5 to 9, blue in 0 to 4, and bit 15 stays 0: white is
    // 0x7FFF, stored as FF 7F.
    const std::uint32_t w = Extract(v, ch.red, 5) << 10 | Extract(v, ch.green, 5) << 5 | Extract(v, ch.blue, 5);
    dst[0] = static_cast<std::uint8_t>(w);
    dst[1] = static_cast<std::uint8_t>(w >> 8);
  }
}

// The common screen format. Clearing every fourth byte goes eight bytes at a time with a mask built
// from bytes, so it holds on any host byte order and needs no per-pixel channel work.
void Bgrx32ToBgr0(const std::uint8_t* src, std::uint8_t* dst, int width) {
  static constexpr std::uint8_t kKeep[8] = {0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0};
  std::uint64_t keep;
  std::memcpy(&keep, kKeep, sizeof keep);
  const std::size_t bytes = 4 * static_cast<std::size_t>(width);
  std::size_t i = 0;
  // Four pixels a round; the loop after it takes the remaining 0 to 3. A row of 5 pixels is 20
  // bytes: one round here, one pixel there. memcpy lets src and dst have any alignment.
  for (; i + 16 <= bytes; i += 16) {
    std::uint64_t v[2];
    std::memcpy(v, src + i, sizeof v);
    v[0] &= keep;
    v[1] &= keep;
    std::memcpy(dst + i, v, sizeof v);
  }
  for (; i < bytes; i += 4) {
    dst[i + 0] = src[i + 0];
    dst[i + 1] = src[i + 1];
    dst[i + 2] = src[i + 2];
    dst[i + 3] = 0;
  }
}

// Whole 4-byte copies, each spare byte overwritten by the next pixel, run about twice as fast as byte
// copies; only the last pixel of a row is copied as 3 bytes so nothing is written past the row.
void Bgrx32ToBgr(const std::uint8_t* src, std::uint8_t* dst, int width) {
  // Without this, width - 1 would be negative and the last copy would land outside the row.
  if (width <= 0) return;
  for (int x = 0; x + 1 < width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 4);
  std::memcpy(dst + 3 * (width - 1), src + 4 * (width - 1), 3);
}

inline unsigned IndexAt(const std::uint8_t* row, int x, int bpp) {
  if (bpp == 8) return row[x];
  const int bit = x * bpp;
  // For 2 bits per pixel and x = 5, bit is 10, so the pixel is in byte 1 and the shift is 8 - 2 -
  // 2 = 4.
  const int shift = 8 - bpp - bit % 8;  // leftmost pixel in the most significant bits
  return (row[bit / 8] >> shift) & ((1u << bpp) - 1u);
}

using ColorTable = std::array<RGBQuad, 256>;

// The colour table of an indexed format: 1 << bpp entries, those past the colormap black.
int FillColorTable(const PixelFormat& f, RGBQuad* table) {
  const int count = 1 << f.bitsPerPixel;
  for (int i = 0; i < count; ++i) {
    RGBQuad q;
    if (static_cast<std::size_t>(i) < f.colormap.size()) {
      q = f.colormap[static_cast<std::size_t>(i)];
    } else if (f.bitsPerPixel == 1 && f.colormap.empty() && i == 1) {
      q = {255, 255, 255, 0};  // a monochrome bitmap without a colormap is black and white
    }
    // The spare byte is cleared whatever the colormap held, so equal colours give equal table
    // entries.
    q.reserved = 0;
    table[i] = q;
  }
  return count;
}

template <int DstBytes>
void IndexedToBgr(const std::uint8_t* src, std::uint8_t* dst, int width, int bpp, const ColorTable& table) {
  for (int x = 0; x < width; ++x, dst += DstBytes) {
    // No index can pass the table's end: it has at most 8 bits and the table has 256 entries.
    const RGBQuad& q = table[IndexAt(src, x, bpp)];
    dst[0] = q.blue;
    dst[1] = q.green;
    dst[2] = q.red;
    if constexpr (DstBytes == 4) dst[3] = 0;
  }
}

// Copies packed indices; the bits after the last pixel of the row become 0.
void CopyIndices(const std::uint8_t* src, std::uint8_t* dst, int width, int bpp) {
  const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp);
  const std::size_t bytes = (bits + 7) / 8;
  std::memcpy(dst, src, bytes);
  // Three 1-bit pixels use 3 bits of the last byte, so the mask is 0xFF << 5, cut to 0xE0.
  if (bits % 8 != 0) dst[bytes - 1] &= static_cast<std::uint8_t>(0xFFu << (8 - bits % 8));
}

// Two pixels fill one output byte, the left one in the high half: the source byte 00 01 10 11
// becomes 0x01 0x23.
void Indices2To4(const std::uint8_t* src, std::uint8_t* dst, int width) {
  for (int x = 0; x + 1 < width; x += 2)
    dst[x / 2] = static_cast<std::uint8_t>(IndexAt(src, x, 2) << 4 | IndexAt(src, x + 1, 2));
  // An odd last pixel has no partner; its byte's low half is 0.
  if (width % 2 != 0) dst[width / 2] = static_cast<std::uint8_t>(IndexAt(src, width - 1, 2) << 4);
}

// Packed formats need three non-zero masks without gaps that fit the pixel. The depth field is not
// examined, and 0 bits per pixel, as in a cleared bitmap, is refused.
bool ValidFormat(const PixelFormat& f) {
  switch (f.bitsPerPixel) {
    case 1: case 2: case 4: case 8:
      return true;
    case 16: case 24: case 32: {
      // Computed in 64 bits, because a shift by 32 would not fit a 32-bit type.
      const std::uint64_t room = (std::uint64_t{1} << f.bitsPerPixel) - 1;
      for (std::uint32_t m : {f.redMask, f.greenMask, f.blueMask})
        if (!Contiguous(m) || m > room) return false;
      return true;
    }
    default:
      return false;
  }
}

bool SameMasks(const PixelFormat& f, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return f.redMask == r && f.greenMask == g && f.blueMask == b;
}

// The bytes a row's pixels touch, without padding: 9 pixels of 1 bit need 2.
std::size_t MinRowBytes(int width, int bpp) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 7) / 8;
}

}  // namespace

// y must lie in 0..height - 1; row 0 is the top of the picture.
const std::uint8_t* TBitmap::Row(int y) const { return pixels_ + static_cast<std::size_t>(y) * stride_; }
std::uint8_t* TBitmap::Row(int y) { return pixels_ + static_cast<std::size_t>(y) * stride_; }

// Rounds the row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
// words, 12 bytes. The casts come first so that the product is not computed in int.
std::size_t TBitmap::DibStride(int width, int bitCount) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount) + 31) / 32 * 4;
}

// Arguments are checked before anything changes, so a refused call leaves the bitmap as it was. A
// new buffer starts as zeros, but a reused one keeps its old pixels, so callers must write every
// pixel they care about.
void TBitmap::Allocate(int width, int height, PixelFormat format) {
  if (width < 0 || height < 0 || !ValidFormat(format)) throw EInvalidGraphic();
  const std::size_t stride = DibStride(width, format.bitsPerPixel);
  const std::size_t size = stride * static_cast<std::size_t>(height);
  // Reuse needs an owned buffer of the same size and pixel width; masks and colormap may differ,
  // since they do not affect the storage.
  const bool keep = !store_ && width == width_ && height == height_ &&
                    format.bitsPerPixel == format_.bitsPerPixel && owned_.size() == size;
  if (!keep) {
    store_.reset();
    try {
      owned_.assign(size, 0);
    } catch (const std::bad_alloc&) {
      // The old store is already released and pixels_ may still point into it, so every field is
      // reset before the failure is reported.
      Clear();
      throw EOutOfResources();
    }
  }
  width_ = width;
  height_ = height;
  stride_ = stride;
  format_ = std::move(format);
  pixels_ = owned_.data();
  Changed();
}

// Takes ownership of the store, whose data must cover stride * height bytes. The stride may exceed
// the packed row size but not fall below it. A null store is accepted only when width or height is
// 0.
void TBitmap::Adopt(int width, int height, PixelFormat format, std::size_t stride,
                    std::unique_ptr<PixelStore> store) {
  if (width < 0 || height < 0 || !ValidFormat(format) || stride < MinRowBytes(width, format.bitsPerPixel) ||
      (!store && width > 0 && height > 0))
    throw EInvalidGraphic();
  owned_ = {};
  store_ = std::move(store);
  width_ = width;
  height_ = height;
  stride_ = stride;
  format_ = std::move(format);
  pixels_ = store_ ? store_->Data() : nullptr;
  // A store may turn out to have no data; the bitmap is then emptied instead of keeping a size
  // with no pixels behind it.
  if (!pixels_ && !Empty()) {
    Clear();
    throw EInvalidGraphic();
  }
  Changed();
}

void TBitmap::Clear() {
  owned_ = {};
  store_.reset();
  pixels_ = nullptr;
  width_ = height_ = 0;
  stride_ = 0;
  format_ = {};
  Changed();
}

// Only marks the cached copy as stale; its buffers stay, and the next DeviceIndependent call
// refills them.
void TBitmap::Changed() { dibValid_ = false; }

// Writes height rows of DibStride(width, bitCount) bytes to bits, bottom row first. colorTable may
// be null; otherwise it needs room for 1 << bpp entries and is filled when bitCount is 8 or less.
// Returns the number of table entries the result uses, 0 above 8 bits.
int TBitmap::GetDIBits(int bitCount, std::uint8_t* bits, RGBQuad* colorTable) const {
  const PixelFormat& f = format_;
  const int bpp = f.bitsPerPixel;
  const bool indexed = bpp > 0 && bpp <= 8;
  // Besides 24 and 32 bits, only the native depth is offered, plus 4 bits for 2-bit sources.
  // Native 16 always comes out as 5-5-5, even from 5-6-5.
  const bool supported = ValidFormat(f) && (bitCount == 24 || bitCount == 32 || bitCount == bpp ||
                                            (bitCount == 4 && bpp == 2));
  if (!supported) throw EInvalidGraphic();

  ColorTable table{};
  int entries = 0;
  if (indexed) {
    entries = FillColorTable(f, table.data());
    if (bitCount <= 8 && colorTable) std::copy_n(table.begin(), entries, colorTable);
  }
  if (bitCount > 8) entries = 0;
  // Comes after the table is filled, so an indexed bitmap without pixels still delivers its
  // colours.
  if (Empty()) return entries;

  const std::size_t dstStride = DibStride(width_, bitCount);
  const std::size_t rowBytes = MinRowBytes(width_, bitCount);
  const int w = width_;
  auto rows = [&](auto&& convertRow) {
    for (int i = 0; i < height_; ++i) {
      std::uint8_t* dst = bits + static_cast<std::size_t>(i) * dstStride;
      // With height 3, output row 0 comes from Row(2) and output row 2 from Row(0).
      convertRow(Row(height_ - 1 - i), dst);
      // The kernels write only rowBytes; the padding is zeroed here. Three 24-bit pixels take 9 of
      // 12 bytes, leaving 3.
      std::memset(dst + rowBytes, 0, dstStride - rowBytes);
    }
  };

  if (indexed) {
    if (bitCount == 24) {
      rows([&](const std::uint8_t* s, std::uint8_t* d) { IndexedToBgr<3>(s, d, w, bpp, table); });
    } else if (bitCount == 32) {
      rows([&](const std::uint8_t* s, std::uint8_t* d) { IndexedToBgr<4>(s, d, w, bpp, table); });
    } else if (bitCount == bpp) {
      rows([&](const std::uint8_t* s, std::uint8_t* d) { CopyIndices(s, d, w, bpp); });
    } else {
      rows([&](const std::uint8_t* s, std::uint8_t* d) { Indices2To4(s, d, w); });
    }
    return entries;
  }

  // Packed pixels: the known screen layouts get kernels with their masks built in.
  auto packed = [&](const auto& ch) {
    // The pixel size arrives as a type, so S is a compile-time constant that can select the
    // kernel.
    auto run = [&](auto srcBytes) {
      constexpr int S = decltype(srcBytes)::value;
      if (bitCount == 24)
        rows([&](const std::uint8_t* s, std::uint8_t* d) { PackedToBgr<S, 3>(s, d, w, ch); });
      else if (bitCount == 32)
        rows([&](const std::uint8_t* s, std::uint8_t* d) { PackedToBgr<S, 4>(s, d, w, ch); });
      else if (bitCount == 16)
        rows([&](const std::uint8_t* s, std::uint8_t* d) { PackedTo555<S>(s, d, w, ch); });
      else
        throw EInvalidGraphic();
    };
    if (bpp == 32) run(std::integral_constant<int, 4>{});
    else if (bpp == 24) run(std::integral_constant<int, 3>{});
    else run(std::integral_constant<int, 2>{});
  };

  if (f.IsBgrx32()) {
    // A 32-bit source gets past the check above only with 24 or 32, so the other branch means 24.
    if (bitCount == 32)
      rows([&](const std::uint8_t* s, std::uint8_t* d) { Bgrx32ToBgr0(s, d, w); });
    else
      rows([&](const std::uint8_t* s, std::uint8_t* d) { Bgrx32ToBgr(s, d, w); });
  } else if (bpp == 32 && SameMasks(f, 0x3FF00000u, 0x000FFC00u, 0x000003FFu)) {
    packed(Rgb30Channels{});
  } else if (bpp == 16 && SameMasks(f, 0xF800u, 0x07E0u, 0x001Fu)) {
    packed(Rgb565Channels{});
  } else if (bpp == 16 && SameMasks(f, 0x7C00u, 0x03E0u, 0x001Fu)) {
    packed(Rgb555Channels{});
  } else {
    // Any other masks are analysed once per call, not once per pixel. All 24-bit sources take this
    // way.
    packed(RuntimeChannels{MakeChannel(f.redMask), MakeChannel(f.greenMask), MakeChannel(f.blueMask)});
  }
  return 0;
}

// The reference points at the bitmap's own cache: its contents change when a later call converts
// again after Changed.
const DibImage& TBitmap::DeviceIndependent() const {
  if (dibValid_) return dib_;
  const int bpp = format_.bitsPerPixel;
  const int bitCount = bpp == 2 ? 4 : bpp;  // BMP files have no 2-bit layout
  dib_.width = width_;
  dib_.height = height_;
  dib_.bitCount = bitCount;
  dib_.stride = DibStride(width_, bitCount);
  try {
    dib_.bits.resize(dib_.stride * static_cast<std::size_t>(height_));
    // Sized for the largest table before GetDIBits writes into it, then cut to the entries used.
    dib_.colorTable.resize(256);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  // A cleared bitmap has 0 bits per pixel, which GetDIBits would refuse; it gets an empty image
  // instead.
  const int entries = Empty() && bpp == 0 ? 0 : GetDIBits(bitCount, dib_.bits.data(), dib_.colorTable.data());
  dib_.colorTable.resize(static_cast<std::size_t>(entries));
  // Set last, so that an exception on the way leaves the cache invalid and the next call starts
  // afresh.
  dibValid_ = true;
  return dib_;
}

}  // namespace kestrel

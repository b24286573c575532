#include "png/chunk_ihdr.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "platform/core/errors.h"
#include "png/png_errors.h"
#include "png/png_object.h"

namespace kestrel {

int BufferBitCountFor(int colorType, int bitDepth) {
  switch (colorType) {
    case kColorRgb:
    case kColorRgbAlpha:
      return bitDepth == 8 || bitDepth == 16 ? 24 : 0;
    case kColorGrey:
    case kColorIndexed:
    case kColorGreyAlpha:
      switch (bitDepth) {
        case 1: return 1;
        case 2: return 4;  // no 2-bit buffers: the pixels are held as 4-bit ones
        case 4: return 4;
        case 8: return 8;
        case 16: return 8;
        default: return 0;
      }
    default:
      return 0;
  }
}

void TChunkIHDR::FillHeaderFromBitmap(const TBitmap& bitmap) {
  const int bpp = bitmap.BitsPerPixel();
  Width = bitmap.Width();
  Height = std::abs(bitmap.Height());
  if (bpp < 16) {
    BitDepth = static_cast<std::uint8_t>(bpp);
    ColorType = kColorIndexed;
  } else {
    BitDepth = 8;
    ColorType = kColorRgb;
  }
  CompressionMethod = kCompressionDeflate;
  InterlaceMethod = kInterlaceNone;
  AllocateImageBuffer();
  if (BufferBitCount == 0) throw EInvalidGraphic();
  bitmap.GetDIBits(BufferBitCount, PixelBuffer.data(), ColorTable.data());
}

void TChunkIHDR::AllocateImageBuffer() {
  ColorTable.fill(RGBQuad{});
  BufferBitCount = BufferBitCountFor(ColorType, BitDepth);
  UsesColorTable = ColorType == kColorGrey || ColorType == kColorIndexed || ColorType == kColorGreyAlpha;
  if (BufferBitCount == 0) {
    RowStride = 0;
    ReleaseImageBuffer();
    return;
  }
  RowStride = TBitmap::DibStride(Width, BufferBitCount);
  // More than the address space can hold is out of memory too.
  if (Height > 0 && RowStride > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) /
                                    static_cast<std::size_t>(Height))
    throw EPNGOutMemory();
  const std::size_t size = RowStride * static_cast<std::size_t>(Height);
  // Storage held from an earlier image of about this size is kept: a screen of the same size again costs
  // no allocation, no page faults and no clearing, since the conversion writes every byte anyway.
  if (PixelBuffer.capacity() / 2 > size) ReleaseImageBuffer();
  try {
    PixelBuffer.resize(size);
  } catch (const std::bad_alloc&) {
    throw EPNGOutMemory();
  }
}

void TChunkIHDR::ReleaseImageBuffer() { std::vector<std::uint8_t>().swap(PixelBuffer); }

void TChunkIHDR::Write(PngStream& stream) {
  if (BitDepth == 2) BitDepth = 4;
  Payload.resize(13);
  PutBigEndian32(&Payload[0], static_cast<std::uint32_t>(Width));
  PutBigEndian32(&Payload[4], static_cast<std::uint32_t>(Height));
  Payload[8] = BitDepth;
  Payload[9] = ColorType;
  Payload[10] = CompressionMethod;
  Payload[11] = FilterMethod;
  Payload[12] = OwnerImage().InterlaceMode;
  TChunk::Write(stream);
}

}  // namespace kestrel

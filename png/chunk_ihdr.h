// The header chunk: the PNG header values and the uncompressed image buffer the image-data encoder reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/bitmap.h"
#include "png/chunk.h"

namespace kestrel {

// The PNG colour types (header byte 9).
constexpr std::uint8_t kColorGrey = 0, kColorRgb = 2, kColorIndexed = 3, kColorGreyAlpha = 4, kColorRgbAlpha = 6;
// The one compression method and filter method PNG defines, and the interlace methods.
constexpr std::uint8_t kCompressionDeflate = 0, kFilterAdaptive = 0;
constexpr std::uint8_t kInterlaceNone = 0;

class TChunkIHDR final : public TChunk {
 public:
  static constexpr char kType[] = "IHDR";
  explicit TChunkIHDR(TPNGObject& owner) : TChunk(owner, kType) {}

  // Takes the bitmap's size and depth, builds the buffer and converts every row of the bitmap into it.
  void FillHeaderFromBitmap(const TBitmap& bitmap);
  // Sets up the buffer layout for the header values and a buffer of RowStride * Height bytes, reusing the
  // storage PixelBuffer already holds; EPNGOutMemory when it cannot be had. Bytes kept from the storage are
  // not cleared: FillHeaderFromBitmap overwrites every one.
  void AllocateImageBuffer();
  void ReleaseImageBuffer();

  // Builds the 13-byte payload (a bit depth of 2 becomes 4 here, as the buffer holds 4-bit pixels) and
  // writes the frame.
  void Write(PngStream& stream) override;

  // Image row y (0 is the top row) of the buffer, which is stored bottom-up.
  const std::uint8_t* BufferRow(int y) const {
    return PixelBuffer.data() + static_cast<std::size_t>(Height - 1 - y) * RowStride;
  }

  // The header values, in machine order. InterlaceMethod stays 0: the byte written comes from the owner.
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::uint8_t BitDepth = 0;
  std::uint8_t ColorType = 0;
  std::uint8_t CompressionMethod = 0;
  std::uint8_t FilterMethod = kFilterAdaptive;
  std::uint8_t InterlaceMethod = 0;

  // The buffer: BMP layout (rows bottom-up, padded to 4 bytes, 24-bit pixels as blue, green, red, smaller
  // pixels packed leftmost-first) at BufferBitCount bits per pixel.
  int BufferBitCount = 0;
  std::size_t RowStride = 0;
  bool UsesColorTable = false;  // pixels are colour-table indices or grey levels
  std::array<RGBQuad, 256> ColorTable{};
  std::vector<std::uint8_t> PixelBuffer;
};

// Bits per buffer pixel for a colour type and bit depth, 0 when there is no layout for them.
int BufferBitCountFor(int colorType, int bitDepth);

}  // namespace kestrel

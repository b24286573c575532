#include "shot/bmp_writer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "platform/core/output_file.h"

namespace kestrel {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;

static_assert(sizeof(RGBQuad) == 4, "the colour table is written straight from memory");

// Little-endian field writer over the two headers.
class Fields {
 public:
  void U16(std::size_t at, std::uint32_t v) { Put(at, v, 2); }
  void U32(std::size_t at, std::uint32_t v) { Put(at, v, 4); }
  const std::uint8_t* Data() const { return bytes_.data(); }

 private:
  void Put(std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::array<std::uint8_t, kHeadersSize> bytes_{};
};

// True when the bitmap's native rows are already BMP rows at 32 bits: bytes B, G, R and a spare byte
// of 0, no padding needed. Then the file takes the rows as they are, bottom row first, and the frame
// is never copied. A spare byte that is not 0 (X servers may leave alpha there) needs the conversion.
bool RowsAreBgr0(const TBitmap& bitmap) {
  if (!bitmap.Format().IsBgrx32()) return false;
  // The spare byte of both pixels in an 8-byte word, whatever the host's byte order.
  static constexpr std::uint8_t kSpareBytes[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  std::uint64_t spare;
  std::memcpy(&spare, kSpareBytes, sizeof spare);

  const std::size_t rowBytes = 4 * static_cast<std::size_t>(bitmap.Width());
  const std::size_t words = rowBytes / 8;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.Row(y);
    // No early exit inside the row, so that the loop vectorises; one row is checked at a time.
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t w;
      std::memcpy(&w, row + 8 * i, sizeof w);
      any |= w;
    }
    if ((any & spare) != 0) return false;
    if (rowBytes % 8 != 0 && row[rowBytes - 1] != 0) return false;  // odd width: the last pixel
  }
  return true;
}

}  // namespace

void WriteBmpFile(const TBitmap& bitmap, const std::string& path) {
  OutputFile file(path);
  if (bitmap.Empty()) {
    file.Commit();
    return;
  }

  const bool direct = RowsAreBgr0(bitmap);
  const DibImage* dib = direct ? nullptr : &bitmap.DeviceIndependent();
  const int bitCount = direct ? 32 : dib->bitCount;
  const std::size_t rowBytes = TBitmap::DibStride(bitmap.Width(), bitCount);
  const std::size_t colours = direct ? 0 : dib->colorTable.size();
  const std::size_t tableSize = 4 * colours;
  const std::size_t imageSize = rowBytes * static_cast<std::size_t>(bitmap.Height());
  const std::size_t fileSize = kHeadersSize + tableSize + imageSize;
  if (fileSize > std::numeric_limits<std::uint32_t>::max()) throw EInvalidGraphic();

  Fields h;
  h.U16(0, 0x4D42);  // "BM"
  h.U32(2, static_cast<std::uint32_t>(fileSize));
  h.U32(10, static_cast<std::uint32_t>(kHeadersSize + tableSize));
  h.U32(14, kInfoHeaderSize);
  h.U32(18, static_cast<std::uint32_t>(bitmap.Width()));
  h.U32(22, static_cast<std::uint32_t>(bitmap.Height()));  // positive: rows bottom-up
  h.U16(26, 1);
  h.U16(28, static_cast<std::uint32_t>(bitCount));
  h.U32(34, static_cast<std::uint32_t>(imageSize));
  h.U32(46, static_cast<std::uint32_t>(colours));
  // Compression, resolution and important colours stay 0.

  if (direct) {
    // Only the pixels of each row: a wider native stride leaves gaps that the file must not get.
    std::vector<WriteBlock> blocks;
    blocks.reserve(1 + static_cast<std::size_t>(bitmap.Height()));
    blocks.push_back({h.Data(), kHeadersSize});
    for (int y = bitmap.Height() - 1; y >= 0; --y) blocks.push_back({bitmap.Row(y), rowBytes});
    file.WriteBlocks(blocks);
  } else {
    file.WriteBlocks({{h.Data(), kHeadersSize}, {dib->colorTable.data(), tableSize}, {dib->bits.data(), imageSize}});
  }
  file.Commit();
}

void PrepareBmpFile(const TBitmap& bitmap) {
  if (!bitmap.Empty() && !RowsAreBgr0(bitmap)) bitmap.DeviceIndependent();
}

}  // namespace kestrel

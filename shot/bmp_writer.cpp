#include "shot/bmp_writer.h"

#include <array>
#include <cstdint>
#include <limits>

#include "platform/bitmap.h"
#include "platform/errors.h"
#include "platform/output_file.h"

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

}  // namespace

void WriteBmpFile(const TBitmap& bitmap, const std::string& path) {
  OutputFile file(path);
  if (bitmap.Empty()) {
    file.Commit();
    return;
  }

  const DibImage& dib = bitmap.DeviceIndependent();
  const std::size_t tableSize = 4 * dib.colorTable.size();
  const std::size_t imageSize = dib.bits.size();
  const std::size_t fileSize = kHeadersSize + tableSize + imageSize;
  if (fileSize > std::numeric_limits<std::uint32_t>::max()) throw EInvalidGraphic();

  Fields h;
  h.U16(0, 0x4D42);  // "BM"
  h.U32(2, static_cast<std::uint32_t>(fileSize));
  h.U32(10, static_cast<std::uint32_t>(kHeadersSize + tableSize));
  h.U32(14, kInfoHeaderSize);
  h.U32(18, static_cast<std::uint32_t>(dib.width));
  h.U32(22, static_cast<std::uint32_t>(dib.height));  // positive: rows bottom-up
  h.U16(26, 1);
  h.U16(28, static_cast<std::uint32_t>(dib.bitCount));
  h.U32(34, static_cast<std::uint32_t>(imageSize));
  h.U32(46, static_cast<std::uint32_t>(dib.colorTable.size()));
  // Compression, resolution and important colours stay 0.

  file.WriteBlocks({{h.Data(), kHeadersSize}, {dib.colorTable.data(), tableSize}, {dib.bits.data(), imageSize}});
  file.Commit();
}

}  // namespace kestrel

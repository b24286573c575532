// TBitmap: a captured image in the display's own pixel format, and its conversions to the
// device-independent (BMP) layouts that the writers read. No Qt, no X: the capture fills it, the
// writers read it, and tests build one from known pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel {

// One colour-table entry as BMP files store it.
struct RGBQuad {
  std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
  friend bool operator==(const RGBQuad& a, const RGBQuad& b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red && a.reserved == b.reserved;
  }
};

// How the display stores a pixel. Native rows run top-down; within a row, pixels of fewer than 8 bits
// are packed with the leftmost pixel in the most significant bits; 16- and 32-bit pixels are
// little-endian words whose channels the masks pick out.
struct PixelFormat {
  int bitsPerPixel = 0;  // D: 1, 2, 4, 8, 16, 24 or 32 bits of memory per pixel
  int depth = 0;         // significant bits: 1, 2, 4, 8, 15, 16, 24 or 30
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;  // bitsPerPixel > 8
  std::vector<RGBQuad> colormap;                            // bitsPerPixel <= 8: index -> colour

  static PixelFormat Bgrx32();  // depth 24 in 32 bits: bytes B, G, R, X
  // Whether pixels are laid out as Bgrx32's (the depth aside): the writers' fast paths read them as bytes.
  bool IsBgrx32() const {
    return bitsPerPixel == 32 && redMask == 0x00FF0000u && greenMask == 0x0000FF00u && blueMask == 0x000000FFu;
  }
  static PixelFormat Rgb30();   // depth 30 in 32 bits: 2-10-10-10
  static PixelFormat Rgb565();  // depth 16
  static PixelFormat Rgb555();  // depth 15
  static PixelFormat Indexed(int bitsPerPixel, std::vector<RGBQuad> colormap);

  friend bool operator==(const PixelFormat& a, const PixelFormat& b) {
    return a.bitsPerPixel == b.bitsPerPixel && a.depth == b.depth && a.redMask == b.redMask &&
           a.greenMask == b.greenMask && a.blueMask == b.blueMask && a.colormap == b.colormap;
  }
  friend bool operator!=(const PixelFormat& a, const PixelFormat& b) { return !(a == b); }
};

// Memory that holds native pixels when the bitmap does not own a vector of them (a shared-memory
// segment of the X server, for instance).
class PixelStore {
 public:
  virtual ~PixelStore() = default;
  virtual std::uint8_t* Data() = 0;
};

// Memory that a capture maps and bitmaps adopt without a copy (a shared-memory segment, a compositor's
// buffer). Shared between the capture and the bitmaps that show it, so the pixels stay mapped as long as
// any of them uses them, whichever goes last.
class SharedMapping {
 public:
  using Unmap = void (*)(void* address, std::size_t size);
  SharedMapping(void* start, std::size_t bytes, Unmap unmap) : address(start), size(bytes), unmap_(unmap) {}
  ~SharedMapping() { unmap_(address, size); }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  void* const address;
  const std::size_t size;

 private:
  Unmap unmap_;
};

class SharedMappingStore final : public PixelStore {
 public:
  explicit SharedMappingStore(std::shared_ptr<SharedMapping> mapping) : mapping_(std::move(mapping)) {}
  std::uint8_t* Data() override { return static_cast<std::uint8_t*>(mapping_->address); }

 private:
  std::shared_ptr<SharedMapping> mapping_;
};

// A device-independent image in the BMP layout: rows bottom-up, each padded with zero bytes to a
// multiple of 4; colour table only for bitCount <= 8.
struct DibImage {
  int width = 0, height = 0, bitCount = 0;
  std::size_t stride = 0;
  std::vector<RGBQuad> colorTable;
  std::vector<std::uint8_t> bits;  // stride * height bytes
};

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return format_.bitsPerPixel; }
  const PixelFormat& Format() const { return format_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Bytes from one native row to the next (a multiple of 4).
  std::size_t Stride() const { return stride_; }
  // Native row y, 0 being the top row.
  const std::uint8_t* Row(int y) const;
  std::uint8_t* Row(int y);

  // Gives the bitmap zeroed storage of its own. Keeps the storage it has, pixels included, when size and
  // format are unchanged, so a capture of the same screen allocates nothing. Raises EInvalidGraphic for
  // a format without a layout (bitsPerPixel not listed above, masks that overlap the word's end or have
  // gaps) and EOutOfResources when the memory cannot be had.
  void Allocate(int width, int height, PixelFormat format);
  // Makes external memory the bitmap's storage (rows stride bytes apart, top-down).
  void Adopt(int width, int height, PixelFormat format, std::size_t stride, std::unique_ptr<PixelStore> store);
  // No pixels any more.
  void Clear();
  // Tells the bitmap that its pixels were rewritten; drops the cached device-independent image.
  void Changed();

  // Bytes of one BMP row at bitCount: ((width * bitCount + 31) / 32) * 4.
  static std::size_t DibStride(int width, int bitCount);

  // Converts the whole bitmap into the BMP layout at bitCount, rows bottom-up, stride DibStride(Width(),
  // bitCount), padding bytes zero. colorTable (room for 256 entries, or nullptr) receives the colour
  // table when bitCount <= 8. Returns the number of colour-table entries written (0 above 8 bits).
  // Supported: bitCount 24 and 32 from any format (32 gives B,G,R,0); bitCount == BitsPerPixel() (16
  // gives 5-5-5 words; <= 8 copies the indices); 4 from a 2-bit bitmap. Anything else raises
  // EInvalidGraphic. Channels narrower than 8 bits widen by repeating their bits (5-bit 31 gives 255);
  // wider ones keep their top 8 bits. The colour table has 1 << BitsPerPixel() entries, those past the
  // colormap black (a 1-bit bitmap without a colormap is black and white).
  int GetDIBits(int bitCount, std::uint8_t* bits, RGBQuad* colorTable) const;

  // The device-independent image at the bitmap's own depth (a 2-bit bitmap, a depth BMP files lack,
  // gives 4 bits with a table of 4 entries), made on first use and kept until the pixels change
  // (Changed, Allocate, Adopt, Clear). Its buffers are reused across changes.
  const DibImage& DeviceIndependent() const;

 private:
  int width_ = 0, height_ = 0;
  std::size_t stride_ = 0;
  PixelFormat format_;
  std::vector<std::uint8_t> owned_;
  std::unique_ptr<PixelStore> store_;
  std::uint8_t* pixels_ = nullptr;
  mutable DibImage dib_;
  mutable bool dibValid_ = false;
};

}  // namespace kestrel

// TPNGObject: a PNG image held as its list of chunks, made from a bitmap and written as a PNG file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bitmap.h"
#include "png/chunk.h"
#include "png/chunk_ihdr.h"
#include "png/png_stream.h"
#include "png/row_filter.h"

namespace kestrel {

using TPNGList = std::vector<std::unique_ptr<TChunk>>;

// The first chunk of class T in the list, or nullptr.
template <class T>
T* FindChunk(const TPNGList& list) {
  for (const auto& chunk : list)
    if (auto* typed = dynamic_cast<T*>(chunk.get())) return typed;
  return nullptr;
}

// Bytes of one PNG scanline without its filter-type byte, and the distance the Sub filter looks back.
struct RowLayout {
  std::size_t ScanlineBytes = 0;
  std::size_t PixelBytes = 0;
};

class TPNGObject {
 public:
  // Filter types the image-data encoder may choose from (bit 0 None ... bit 4 Paeth).
  static constexpr std::uint8_t kFilterSubBit = 1u << 1;
  static constexpr std::uint32_t kMinIdatBlockSize = 65535;

  TPNGObject() = default;
  ~TPNGObject();
  // The chunks point back at their image, so an image stays where it was made.
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  // Rebuilds the chunks and the image buffer from the bitmap. On failure the image is left empty.
  void AssignFrom(const TBitmap& bitmap) { ConvertBitmapHandle(bitmap); }
  void ConvertBitmapHandle(const TBitmap& bitmap);
  // Identity gamma map, no chunks.
  void ResetChunks();

  // The header chunk; EPNGHeaderNotPresent when the list does not begin with one.
  TChunkIHDR& FindHeader() const;
  RowLayout GetRowLayout() const;

  // 0 when there is no header.
  int Width() const;
  int Height() const;
  // The size follows the bitmap assigned: both refuse with EPngError.
  [[noreturn]] void SetWidth(int width);
  [[noreturn]] void SetHeight(int height);
  bool Empty() const { return chunks_.empty(); }

  // Creates the file before any pixel work (EFCreateError), writes the PNG and puts it in place.
  void WritePngFile(const std::string& path);
  // The signature, then every chunk in list order.
  void WritePngStream(PngStream& stream);

  const TPNGList& ChunkList() const { return chunks_; }
  std::uint32_t IdatBlockSize() const { return idatBlockSize_; }
  // Values below 65535 become 65535; values above the PNG chunk limit become that limit.
  void SetIdatBlockSize(std::uint32_t size);

  GammaMap WriteGammaMap = IdentityMap();  // every colour sample and palette component passes through it
  std::uint8_t EncodeFilters = kFilterSubBit;
  std::uint8_t DeflateLevel = 7;  // 0..9; the Quality dialog writes it directly
  std::uint8_t InterlaceMode = 0;  // the IHDR byte 12 written; the image data is never interlaced

 private:
  static GammaMap IdentityMap();

  std::uint32_t idatBlockSize_ = kMinIdatBlockSize;
  TPNGList chunks_;
};

}  // namespace kestrel

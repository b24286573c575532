/*
 * Builds the chunk list of a PNG from a bitmap and writes it out after the signature.
 * ConvertBitmapHandle makes a new list each time: header, palette below 16 bits per pixel, image
 * data, end. The list's order is the file's order, so WritePngStream just walks it. The header
 * chunk owns the pixel buffer, and the size queries read the header. A failed conversion leaves no
 * chunks.
 */
#include "png/png_object.h"

#include "platform/core/errors.h"
#include "platform/core/output_file.h"
#include "png/chunk_idat.h"
#include "png/chunk_plte.h"
#include "png/png_errors.h"

namespace kestrel {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// A PNG file: the stream's bytes go to the shot's output file.
class OutputFileStream final : public PngStream {
 public:
  explicit OutputFileStream(OutputFile& file) : file_(file) {}
  void Write(const void* data, std::size_t n) override { file_.Write(data, n); }

 private:
  OutputFile& file_;
};

[[noreturn]] void RefuseResize() {
  throw EPngError("The image cannot be resized by changing its width or height; assign it from a bitmap.");
}

}  // namespace

TPNGObject::~TPNGObject() { ResetChunks(); }

GammaMap TPNGObject::IdentityMap() {
  GammaMap map{};
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint8_t>(i);
  return map;
}

void TPNGObject::ResetChunks() {
  // ConvertBitmapHandle comes through here, so a gamma map set before an assignment is lost; set
  // it afterwards.
  WriteGammaMap = IdentityMap();
  chunks_.clear();
}

void TPNGObject::ConvertBitmapHandle(const TBitmap& bitmap) {
  const int bpp = bitmap.BitsPerPixel();
  const bool palette = bpp < 16;
  // The next screen is almost always the same size: its buffer takes over the old one's storage.
  std::vector<std::uint8_t> storage;
  // Taken before ResetChunks, which destroys the old header and its buffer with it.
  if (auto* old = FindChunk<TChunkIHDR>(chunks_)) storage = std::move(old->PixelBuffer);
  ResetChunks();
  try {
    // A PNG image has at least one pixel.
    if (bitmap.Empty()) throw EInvalidGraphic();
    auto header = std::make_unique<TChunkIHDR>(*this);
    // Stays valid after the move below: the pointer changes hands, the chunk does not move.
    TChunkIHDR& ihdr = *header;
    ihdr.PixelBuffer = std::move(storage);
    chunks_.push_back(std::move(header));
    TChunkPLTE* plte = nullptr;
    if (palette) {
      auto chunk = std::make_unique<TChunkPLTE>(*this);
      plte = chunk.get();
      chunks_.push_back(std::move(chunk));
    }
    chunks_.push_back(std::make_unique<TChunkIDAT>(*this));
    chunks_.push_back(std::make_unique<TChunkIEND>(*this));
    ihdr.FillHeaderFromBitmap(bitmap);
    // A 4-bit bitmap gets 1 << 4 = 16 entries, an 8-bit one 256.
    if (plte != nullptr) plte->EntryCount = 1u << bpp;
  } catch (...) {
    // A half-built image would write a header with no pixels behind it.
    ResetChunks();
    throw;
  }
}

TChunkIHDR& TPNGObject::FindHeader() const {
  // Only the front counts here, unlike FindChunk, which accepts a header anywhere in the list.
  auto* header = chunks_.empty() ? nullptr : dynamic_cast<TChunkIHDR*>(chunks_.front().get());
  if (header == nullptr) throw EPNGHeaderNotPresent();
  return *header;
}

RowLayout TPNGObject::GetRowLayout() const {
  auto* header = chunks_.empty() ? nullptr : dynamic_cast<const TChunkIHDR*>(chunks_.front().get());
  if (header == nullptr) return {};
  const auto width = static_cast<std::size_t>(header->Width);
  const std::size_t depth = header->BitDepth;
  // Ten pixels at depth 8 give 10 * 8 * 3 / 8 = 30 bytes and a distance of 3.
  if (header->ColorType == 2) return {width * depth * 3 / 8, depth * 3 / 8};
  // Rounded up to whole bytes: ten 1-bit pixels give (10 + 7) / 8 = 2. The distance is 1 even when
  // a byte holds several pixels.
  return {(width * depth + 7) / 8, 1};
}

int TPNGObject::Width() const {
  auto* header = FindChunk<TChunkIHDR>(chunks_);
  return header != nullptr ? header->Width : 0;
}

int TPNGObject::Height() const {
  auto* header = FindChunk<TChunkIHDR>(chunks_);
  return header != nullptr ? header->Height : 0;
}

void TPNGObject::SetWidth(int) { RefuseResize(); }

void TPNGObject::SetHeight(int) { RefuseResize(); }

void TPNGObject::SetIdatBlockSize(std::uint32_t size) {
  idatBlockSize_ = size < kMinIdatBlockSize ? kMinIdatBlockSize : size > kMaxChunkLength ? kMaxChunkLength : size;
}

void TPNGObject::WritePngFile(const std::string& path) {
  OutputFile file(path);
  OutputFileStream stream(file);
  WritePngStream(stream);
  // Reached only when every chunk was written; an exception skips it.
  file.Commit();
}

void TPNGObject::WritePngStream(PngStream& stream) {
  stream.Write(kSignature, sizeof kSignature);
  for (const auto& chunk : chunks_) chunk->Write(stream);
}

}  // namespace kestrel

#include "png/chunk_idat.h"

#include <algorithm>
#include <vector>

#include "png/chunk_ihdr.h"
#include "png/deflate_context.h"
#include "png/png_errors.h"
#include "png/png_object.h"
#include "png/row_filter.h"

namespace kestrel {
namespace {

constexpr std::uint8_t kFilterSub = 1;

bool IsIdentity(const GammaMap& map) {
  for (std::size_t i = 0; i < map.size(); ++i)
    if (map[i] != i) return false;
  return true;
}

// Feeds every row, top row first, to the compressor and ends its stream.
void EncodeRows(const TChunkIHDR& header, const TPNGObject& owner, RowLayout layout, std::uint8_t* subRow,
                DeflateContext& ctx) {
  const bool rgb = header.ColorType == kColorRgb && header.BitDepth == 8 && header.BufferBitCount == 24;
  const bool packed = header.ColorType == kColorIndexed && header.BufferBitCount == header.BitDepth &&
                      (header.BitDepth == 1 || header.BitDepth == 4 || header.BitDepth == 8);
  if (!rgb && !packed) throw EPngError("PNG colour type and bit depth cannot be encoded");
  // The map is the identity on every image made from a bitmap; skipping it then keeps the pass lean.
  const GammaMap* map = IsIdentity(owner.WriteGammaMap) ? nullptr : &owner.WriteGammaMap;
  const auto width = static_cast<std::size_t>(header.Width);
  for (int y = 0; y < header.Height; ++y) {
    const std::uint8_t* src = header.BufferRow(y);
    if (rgb)
      ConvertRowRGB8(src, width, map, subRow);
    else
      ConvertRowPacked(src, layout.ScanlineBytes, subRow);
    DeflateBytes(ctx, &kFilterSub, 1);
    DeflateBytes(ctx, subRow, layout.ScanlineBytes);
  }
  FinishDeflate(ctx);
}

}  // namespace

void TChunkIDAT::Write(PngStream& stream) {
  const TPNGObject& owner = OwnerImage();
  const TChunkIHDR& header = owner.FindHeader();
  const RowLayout layout = owner.GetRowLayout();
  if (header.PixelBuffer.size() < header.RowStride * static_cast<std::size_t>(std::max(header.Height, 0)) ||
      header.RowStride < layout.ScanlineBytes)
    throw EPngError("PNG image has no image buffer");
  std::vector<std::uint8_t> subRow(layout.ScanlineBytes);
  DeflateContext ctx;
  BeginDeflate(ctx, stream, owner.DeflateLevel, owner.IdatBlockSize());
  EncodeRows(header, owner, layout, subRow.data(), ctx);
  EndDeflate(ctx);
}

}  // namespace kestrel

// One zlib stream whose output goes out as IDAT chunks: every time the output buffer fills it becomes one
// chunk straight from the buffer, and the rest becomes the last chunk at the end.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png/png_stream.h"

namespace kestrel {

struct DeflateContext {
  DeflateContext() = default;
  DeflateContext(const DeflateContext&) = delete;
  DeflateContext& operator=(const DeflateContext&) = delete;
  // Releases zlib's state on every way out, an exception included.
  ~DeflateContext();

  z_stream zs{};
  bool started = false;  // deflateInit succeeded and deflateEnd has not run yet
  std::vector<std::uint8_t> buffer;
  PngStream* stream = nullptr;
};

// Starts a zlib (RFC 1950) stream at level with zlib's defaults for everything else; the output buffer,
// and so the largest IDAT payload, is bufferSize bytes. Raises EPNGZLIBError when zlib refuses.
void BeginDeflate(DeflateContext& ctx, PngStream& stream, int level, std::size_t bufferSize);
// Compresses n bytes, writing an IDAT chunk whenever the buffer fills.
void DeflateBytes(DeflateContext& ctx, const std::uint8_t* data, std::size_t n);
// Ends the zlib stream and writes what is left as the last IDAT chunk (none when nothing is left).
void FinishDeflate(DeflateContext& ctx);
// Releases zlib's state and the buffer; safe to call more than once.
void EndDeflate(DeflateContext& ctx);

}  // namespace kestrel

/*
 * Compresses bytes with zlib and sends the result out as IDAT chunks, each but the last carrying a
 * full buffer. Calls go BeginDeflate, DeflateBytes as often as needed, FinishDeflate, then
 * EndDeflate or the destructor. All state sits in the DeflateContext, where zs writes straight
 * into buffer, so the buffer must keep its size and the stream must stay alive in between.
 */
#include "png/deflate_context.h"

#include <limits>
#include <string>

#include "png/chunk_frame.h"
#include "png/png_errors.h"

namespace kestrel {
namespace {

constexpr ChunkType kIdat{'I', 'D', 'A', 'T'};

// zlib may leave msg null; its general text for the code stands in then.
[[noreturn]] void RaiseZlibError(const DeflateContext& ctx, int code) {
  throw EPNGZLIBError(ctx.zs.msg != nullptr ? std::string(ctx.zs.msg) : std::string(zError(code)));
}

void ResetOutput(DeflateContext& ctx) {
  ctx.zs.next_out = ctx.buffer.data();
  ctx.zs.avail_out = static_cast<uInt>(ctx.buffer.size());
}

void WriteFilledPart(DeflateContext& ctx) {
  const std::size_t filled = ctx.buffer.size() - ctx.zs.avail_out;
  WriteChunkFrame(*ctx.stream, kIdat, ctx.buffer.data(), filled);
  ResetOutput(ctx);
}

}  // namespace

DeflateContext::~DeflateContext() { EndDeflate(*this); }

void BeginDeflate(DeflateContext& ctx, PngStream& stream, int level, std::size_t bufferSize) {
  // A context still in use is closed first; overwriting zs would lose zlib's state.
  EndDeflate(ctx);
  ctx.zs = z_stream{};
  ctx.buffer.assign(bufferSize, 0);
  ctx.stream = &stream;
  ResetOutput(ctx);
  const int rc = deflateInit(&ctx.zs, level);
  if (rc != Z_OK) RaiseZlibError(ctx, rc);
  // Set only after success, so EndDeflate does not end a stream that never started.
  ctx.started = true;
}

void DeflateBytes(DeflateContext& ctx, const std::uint8_t* data, std::size_t n) {
  // zlib counts input in uInt; a larger block goes in slices.
  constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();
  while (n > 0) {
    const std::size_t slice = n < kMaxSlice ? n : kMaxSlice;
    ctx.zs.next_in = const_cast<Bytef*>(data);  // zlib's interface is not const-correct; it only reads
    ctx.zs.avail_in = static_cast<uInt>(slice);
    while (ctx.zs.avail_in > 0) {
      const int rc = deflate(&ctx.zs, Z_NO_FLUSH);
      if (rc != Z_OK) RaiseZlibError(ctx, rc);
      // Emptied at once, because deflate without output room reports Z_BUF_ERROR, which would
      // raise here.
      if (ctx.zs.avail_out == 0) WriteFilledPart(ctx);
    }
    data += slice;
    n -= slice;
  }
}

void FinishDeflate(DeflateContext& ctx) {
  ctx.zs.next_in = nullptr;
  ctx.zs.avail_in = 0;
  for (;;) {
    const int rc = deflate(&ctx.zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    // Before the end zlib stops only on a full buffer; anything else would loop for ever.
    if (rc != Z_OK || ctx.zs.avail_out != 0) RaiseZlibError(ctx, rc == Z_OK ? Z_STREAM_ERROR : rc);
    WriteFilledPart(ctx);
  }
  if (ctx.zs.avail_out < ctx.buffer.size()) WriteFilledPart(ctx);
}

void EndDeflate(DeflateContext& ctx) {
  if (ctx.started) {
    deflateEnd(&ctx.zs);
    ctx.started = false;
  }
  // Swapping with an empty vector frees the memory; clear() would keep it.
  std::vector<std::uint8_t>().swap(ctx.buffer);
  ctx.stream = nullptr;
}

}  // namespace kestrel

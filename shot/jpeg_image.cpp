#include "shot/jpeg_image.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/core/bitmap.h"
#include "platform/core/output_file.h"

namespace kestrel {

EJPEG::EJPEG(int msgCode) : Exception("JPEG error #" + std::to_string(msgCode)), msgCode_(msgCode) {}

namespace {

// The library's error exit must not return, and no C++ exception may unwind through its C frames:
// errors longjmp back into Compress, which reports them as an Outcome. Every object that lives in the
// frames a longjmp can skip (Compress and everything the library calls) is trivially destructible.

constexpr std::size_t kOutputBlock = 4096;

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so the library's pointer converts back to ours
  std::jmp_buf jump;
};

struct Destination {
  jpeg_destination_mgr pub;  // first, as above
  std::vector<std::uint8_t>* out;
  bool outOfMemory;
  JOCTET buffer[kOutputBlock];
};

struct Compressor {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  Destination dest;
};

// The rows the library reads: `height` of them from the top one down, `step` bytes apart.
struct RowSource {
  const std::uint8_t* top;
  std::ptrdiff_t step;
  J_COLOR_SPACE space;
  int components;
};

struct Outcome {
  bool failed;
  bool outOfMemory;
  int msgCode;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
// Warnings and trace messages are of no use to anyone here: dropped.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = '\0'; }
void ResetErrorManager(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

bool AppendBytes(std::vector<std::uint8_t>& out, const JOCTET* bytes, std::size_t n) noexcept {
  try {
    out.insert(out.end(), bytes, bytes + n);
    return true;
  } catch (...) {
    return false;
  }
}

// Appends the first n bytes of the block. The longjmp happens outside the catch above, so no
// exception is left half-handled.
void FlushBlock(j_compress_ptr cinfo, std::size_t n) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  if (!AppendBytes(*dest->out, dest->buffer, n)) {
    dest->outOfMemory = true;
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kOutputBlock;
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kOutputBlock;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  FlushBlock(cinfo, kOutputBlock);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) { FlushBlock(cinfo, kOutputBlock - cinfo->dest->free_in_buffer); }

// Everything from the parameters to the last row. Kept out of Compress so that the frame holding the
// setjmp keeps no values in registers that the library's work could change.
void RunCompressor(jpeg_compress_struct& cinfo, const RowSource& rows, JDIMENSION width, JDIMENSION height,
                   int quality) {
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = rows.components;
  cinfo.in_color_space = rows.space;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::uint8_t* row = rows.top;
  while (cinfo.next_scanline < height) {
    // The library only reads input rows; its API just lacks the const.
    JSAMPROW one = const_cast<JSAMPROW>(row);
    row += rows.step * static_cast<std::ptrdiff_t>(jpeg_write_scanlines(&cinfo, &one, 1));
  }
  jpeg_finish_compress(&cinfo);
}

Outcome Compress(Compressor& c, const RowSource& rows, JDIMENSION width, JDIMENSION height, int quality,
                 std::vector<std::uint8_t>& out) {
  jpeg_std_error(&c.err.pub);
  c.err.pub.error_exit = ErrorExit;
  c.err.pub.emit_message = EmitMessage;
  c.err.pub.output_message = OutputMessage;
  c.err.pub.format_message = FormatMessage;
  c.err.pub.reset_error_mgr = ResetErrorManager;
  c.cinfo.err = &c.err.pub;
  c.dest.pub.init_destination = InitDestination;
  c.dest.pub.empty_output_buffer = EmptyOutputBuffer;
  c.dest.pub.term_destination = TermDestination;
  c.dest.out = &out;
  c.dest.outOfMemory = false;
  if (setjmp(c.err.jump)) {
    jpeg_destroy(reinterpret_cast<j_common_ptr>(&c.cinfo));
    return {true, c.dest.outOfMemory, c.err.pub.msg_code};
  }
  jpeg_create_compress(&c.cinfo);
  c.cinfo.dest = &c.dest.pub;
  RunCompressor(c.cinfo, rows, width, height, quality);
  jpeg_destroy(reinterpret_cast<j_common_ptr>(&c.cinfo));
  return {false, false, 0};
}


}  // namespace

void TJPEGImage::SetJpegSource(const TBitmap* bitmap) {
  source_ = bitmap;
  data_.clear();
  hasData_ = false;
}

void TJPEGImage::WriteJpegFile(const std::string& path) {
  OutputFile file(path);
  if (!hasData_) EncodeJpeg();
  file.Write(data_.data(), data_.size());
  file.Commit();
}

void TJPEGImage::EncodeJpeg() {
  hasData_ = false;
  data_.clear();
  if (source_ == nullptr || source_->Empty()) {
    hasData_ = true;
    return;
  }
  const TBitmap& src = *source_;
  const int width = src.Width();
  const int height = src.Height();
  RowSource rows{};
  // A capture in the usual 32-bit layout is read in place; the library takes B, G, R, X directly.
  if (src.Format().IsBgrx32()) {
    rows = {src.Row(0), static_cast<std::ptrdiff_t>(src.Stride()), JCS_EXT_BGRX, 4};
  } else {
    const std::size_t stride = TBitmap::DibStride(width, 24);
    try {
      bgr_.resize(stride * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
      throw EOutOfResources();
    }
    src.GetDIBits(24, bgr_.data(), nullptr);
    // The copy is stored bottom-up; the library wants the top row first.
    rows = {bgr_.data() + stride * static_cast<std::size_t>(height - 1), -static_cast<std::ptrdiff_t>(stride),
            JCS_EXT_BGR, 3};
  }

  Compressor compressor{};  // zeroed, so jpeg_destroy is safe whenever the library stops
  const Outcome outcome = Compress(compressor, rows, static_cast<JDIMENSION>(width),
                                   static_cast<JDIMENSION>(height), JpegQuality, data_);
  if (outcome.failed) {
    data_.clear();
    if (outcome.outOfMemory) throw EStreamError("Out of memory while expanding memory stream");
    throw EJPEG(outcome.msgCode);
  }
  hasData_ = true;
}

}  // namespace kestrel

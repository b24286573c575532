// TJPEGImage: encodes a captured bitmap as a baseline JFIF file (YCbCr, chroma 2 x 2, standard tables
// scaled by JpegQuality, floating-point DCT) and writes it through an OutputFile. No Qt, no X.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/errors.h"

namespace kestrel {

class TBitmap;

// The JPEG library stopped with an error; the code is the library's own message code.
class EJPEG : public Exception {
 public:
  explicit EJPEG(int msgCode);
  int MsgCode() const { return msgCode_; }

 private:
  int msgCode_;
};

class TJPEGImage {
 public:
  // Handed to the library's quality scaling: 0 acts as 1, anything above 100 as 100. Read at each
  // encoding, so a change takes effect at the next shot.
  std::uint8_t JpegQuality = 75;

  // Makes bitmap the source of the next encoding and drops the encoded bytes; the pixels are read
  // only when the file is written. The bitmap must outlive the next WriteJpegFile or EncodeJpeg.
  void SetJpegSource(const TBitmap* bitmap);

  // Creates the file (EFCreateError "Cannot create file <path>" before any encoding), encodes the
  // source unless its bytes are already there, and writes them in one piece. On any failure no file
  // appears under path and an older file of that name is left as it was. A source without pixels
  // gives a 0-byte file.
  void WriteJpegFile(const std::string& path);

  // Encodes the source into JpegData. Raises EJPEG when the library stops (an image wider or higher
  // than 65535 pixels, for one), EStreamError when JpegData cannot grow, and whatever the source's
  // 24-bit conversion raises. After a failure JpegData is absent again.
  void EncodeJpeg();

  // Whether JpegData holds the encoding of the current source.
  bool HasJpegData() const { return hasData_; }
  // The complete encoded file; empty while absent or when the source has no pixels.
  const std::vector<std::uint8_t>& JpegData() const { return data_; }

 private:
  const TBitmap* source_ = nullptr;
  // Both buffers are kept across shots (cleared, never shrunk) so that a shot of the same screen
  // allocates nothing.
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> bgr_;  // 24-bit copy for sources that cannot be read directly
  bool hasData_ = false;
};

}  // namespace kestrel

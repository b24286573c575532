// What the fault tests share: the shot writer as the main window drives it (one PNG and one JPEG
// object kept across shots), a noisy bitmap that does not compress to nothing, and a check that a file
// is a whole image of its format. (Running a piece of a test in a child process, temporary folders and
// the image readers: tests/support.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/bitmap.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"

namespace kestrel::faults {

// How one shot ended.
enum class Outcome { kSaved, kCreateError, kWriteError, kOtherError };
std::string OutcomeName(Outcome outcome);

class Writers {
 public:
  // Writes bitmap in format to path. When message is given it receives the exception's text; reason,
  // the words the user is told why (FailureReason).
  Outcome Shoot(ShotFormat format, const TBitmap& bitmap, const std::string& path, std::string* message = nullptr,
                std::string* reason = nullptr);

 private:
  TPNGObject png_;
  TJPEGImage jpeg_;
};

// width x height BGRX pixels from a fixed generator: about 3 bytes a pixel in every format.
void FillNoise(TBitmap& bitmap, int width, int height);

// The file extension for a format.
const char* ExtensionOf(ShotFormat format);

// "" when path holds a whole BMP, PNG or JPEG of width x height as format says, else what is wrong.
std::string CheckImageFile(const std::string& path, ShotFormat format, int width, int height);

}  // namespace kestrel::faults

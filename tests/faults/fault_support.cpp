/*
 * Writes bitmaps through the real shot writer and turns what happens into values a test can
 * compare. A thrown exception becomes an outcome with optional texts, and a finished file is
 * decoded again to check its format and size. Noise bitmaps supply the pixels.
 */
#include "tests/faults/fault_support.h"

#include <filesystem>
#include <random>

#include "platform/core/errors.h"
#include "shot/bmp_writer.h"
#include "shot/shot_writer.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/png_reader.h"

namespace kestrel::faults {

std::string OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSaved: return "saved";
    case Outcome::kCreateError: return "EFCreateError";
    case Outcome::kWriteError: return "EWriteError";
    case Outcome::kOtherError: return "another error";
  }
  // Reached only by a value that no case names.
  return "?";
}

// Both text pointers may be null, and on success neither string is touched. Something thrown that
// is not an Exception passes through to the caller.
Outcome Writers::Shoot(ShotFormat format, const TBitmap& bitmap, const std::string& path, std::string* message,
                       std::string* reason) {
  try {
    WriteShotFile({png_, jpeg_}, format, bitmap, path);
    return Outcome::kSaved;
  } catch (const Exception& e) {
    if (message) *message = e.what();
    if (reason) *reason = FailureReason(e);
    if (dynamic_cast<const EFCreateError*>(&e)) return Outcome::kCreateError;
    if (dynamic_cast<const EWriteError*>(&e)) return Outcome::kWriteError;
    return Outcome::kOtherError;
  }
}

void FillNoise(TBitmap& bitmap, int width, int height) {
  bitmap.Allocate(width, height, PixelFormat::Bgrx32());
  // The fixed seed gives the same bytes on every run, and noise hardly compresses, so encoded
  // files stay large.
  std::mt19937 random(12345);
  for (int y = 0; y < height; ++y)
    for (std::size_t i = 0; i < bitmap.Stride(); ++i) bitmap.Row(y)[i] = static_cast<std::uint8_t>(random());
  bitmap.Changed();
}

const char* ExtensionOf(ShotFormat format) {
  return format == ShotFormat::kPng ? ".png" : format == ShotFormat::kBmp ? ".bmp" : ".jpg";
}

// An empty result means the file is good; a 320x200 image checked against 320x240 gives "<path>:
// 320x200, not 320x240".
std::string CheckImageFile(const std::string& path, ShotFormat format, int width, int height) {
  // The existence test comes first because is_empty throws on a missing path.
  if (!std::filesystem::exists(path) || std::filesystem::is_empty(path)) return path + ": missing or empty";
  const test::Bytes file = test::ReadAll(path);
  std::string problem;
  int w = 0, h = 0;
  if (format == ShotFormat::kBmp) {
    const test::BmpImage image = test::DecodeBmp(file);
    problem = image.problem;
    w = image.width;
    h = image.height;
  } else {
    const test::RgbImage image = format == ShotFormat::kPng ? test::DecodePng(file) : test::DecodeJpeg(file);
    problem = image.problem;
    w = image.width;
    h = image.height;
  }
  // Tested before the size, so a decoding failure is not reported as a wrong size.
  if (!problem.empty()) return path + ": " + problem;
  if (w != width || h != height)
    return path + ": " + std::to_string(w) + "x" + std::to_string(h) + ", not " + std::to_string(width) + "x" +
           std::to_string(height);
  return {};
}

}  // namespace kestrel::faults

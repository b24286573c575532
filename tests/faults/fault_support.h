// What the fault tests share: the shot writer as the main window drives it (one PNG and one JPEG
// object kept across shots), a noisy bitmap that does not compress to nothing, a check that a file is
// a whole image of its format, and a way to run a test's body in a child process (for resource
// limits, mount namespaces and dropped privileges that must not touch the test runner).
#pragma once

#include <cstdint>
#include <functional>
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
  // Writes bitmap in format (kShotJpeg, kShotPng or kShotBmp) to path. When message is given it
  // receives the exception's text.
  Outcome Shoot(std::uint8_t format, const TBitmap& bitmap, const std::string& path, std::string* message = nullptr);

 private:
  TPNGObject png_;
  TJPEGImage jpeg_;
};

// width x height BGRX pixels from a fixed generator: about 3 bytes a pixel in every format.
void FillNoise(TBitmap& bitmap, int width, int height);

// The file extension for a format.
const char* ExtensionOf(std::uint8_t format);

// "" when path holds a whole BMP, PNG or JPEG of width x height as format says, else what is wrong.
std::string CheckImageFile(const std::string& path, std::uint8_t format, int width, int height);

// Runs body in a forked child and returns its result: "" for success, text starting with "skip: "
// for a test that cannot run here, anything else a failure. An exception or a crash in the child is a
// failure too.
std::string RunInChild(const std::function<std::string()>& body);

// Every file below root (relative names, sorted), folders left out.
std::vector<std::string> FilesBelow(const std::string& root);

}  // namespace kestrel::faults

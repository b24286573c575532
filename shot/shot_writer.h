// The one place where a shot's format picks its writer: a captured bitmap goes to a path as JPEG, PNG
// or BMP, through the image objects the caller keeps across shots (the Quality dialog sets their
// options, and their buffers are reused while the screen keeps its size).
#pragma once

#include <string>

#include "shot/shot_path.h"

namespace kestrel {

class TBitmap;
class TJPEGImage;
class TPNGObject;

struct ShotImages {
  TPNGObject& png;
  TJPEGImage& jpeg;
};

// Writes bitmap to path in format.
// Raises what the writer raises: EFCreateError before any pixel work, EWriteError, the encoders' own.
void WriteShotFile(ShotImages images, ShotFormat format, const TBitmap& bitmap, const std::string& path);
// Has the writer of format make the buffers it will need for bitmap, writing no file.
void PrepareShotFile(ShotImages images, ShotFormat format, const TBitmap& bitmap);

}  // namespace kestrel

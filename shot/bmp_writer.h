// WriteBmpFile: stores a captured bitmap as an uncompressed BMP file at the bitmap's own depth.
#pragma once

#include <string>

namespace kestrel {

class TBitmap;

// Creates or replaces the file at path (EFCreateError, before any pixel work, when it cannot be
// created). An empty bitmap gives a file of 0 bytes. The older file at path survives any failure.
void WriteBmpFile(const TBitmap& bitmap, const std::string& path);

// Has the buffers that WriteBmpFile will need for this bitmap made now, so that the write itself
// allocates nothing. Writes no file.
void PrepareBmpFile(const TBitmap& bitmap);

}  // namespace kestrel

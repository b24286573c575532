// ShotTrace: when each step of a shot happened, for the benchmark that follows one shot from its key to
// its file (bench/shot_cost_bench.cpp). Off unless KESTREL_TRACE names a file when kestrel starts; off,
// a mark is one test of a flag. On, each mark appends "<step> <nanoseconds of CLOCK_MONOTONIC>" to the
// file, which is written out after each rename, so another process on the same clock reads the steps
// beside its own times.
#pragma once

#include <cstdint>

namespace kestrel::trace {

enum class Step : std::uint8_t {
  kKeyEvent,      // the hot key's event reached kestrel's filter
  kHandler,       // the window's handler began the shot
  kStamped,       // the file's name has its stamp
  kCaptureBegun,  // the capture was asked for
  kCaptureEnded,  // the frame came back with its pixels
  kHandedOver,    // the frame was queued for a writer
  kWriterTook,    // a writer thread took it
  kFileCreated,   // the temporary file exists (JPEG: after encoding; PNG and BMP encode while writing)
  kWritten,       // every byte is written
  kRenamed,       // the file is in place under its name
};

namespace detail {
extern const bool on;
void Record(Step step);
}  // namespace detail

inline void Mark(Step step) {
  if (detail::on) detail::Record(step);
}

}  // namespace kestrel::trace

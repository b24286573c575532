// The failures of the platform layer. Every failure that the program raises is a kestrel::Exception
// carrying its message text; each kind has a class of its own so callers and tests can tell them apart.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace kestrel {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // A failure the system reported: its errno value is kept for the report.
  Exception(const std::string& message, int systemError) : std::runtime_error(message), systemError_(systemError) {}

  // The errno value behind the failure; 0 when the system reported none.
  int SystemError() const { return systemError_; }

 private:
  int systemError_ = 0;
};

// The output file could not be created (missing folder, no permission, a folder in the way, ...).
class EFCreateError : public Exception {
 public:
  explicit EFCreateError(const std::string& path, int systemError = 0)
      : Exception("Cannot create file " + path, systemError) {}
};

// A write stored fewer bytes than it was handed (disk full, file-size limit).
class EWriteError : public Exception {
 public:
  explicit EWriteError(int systemError = 0) : Exception("Stream write error", systemError) {}
};

// The memory for an encoded stream could not be enlarged.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A pixel conversion or a system resource could not be had.
class EOutOfResources : public Exception {
 public:
  EOutOfResources() : Exception("Out of system resources") {}
  using Exception::Exception;
};

// The bitmap's description cannot be read, or asks for a conversion that has no layout.
class EInvalidGraphic : public Exception {
 public:
  EInvalidGraphic() : Exception("Bitmap image is not valid") {}
};

// Why a failure happened, in words for the user: the system's text for its errno value ("No space left on
// device") when it has one, else its message.
std::string FailureReason(const std::exception& failure);

// Runs f; why it failed, in words for the user (FailureReason), or "" when it returned.
std::string FailureOf(const std::function<void()>& f);

}  // namespace kestrel

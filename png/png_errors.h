// The failures of the PNG encoder. Each kind has its own class so callers and tests can tell them apart;
// all carry their message text and derive from kestrel::Exception.
#pragma once

#include <string>

#include "platform/core/errors.h"

namespace kestrel {

// Misuse of the image object, or an image the encoder has no layout for.
class EPngError : public Exception {
 public:
  using Exception::Exception;
};

// The image buffer could not be had.
class EPNGOutMemory : public Exception {
 public:
  EPNGOutMemory()
      : Exception(
            "Some operation could not be performed because the system is out of resources. "
            "Close some windows and try again.") {}
};

// An operation needs the header chunk and the image has none.
class EPNGHeaderNotPresent : public Exception {
 public:
  EPNGHeaderNotPresent()
      : Exception("This operation is not valid because the current image contains no valid header.") {}
};

// zlib refused to start or to go on; the text is zlib's own.
class EPNGZLIBError : public Exception {
 public:
  explicit EPNGZLIBError(const std::string& zlibMessage) : Exception("zlib error: " + zlibMessage) {}
};

}  // namespace kestrel

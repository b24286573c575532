#include "platform/core/errors.h"

#include <system_error>

namespace kestrel {

std::string FailureReason(const std::exception& failure) {
  if (const auto* e = dynamic_cast<const Exception*>(&failure); e && e->SystemError() != 0)
    return std::generic_category().message(e->SystemError());
  return failure.what();
}

}  // namespace kestrel

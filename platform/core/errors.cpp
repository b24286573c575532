/*
 * Turns whatever a callable throws into text for the user.
 */
#include "platform/core/errors.h"

#include <system_error>

namespace kestrel {

std::string FailureReason(const std::exception& failure) {
  // Only an Exception with a nonzero errno value gets the system's wording; any other failure
  // keeps its own message.
  if (const auto* e = dynamic_cast<const Exception*>(&failure); e && e->SystemError() != 0)
    return std::generic_category().message(e->SystemError());
  return failure.what();
}

std::string FailureOf(const std::function<void()>& f) {
  try {
    f();
    return {};
  } catch (const std::exception& e) {
    return FailureReason(e);
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace kestrel

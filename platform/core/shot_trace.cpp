/*
 * Appends timestamped steps to a file opened during static initialization; a failed open leaves
 * tracing off.
 */
#include "platform/core/shot_trace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kestrel::trace {
namespace {

std::FILE* OpenTrace() {
  const char* path = std::getenv("KESTREL_TRACE");
  return path && *path ? std::fopen(path, "we") : nullptr;
}

std::FILE* file = OpenTrace();
std::mutex mutex;

}  // namespace

// Must stay below file, whose initializer runs first; Record trusts this flag and does not test
// file for null itself.
const bool detail::on = file != nullptr;

void detail::Record(Step step) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(file, "%d %lld\n", static_cast<int>(step),
               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  // Written out after the shot, not during it.
  if (step == Step::kRenamed) std::fflush(file);
}

}  // namespace kestrel::trace

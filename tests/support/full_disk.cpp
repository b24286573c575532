/*
 * Performs a write in a forked child under a file-size limit and reports how it failed as text.
 */
#include "tests/support/full_disk.h"

#include "platform/core/errors.h"
#include "tests/support/child_process.h"

namespace kestrel::test {

std::string FailureOnFullDisk(rlim_t limit, const std::function<void()>& write) {
  return RunInChild(
      [&]() -> std::string {
        // Exceptions of other types pass through to RunInChild, which reports them as failures.
        try {
          write();
        } catch (const EWriteError& e) {
          return std::string(e.what()) == "Stream write error" ? "" : std::string("message: ") + e.what();
        }
        return "no failure";
      },
      {limit});
}

}  // namespace kestrel::test

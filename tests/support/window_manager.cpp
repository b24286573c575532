/*
 * Runs openbox on a test's display with a throwaway home folder and counts it as ready once its
 * check window is announced on the root.
 */
#include "tests/support/window_manager.h"

#include <stdexcept>

#include "tests/support/file_bytes.h"
#include "tests/support/x_connection.h"

namespace kestrel::test {

WindowManager::WindowManager(const std::string& display) {
  SpawnOptions options;
  // HOME apart: the manager reads and writes its settings there.
  options.env = {{"DISPLAY", display}, {"HOME", work_.Root().string()}};
  options.stdoutPath = options.stderrPath = work_.Path("openbox.log");
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, options);
  XConnection x(display);
  // Polling also ends when openbox exits early; the second Running test turns that into the
  // failure, even if the property had already appeared.
  if (!PollUntil([&] { return x.WindowManagerCheck() != 0 || !process_->Running(); }, Ms(20000)) ||
      !process_->Running())
    throw std::runtime_error("openbox did not take the screen " + display + ":\n" + ReadText(work_.Path("openbox.log")));
}

// Stopped before work_ is removed, since openbox's home and log are there.
WindowManager::~WindowManager() { process_->Stop(); }

}  // namespace kestrel::test

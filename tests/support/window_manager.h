// WindowManager: a real window manager (openbox) on a test's X server, so that windows get frames, the
// frame extents and the manager's placement as on a desktop. Started for one test, stopped by its pid.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kestrel::test {

class WindowManager {
 public:
  // Returns once the manager has taken the screen; throws std::runtime_error, with its output, when it
  // does not within 20 s.
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  TempDir work_{"kestrel-wm"};
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace kestrel::test

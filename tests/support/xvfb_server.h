// XvfbServer: a private Xvfb for one test, so a single test binary can run against several screen sizes
// and depths. The server picks a free display itself (-displayfd) and is stopped by its pid.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestrel::test {

class XvfbServer {
 public:
  // screen: "WxHxD", e.g. "1920x1080x24". extraArgs go to Xvfb as they stand (e.g. "-extension",
  // "MIT-SHM"). Throws std::runtime_error, with the server's own output, when it does not start.
  explicit XvfbServer(const std::string& screen = "1920x1080x24", const std::vector<std::string>& extraArgs = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for xcb_connect or DISPLAY.
  const std::string& Display() const { return display_; }
  // A private mode-700 folder for XDG_RUNTIME_DIR.
  const std::string& RuntimeDir() const { return runtimeDir_; }
  // Runs a shell command with DISPLAY and XDG_RUNTIME_DIR set to this server; returns its exit status
  // (-1 when it did not exit normally).
  int Run(const std::string& command) const;
  // Sets DISPLAY and XDG_RUNTIME_DIR of this process to this server.
  void Export() const;

 private:
  TempDir work_{"kestrel-xvfb"};
  std::string runtimeDir_, display_;
  pid_t pid_ = -1;
};

}  // namespace kestrel::test

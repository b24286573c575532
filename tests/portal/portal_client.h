// PortalClient: kestrel's portal capture in a child process that runs as the session's user, driven one
// shot at a time. The portal looks at every caller (it opens /proc/PID/root to tell sandboxed apps from
// others) and refuses callers it cannot look at, such as a test running as root: on a desktop the caller
// and the portal are one user, and so they are here. The child has the only QCoreApplication; the test
// process never starts Qt, so it can fork again for the next client.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/screen_capture.h"
#include "platform/portal/portal_screen_capture.h"
#include "tests/support/sway_session.h"

namespace kestrel::test {

struct ClientShot {
  std::string error;  // the exception's text; empty when the shot worked
  RgbImage image;     // the bitmap's pixels read from its B,G,R,X rows
  bool bgrx = false;  // whether the bitmap had the B,G,R,X layout
  double milliseconds = 0;
};

class PortalClient {
 public:
  // Opens the capture in the child. Throws std::runtime_error when the child does not start or answer.
  PortalClient(const SwaySession& sway, const PortalCaptureOptions& options);
  ~PortalClient();
  PortalClient(const PortalClient&) = delete;
  PortalClient& operator=(const PortalClient&) = delete;

  // Why Open returned no capture; empty when it returned one.
  const std::string& OpenFailure() const { return openFailure_; }
  // One capture, into a bitmap the child keeps across shots.
  ClientShot Shot();
  ScreenRect PrimaryRect();

 private:
  std::string Ask(const std::string& command, std::string* payload = nullptr);

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string openFailure_;
};

// Begins opening a capture with begin and runs the event loop until it is opened or refused: the
// capture, or nullptr with the reason in *whyNot.
std::unique_ptr<ScreenCapture> OpenOnEventLoop(
    const std::function<std::unique_ptr<CaptureOpening>(CaptureOpened opened)>& begin, std::string* whyNot);

// Begins a capture into frame and runs the event loop until it ends (the portal answers on it); frame is
// the capture's again then. Returns the failure, empty when the pixels came.
std::string CaptureOnEventLoop(ScreenCapture& capture, std::unique_ptr<TBitmap>& frame);

// Runs job in a child process as the session's user, with these environment variables set (NAME=value) or
// removed (NAME) and a QCoreApplication; returns what job returned, or "exception: ..." / "crashed".
std::string RunAsSessionUser(const SwaySession& sway, const std::vector<std::string>& env,
                             const std::function<std::string()>& job);

}  // namespace kestrel::test

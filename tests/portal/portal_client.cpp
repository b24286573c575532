/*
 * Runs the screen capture in a forked child that takes on the session user's identity, and talks
 * to it over a socket pair. Both sides exchange length-prefixed messages: the child first reports
 * how opening went, then answers each command with two messages, a status text and a payload, so
 * the parent has to read them in that order. A one-off job uses the same fork but sends back a
 * single message. Two helpers run an event loop until a capture callback has come, which turns the
 * asynchronous calls into blocking ones. The parent closes its socket before it reaps the child,
 * and the child's exit code tells whether it leaked.
 */
#include "tests/portal/portal_client.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "tests/support/portal_session.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KESTREL_CHILD_LEAK_CHECK 1
#endif

namespace kestrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Every answer of the child must come within this; a shot itself is bounded by the capture's own time.
constexpr auto kAnswerTime = std::chrono::seconds(60);

// A stream socket may take only part of the data, so this loops over the rest; a call interrupted
// by a signal is repeated.
void WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("PortalClient: the other side is gone");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The deadline is a point in time, so data that trickles in does not extend it. A poll that times
// out or is interrupted goes back to the top, where the time left is worked out anew. A size of 0
// returns at once.
void ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("PortalClient: no answer within 60 s");
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the other end is closed, so a dead child is noticed at once and not
    // at the deadline.
    if (n <= 0) throw std::runtime_error("PortalClient: the child ended without an answer");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A message: its length, then its bytes.
void Send(int fd, const std::string& text) {
  // The length goes out in the machine's own byte order, since both ends are the same program.
  const std::uint64_t size = text.size();
  WriteAll(fd, &size, sizeof size);
  WriteAll(fd, text.data(), text.size());
}

// Length and text share one deadline. An empty message is valid and is just a length of 0.
std::string Receive(int fd, Clock::time_point deadline) {
  std::uint64_t size = 0;
  ReadAll(fd, &size, sizeof size, deadline);
  std::string text(size, '\0');
  ReadAll(fd, text.data(), text.size(), deadline);
  return text;
}

// In the child: becomes the session's user (when the test is root), with the session's runtime folder.
void BecomeSessionUser(const SwaySession& sway, const std::vector<std::string>& env) {
  const uid_t uid = PortalSession::SessionUid();
  // Groups go first: after setuid the process may no longer change them. On failure the child ends
  // here, so it never runs the capture as root.
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
  // The change of user made us undumpable, which hides /proc/PID/root from the portal; and clears this.
  prctl(PR_SET_DUMPABLE, 1);
  // The child dies with the thread that forked it, so a crashed test leaves no client running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setenv("XDG_RUNTIME_DIR", sway.RuntimeDir().c_str(), 1);
  setenv("HOME", sway.FilesDir().c_str(), 1);
  // "NAME=value" sets a variable and a bare "NAME" removes it. The split is at the first '=', so
  // "A=unix:path=/x" sets A to "unix:path=/x".
  for (const std::string& e : env) {
    const std::size_t eq = e.find('=');
    if (eq == std::string::npos)
      unsetenv(e.c_str());
    else
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

// The child's exit code when LeakSanitizer found a leak in it.
constexpr int kChildLeaked = 4;

// The child ends with _exit (no test process's exit handlers run twice), which skips LeakSanitizer's own
// check at exit: it checks here.
[[noreturn]] void EndChild(int code) {
#ifdef KESTREL_CHILD_LEAK_CHECK
  if (__lsan_do_recoverable_leak_check() != 0) _exit(kChildLeaked);
#endif
  _exit(code);
}

// In the child this never returns: the callback runs, its locals are destroyed, and EndChild ends
// the process. The caller owns both the descriptor and the process id, and has to close the one
// and reap the other.
pid_t ForkChild(int* parentFd, const std::function<void(int)>& child) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Each side drops the other's end; if it kept a copy, it would never see end of file when its
    // partner goes.
    close(fds[0]);
    try {
      child(fds[1]);
    } catch (...) {
      EndChild(3);
    }
    EndChild(0);
  }
  close(fds[1]);
  *parentFd = fds[0];
  return pid;
}

// Waits (5 s, then SIGKILL) for the child; whether it ended without a leak.
bool Reap(pid_t pid) {
  int status = 0;
  // 500 waits of 10 ms make the 5 s. Only the leak exit code gives false; a crash, another exit
  // code or the SIGKILL below gives true.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return !(WIFEXITED(status) && WEXITSTATUS(status) == kChildLeaked);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return true;
}

// Reads four bytes a pixel and turns B,G,R,X into R,G,B: 10 20 30 0 becomes 30 20 10. The layout
// is not checked here; the "shot" answer carries a flag for it.
std::string Pixels(const TBitmap& bitmap) {
  std::string rgb(static_cast<std::size_t>(bitmap.Width()) * bitmap.Height() * 3, '\0');
  char* d = rgb.data();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* s = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width(); ++x, s += 4, d += 3) {
      d[0] = static_cast<char>(s[2]);
      d[1] = static_cast<char>(s[1]);
      d[2] = static_cast<char>(s[0]);
    }
  }
  return rgb;
}

// The child's side: opens the capture and answers "shot", "rect" and "quit".
void Serve(int fd, const PortalCaptureOptions& options) {
  // QCoreApplication keeps references to argc and argv, so they are declared before it and outlive
  // it.
  int argc = 1;
  char name[] = "portal-client";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::string why;
  const std::unique_ptr<ScreenCapture> capture = OpenOnEventLoop(
      [&](CaptureOpened opened) { return PortalScreenCapture::BeginOpen(options, std::move(opened)); }, &why);
  // An empty message means the capture is open, so a failure without a reason still has to send
  // some text.
  Send(fd, capture ? std::string() : why.empty() ? std::string("no reason given") : why);
  auto bitmap = std::make_unique<TBitmap>();
  for (;;) {
    const std::string command = Receive(fd, Clock::now() + std::chrono::hours(1));
    if (command == "quit" || !capture) return;
    std::ostringstream out;
    std::string payload;
    try {
      if (command == "shot") {
        const auto start = Clock::now();
        const std::string failure = CaptureOnEventLoop(*capture, bitmap);
        if (!failure.empty()) throw Exception(failure);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // For example "ok 1920 1080 1 35.2", with a payload of 1920 * 1080 * 3 = 6220800 bytes.
        out << "ok " << bitmap->Width() << " " << bitmap->Height() << " " << bitmap->Format().IsBgrx32() << " " << ms;
        payload = Pixels(*bitmap);
      } else if (command == "rect") {
        const ScreenRect r = capture->PrimaryRect();
        out << "ok " << r.x << " " << r.y << " " << r.width << " " << r.height;
      }
    } catch (const std::exception& e) {
      // Replaces whatever was written so far. The loop goes on, so a failed shot can be followed
      // by another.
      out.str("error " + std::string(e.what()));
    }
    // Two messages go out even when the payload is empty, because Ask reads two.
    Send(fd, out.str());
    Send(fd, payload);
  }
}

}  // namespace

PortalClient::PortalClient(const SwaySession& sway, const PortalCaptureOptions& options) {
  pid_ = ForkChild(&fd_, [&](int fd) {
    BecomeSessionUser(sway, {});
    Serve(fd, options);
  });
  // The destructor does not run when a constructor throws, so the child is cleaned up here.
  try {
    openFailure_ = Receive(fd_, Clock::now() + kAnswerTime);
  } catch (...) {
    close(fd_);
    Reap(pid_);
    throw;
  }
}

PortalClient::~PortalClient() {
  // A child that is already gone cannot take the command; it still has to be reaped, and a
  // destructor must not throw.
  try {
    Send(fd_, "quit");
  } catch (const std::exception&) {
  }
  close(fd_);
  if (!Reap(pid_)) ADD_FAILURE() << "the portal client leaked memory (LeakSanitizer's report is above)";
}

std::string PortalClient::Ask(const std::string& command, std::string* payload) {
  if (!openFailure_.empty()) throw std::runtime_error("PortalClient: no capture: " + openFailure_);
  Send(fd_, command);
  const auto deadline = Clock::now() + kAnswerTime;
  std::string answer = Receive(fd_, deadline);
  // Read even when the caller wants no payload, or the next Ask would take it for its answer.
  std::string bytes = Receive(fd_, deadline);
  if (payload) *payload = std::move(bytes);
  return answer;
}

// A refused shot comes back as text in the error field with the image left unfilled; only a broken
// conversation or a capture that never opened throws.
ClientShot PortalClient::Shot() {
  std::string pixels;
  const std::string answer = Ask("shot", &pixels);
  ClientShot shot;
  if (answer.rfind("error ", 0) == 0) {
    shot.error = answer.substr(6);
    return shot;
  }
  std::istringstream in(answer.substr(3));
  in >> shot.image.width >> shot.image.height >> shot.bgrx >> shot.milliseconds;
  shot.image.rgb.assign(pixels.begin(), pixels.end());
  return shot;
}

ScreenRect PortalClient::PrimaryRect() {
  const std::string answer = Ask("rect");
  if (answer.rfind("error ", 0) == 0) throw std::runtime_error(answer);
  ScreenRect r;
  std::istringstream(answer.substr(3)) >> r.x >> r.y >> r.width >> r.height;
  return r;
}

// The callback may come before begin returns or later from the loop. A quit() before exec() has no
// effect, so the flag decides whether to wait at all. The opening is held until the callback has
// come.
std::unique_ptr<ScreenCapture> OpenOnEventLoop(
    const std::function<std::unique_ptr<CaptureOpening>(CaptureOpened opened)>& begin, std::string* whyNot) {
  QEventLoop loop;
  bool ended = false;
  std::unique_ptr<ScreenCapture> capture;
  const std::unique_ptr<CaptureOpening> opening = begin([&](std::unique_ptr<ScreenCapture> opened, std::string why) {
    capture = std::move(opened);
    *whyNot = std::move(why);
    ended = true;
    loop.quit();
  });
  while (!ended) loop.exec();
  return capture;
}

// The bitmap is lent to the capture and comes back through the callback, on success and on
// failure, so the caller can use it for the next shot. An empty result means success.
std::string CaptureOnEventLoop(ScreenCapture& capture, std::unique_ptr<TBitmap>& frame) {
  QEventLoop loop;
  std::mutex mutex;  // the capture may end on its reading thread
  bool ended = false;
  std::string failure;
  capture.BeginCapture(std::move(frame), [&](std::unique_ptr<TBitmap> back, CaptureOutcome outcome) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      frame = std::move(back);
      failure = outcome.Reason();
      ended = true;
    }
    // Queued because the callback may be on another thread, and because a quit posted before
    // exec() starts is still handled once the loop runs.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) return failure;
    }
    loop.exec();
  }
}

// The job works on a copy of the test's memory, so only its returned string reaches the test. An
// exception comes back as "exception: " and its text.
std::string RunAsSessionUser(const SwaySession& sway, const std::vector<std::string>& env,
                             const std::function<std::string()>& job) {
  int fd = -1;
  const pid_t pid = ForkChild(&fd, [&](int out) {
    BecomeSessionUser(sway, env);
    int argc = 1;
    char name[] = "portal-client";
    char* argv[] = {name, nullptr};
    std::string result;
    {
      // The application is torn down before the result is sent, so a crash in its teardown also
      // counts as a crash.
      QCoreApplication app(argc, argv);
      try {
        result = job();
      } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
      }
    }
    Send(out, result);
  });
  std::string result;
  try {
    result = Receive(fd, Clock::now() + kAnswerTime);
  } catch (const std::exception&) {
    // Also the outcome when no answer comes within the time limit.
    result = "crashed";
  }
  close(fd);
  if (!Reap(pid)) ADD_FAILURE() << "the child leaked memory (LeakSanitizer's report is above)";
  return result;
}

}  // namespace kestrel::test

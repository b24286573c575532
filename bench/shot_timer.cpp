// shot_timer: times whole shots for tools/bench.sh, more precisely than a shell can.
//
//   shot_timer key DIR PREFIX EXT COUNT
//     COUNT times: presses Ctrl+Alt+<keycode 94> through XTest and waits until a file whose name starts
//     with PREFIX and ends with EXT is complete in DIR (renamed into place, or closed after writing).
//     Prints "shot <ms>" per press (from sending the press to the file being complete) and
//     "server <ms>" (from sending the press to the server having handled it: one round trip).
//   shot_timer call DIR PREFIX EXT COUNT SERVICE PATH INTERFACE METHOD [STRING...]
//     The same, with a D-Bus method call on the session bus in place of the key: sent without waiting
//     for its reply, timed from the send to the file (the bus action "shot", or a portal backend's key).
//   shot_timer run COUNT -- COMMAND [ARGS...]
//     Runs the command COUNT times, one after the other; prints "run <ms>" per run (start to exit).
//
// Exit status 1 on a timeout (5 s without the file) or a failed command.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/xtest_keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits for a complete file named PREFIX...EXT; false after timeoutMs.
bool WaitForFile(int fd, const std::string& prefix, const std::string& ext, int timeoutMs, Clock::time_point t0) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const int left = timeoutMs - static_cast<int>(MsSince(t0));
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->len == 0) continue;
      const std::string name = ev->name;
      if (name.rfind(prefix, 0) == 0 && EndsWith(name, ext)) return true;
    }
  }
}

// COUNT times: trigger(t0) starts a shot at t0 and returns what it has to print beside the shot's time;
// the time until a PREFIX...EXT file is complete in DIR is printed as "shot <ms>".
int TimeShots(const std::string& dir, const std::string& prefix, const std::string& ext, int count,
              const std::function<std::string(Clock::time_point)>& trigger) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    std::perror(dir.c_str());
    if (fd >= 0) close(fd);
    return 1;
  }
  char drain[4096];
  for (int i = 0; i < count; ++i) {
    while (read(fd, drain, sizeof drain) > 0) {
    }
    const auto t0 = Clock::now();
    const std::string extra = trigger(t0);
    if (!WaitForFile(fd, prefix, ext, 5000, t0)) {
      std::fprintf(stderr, "shot_timer: no %s...%s in %s within 5 s\n", prefix.c_str(), ext.c_str(), dir.c_str());
      close(fd);
      return 1;
    }
    std::printf("shot %.3f\n%s", MsSince(t0), extra.c_str());
    std::fflush(stdout);
  }
  close(fd);
  return 0;
}

int Key(const std::string& dir, const std::string& prefix, const std::string& ext, int count) {
  kestrel::bench::XTestKeyboard keyboard;
  return TimeShots(dir, prefix, ext, count, [&keyboard](Clock::time_point t0) {
    keyboard.Chord(94);
    keyboard.Sync();
    char line[64];
    std::snprintf(line, sizeof line, "server %.3f\n", MsSince(t0));
    return std::string(line);
  });
}

int Call(const std::string& dir, const std::string& prefix, const std::string& ext, int count, char** call,
         int callArgs) {
  int argc = 1;
  char name[] = "shot_timer";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) throw "no session bus";
  QDBusMessage message = QDBusMessage::createMethodCall(call[0], call[1], call[2], call[3]);
  QVariantList args;
  for (int i = 4; i < callArgs; ++i) args << QString::fromLocal8Bit(call[i]);
  message.setArguments(args);
  return TimeShots(dir, prefix, ext, count, [&](Clock::time_point) {
    if (!bus.send(message)) throw "the call could not be sent";
    return std::string();
  });
}

int Run(int count, char** argv) {
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execvp(argv[0], argv);
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "shot_timer: %s failed\n", argv[0]);
      return 1;
    }
    std::printf("run %.3f\n", MsSince(t0));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 6 && std::strcmp(argv[1], "key") == 0) return Key(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (argc >= 10 && std::strcmp(argv[1], "call") == 0)
      return Call(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv + 6, argc - 6);
    if (argc >= 5 && std::strcmp(argv[1], "run") == 0 && std::strcmp(argv[3], "--") == 0)
      return Run(std::atoi(argv[2]), argv + 4);
  } catch (const char* e) {
    std::fprintf(stderr, "shot_timer: %s\n", e);
    return 1;
  }
  std::fprintf(stderr, "usage: shot_timer key DIR PREFIX EXT COUNT | shot_timer call DIR PREFIX EXT COUNT SERVICE PATH "
               "INTERFACE METHOD [STRING...] | shot_timer run COUNT -- COMMAND [ARGS...]\n");
  return 2;
}

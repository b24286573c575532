/*
 * Runs dunst as the notification daemon on the bus given in env, with dbus-monitor beside it
 * writing each Notify call to a file. The constructor returns only when both are ready. After that
 * there are two views: dunstctl tells what dunst shows or has kept, and the monitor's file tells
 * what was sent to it.
 */
#include "tests/e2e/notification_daemon.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

#include "tests/support/file_bytes.h"

namespace kestrel::e2e {
namespace {

constexpr test::Ms kAnswerWait{20000};
// Part of the header line dbus-monitor prints for a call, so counting it counts calls.
const std::string kNotifyCall = "interface=org.freedesktop.Notifications; member=Notify";

// Each value is wrapped in an object with its own "data" member. A missing name falls through Qt's
// empty defaults and gives an empty string.
std::string Field(const QJsonObject& notice, const char* name) {
  return notice.value(QLatin1String(name)).toObject().value(QStringLiteral("data")).toString().toStdString();
}

// The search resumes behind each match, so matches never overlap. what must not be empty, or the
// search would stay at one place for ever.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

bool NotificationDaemon::Installed() {
  return test::RunCommand({"sh", "-c", "command -v dunst && command -v dunstctl && command -v busctl && "
                                       "command -v dbus-monitor"},
                          {}, test::Ms(5000)) == 0;
}

NotificationDaemon::NotificationDaemon(const std::map<std::string, std::string>& env, const std::string& workDir)
    : env_(env), workDir_(workDir) {
  // The monitor first, so that no call escapes it; it is listening once the bus has taken its name away.
  test::SpawnOptions options;
  options.env = env_;
  options.stdoutPath = workDir_ + "/notify-calls.txt";
  options.stderrPath = workDir_ + "/dbus-monitor.err";
  monitor_ = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{"dbus-monitor", "--session",
                               "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
      options);
  if (!test::PollUntil([&] { return test::ReadText(options.stdoutPath).find("NameLost") != std::string::npos; },
                       kAnswerWait))
    throw std::runtime_error("dbus-monitor did not start:\n" + test::ReadText(options.stderrPath));

  // The poll above reads its path from this same options object, so the paths may change only now
  // that it has finished.
  options.stdoutPath = workDir_ + "/dunst.out";
  options.stderrPath = workDir_ + "/dunst.err";
  daemon_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{"dunst"}, options);
  // A started process may not be on the bus yet; dunstctl succeeds only once dunst answers there.
  if (!test::PollUntil([&] { return Run({"dunstctl", "is-paused"}) == 0; }, kAnswerWait, test::Ms(100)))
    throw std::runtime_error("dunst did not answer:\n" + test::ReadText(options.stderrPath));
}

NotificationDaemon::~NotificationDaemon() {
  if (daemon_) daemon_->Stop();
  if (monitor_) monitor_->Stop();
}

// Every command writes to the same dunstctl.out, so runs must not overlap and the output is read
// back at once. It is filled in even when the command fails.
int NotificationDaemon::Run(const std::vector<std::string>& argv, std::string* output) {
  test::SpawnOptions options;
  options.env = env_;
  options.stdoutPath = workDir_ + "/dunstctl.out";
  options.stderrPath = workDir_ + "/dunstctl.err";
  const int rc = test::RunCommand(argv, options, kAnswerWait);
  if (output) *output = test::ReadText(options.stdoutPath);
  return rc;
}

// Returns -1 both when the command fails and when its output is no number, which keeps an error
// apart from a true count of 0.
int NotificationDaemon::Displayed() {
  std::string out;
  if (Run({"dunstctl", "count", "displayed"}, &out) != 0) return -1;
  try {
    return std::stoi(out);
  } catch (const std::exception&) {
    return -1;
  }
}

bool NotificationDaemon::CloseAll() { return Run({"dunstctl", "close-all"}) == 0; }

// A failed command throws, but output without the expected arrays gives an empty list.
std::vector<Notice> NotificationDaemon::History() {
  std::string out;
  if (Run({"dunstctl", "history"}, &out) != 0) throw std::runtime_error("dunstctl history failed");
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
  // busctl's JSON: {"type": "aa{sv}", "data": [[ {name: {"type", "data"}}, ... ]]}
  std::vector<Notice> notices;
  for (const QJsonValue& value : doc.object().value(QStringLiteral("data")).toArray().at(0).toArray()) {
    const QJsonObject notice = value.toObject();
    notices.push_back({Field(notice, "appname"), Field(notice, "summary"), Field(notice, "body")});
  }
  return notices;
}

// Searches everything recorded since construction, so text from an earlier call matches at once.
bool NotificationDaemon::WaitNotifyCarrying(const std::string& text, test::Ms wait) {
  return test::PollUntil(
      [&] { return test::ReadText(workDir_ + "/notify-calls.txt").find(text) != std::string::npos; }, wait);
}

// Counts calls seen on the bus since construction, whether or not dunst displayed them.
int NotificationDaemon::NotifyCalls() {
  return static_cast<int>(Count(test::ReadText(workDir_ + "/notify-calls.txt"), kNotifyCall));
}

}  // namespace kestrel::e2e

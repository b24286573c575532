// portal::Request against the real xdg-desktop-portal frontend and kestrel's test backend of
// GlobalShortcuts on a private bus (tests/support/portal_bus.h), one bus a test: each outcome a request
// can have, brought about by the portal itself (an answer, a call it does not offer, a call it holds, a
// portal that stops answering or leaves), and a request given up is gone from the portal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "platform/portal/portal_request.h"
#include "platform/portal/shortcut_list.h"
#include "tests/support/held_process.h"
#include "tests/support/portal_bus.h"

namespace kestrel::portal {

// Found by the messages' and the assertions' printing (not in the unnamed namespace: by argument lookup).
std::ostream& operator<<(std::ostream& os, Outcome::Kind kind) {
  const char* names[] = {"answered", "no answer", "not offered", "cancelled", "portal left"};
  return os << names[static_cast<int>(kind)];
}

namespace {

using test::PortalBus;
using Kind = Outcome::Kind;

constexpr int kWaitMs = 10000;
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

class RequestTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PortalBus::Installed()) GTEST_SKIP() << "xdg-desktop-portal or python3-dbus is not installed";
  }

  void TearDown() override {
    request_.reset();
    if (HasFailure() && bus_) std::cerr << bus_->Logs();
    for (const QString& name : {kestrelName_, testName_})
      if (!name.isEmpty()) QDBusConnection::disconnectFromBus(name);
  }

  void StartBus(PortalBus::With with = PortalBus::With::kPortal) {
    static int buses = 0;
    bus_ = std::make_unique<PortalBus>(with);
    const QString address = QString::fromStdString(bus_->Address());
    kestrelName_ = QStringLiteral("kestrel-%1").arg(++buses);
    testName_ = QStringLiteral("test-%1").arg(buses);
    kestrel_ = QDBusConnection::connectToBus(address, kestrelName_);
    test_ = QDBusConnection::connectToBus(address, testName_);
    ASSERT_TRUE(kestrel_.isConnected() && test_.isConnected());
  }

  // A method of the test backend's own interface.
  QVariantList Backend(const QString& method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.desktop.kestreltest"),
                                                       kPortalPath, QStringLiteral("org.example.kestrel.TestBackend"),
                                                       method);
    call.setArguments(args);
    const QDBusMessage reply = test_.call(call, QDBus::Block, kWaitMs);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply.arguments();
  }

  // Whether the portal holds a request object at path.
  bool PortalHolds(const QString& path) {
    const QDBusMessage reply = test_.call(
        QDBusMessage::createMethodCall(kPortalService, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                       QStringLiteral("Introspect")),
        QDBus::Block, kWaitMs);
    return reply.arguments().value(0).toString().contains(kRequestInterface);
  }

  // Sends call as kestrel; the outcomes are counted as they come.
  void Send(const Call& call) {
    outcome_.reset();
    outcomes_ = 0;
    request_ = std::make_unique<Request>(kestrel_, call, [this](const Outcome& o) {
      outcome_ = o;
      ++outcomes_;
    });
  }
  // Waits on the event loop for the request's outcome.
  Outcome Wait() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome_.has_value(); }, kWaitMs)) << "no outcome";
    return outcome_.value_or(Outcome{});
  }

  static Call CreateSession() {
    static int sessions = 0;
    Call call;
    call.interface = kShortcuts;
    call.method = QStringLiteral("CreateSession");
    call.options = {{QStringLiteral("session_handle_token"), QStringLiteral("s%1").arg(++sessions)}};
    call.answerWithinMs = 5000;
    return call;
  }
  static Call BindShortcuts(const QString& session, int answerWithinMs = kUntilAnswered) {
    Call call;
    call.interface = kShortcuts;
    call.method = QStringLiteral("BindShortcuts");
    const ShortcutList keys = {{QStringLiteral("shot"), {{QStringLiteral("description"), QStringLiteral("a shot")}}}};
    call.args = {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(keys), QString()};
    call.answerWithinMs = answerWithinMs;
    return call;
  }

  // A session opened at the portal; its path.
  QString OpenSession() {
    Send(CreateSession());
    const Outcome created = Wait();
    EXPECT_TRUE(created.Granted()) << created.kind << " " << created.code;
    return created.results.value(QStringLiteral("session_handle")).toString();
  }

  // A BindShortcuts the backend holds (a desktop asking the user), once the portal has it.
  void SendHeldBind(int answerWithinMs = kUntilAnswered) {
    Backend(QStringLiteral("SetMode"), {QStringLiteral("hold-bind")});
    const QString session = OpenSession();
    Send(BindShortcuts(session, answerWithinMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return PortalHolds(request_->Path()); }, kWaitMs))
        << "the portal holds no request at " << request_->Path().toStdString();
  }

  std::unique_ptr<PortalBus> bus_;
  QString kestrelName_, testName_;
  QDBusConnection kestrel_{QString()}, test_{QString()};
  std::unique_ptr<Request> request_;
  std::optional<Outcome> outcome_;
  int outcomes_ = 0;
};

// The portal's Response, with its code and results, whatever the code: the request's path is the one the
// portal gives it, and its answer is listened for before the call goes out.
TEST_F(RequestTest, TheAnswerCarriesItsCodeAndResults) {
  const struct {
    const char* mode;
    bool bind;  // the answer to BindShortcuts in an open session, else to CreateSession
    unsigned code;
  } cases[] = {{"", false, 0}, {"refuse-create", false, 2}, {"cancel-bind", true, 1}, {"refuse-bind", true, 2}};
  ASSERT_NO_FATAL_FAILURE(StartBus());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.bind ? " (bind)" : " (create)"));
    Backend(QStringLiteral("SetMode"), {QString::fromLatin1(c.mode)});
    if (c.bind)
      Send(BindShortcuts(OpenSession()));
    else
      Send(CreateSession());
    const Outcome o = Wait();
    EXPECT_EQ(o.kind, Kind::kAnswered);
    EXPECT_EQ(o.code, c.code);
    EXPECT_TRUE(o.Reached());
    EXPECT_EQ(o.Granted(), c.code == 0);
    if (c.code == 0) {
      EXPECT_TRUE(o.results.contains(QStringLiteral("session_handle")));
    }
    QTest::qWait(100);
    EXPECT_EQ(outcomes_, 1);
  }
}

// A call the bus cannot take to a portal fails at once with the bus's own error, as not offered.
TEST_F(RequestTest, ACallNoPortalOffersIsNotOffered) {
  const struct {
    const char* name;
    PortalBus::With with;
    const char* interface;
    const char* method;
    const char* error;  // how the error's name starts
  } cases[] = {
      {"no such method", PortalBus::With::kPortal, "org.freedesktop.portal.GlobalShortcuts", "NoSuchMethod",
       "org.freedesktop.DBus.Error.Unknown"},
      // The frontend offers only the portals its backends implement: here GlobalShortcuts alone.
      {"no such portal", PortalBus::With::kPortal, "org.freedesktop.portal.Screenshot", "Screenshot",
       "org.freedesktop.DBus.Error.Unknown"},
      {"nothing on the bus", PortalBus::With::kNothing, "org.freedesktop.portal.GlobalShortcuts", "CreateSession",
       "org.freedesktop.DBus.Error.ServiceUnknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartBus(c.with));
    Call call;
    call.interface = QString::fromLatin1(c.interface);
    call.method = QString::fromLatin1(c.method);
    call.args = {QString()};
    Send(call);
    const Outcome o = Wait();
    EXPECT_EQ(o.kind, Kind::kNotOffered);
    EXPECT_TRUE(o.errorName.startsWith(QLatin1String(c.error))) << o.errorName.toStdString();
    EXPECT_FALSE(o.errorMessage.isEmpty());
    EXPECT_FALSE(o.Reached());
    request_.reset();
    TearDown();
  }
}

// Out of time, cancelled or destroyed: the portal is told, and holds the request no more. Out of time and
// cancelled are told once each; a destroyed request tells nothing.
TEST_F(RequestTest, ARequestGivenUpIsClosedAtThePortal) {
  enum class Way { kTimedOut, kCancelled, kDestroyed };
  const struct {
    const char* name;
    Way way;
  } cases[] = {{"timed out", Way::kTimedOut}, {"cancelled", Way::kCancelled}, {"destroyed", Way::kDestroyed}};
  ASSERT_NO_FATAL_FAILURE(StartBus());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SendHeldBind(c.way == Way::kTimedOut ? 1500 : kUntilAnswered));
    const QString path = request_->Path();
    switch (c.way) {
      case Way::kTimedOut: {
        const Outcome o = Wait();
        EXPECT_EQ(o.kind, Kind::kNoAnswer);
        EXPECT_TRUE(o.Reached()) << "the portal took the call: " << o.errorName.toStdString();
        break;
      }
      case Way::kCancelled:
        request_->Cancel();
        ASSERT_TRUE(outcome_.has_value()) << "Cancel tells its outcome before it returns";
        EXPECT_EQ(outcome_->kind, Kind::kCancelled);
        break;
      case Way::kDestroyed:
        request_.reset();
        break;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !PortalHolds(path); }, kWaitMs)) << "the portal still holds it";
    // The desktop answers after all: nothing more reaches kestrel.
    EXPECT_EQ(Backend(QStringLiteral("Answer"), {QVariant::fromValue(0u), QStringList{}}).value(0).toUInt(), 1u);
    QTest::qWait(200);
    EXPECT_EQ(outcomes_, c.way == Way::kDestroyed ? 0 : 1);
  }
}

// A request the desktop holds (its dialog may stay as long as the user lets it) ends when the portal
// leaves the bus, not never.
TEST_F(RequestTest, ThePortalLeavingEndsTheRequest) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  ASSERT_NO_FATAL_FAILURE(SendHeldBind());
  bus_->StopFrontend();
  const Outcome o = Wait();
  EXPECT_EQ(o.kind, Kind::kPortalLeft);
  QTest::qWait(100);
  EXPECT_EQ(outcomes_, 1);
}

// A portal that hangs before it even replies to the call: no answer in the call's time, and no request
// exists at the portal for it.
TEST_F(RequestTest, ACallWithoutAReplyIsNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  test::HeldProcess frontend(bus_->FrontendPid());
  ASSERT_TRUE(frontend.Held());
  Call call = CreateSession();
  call.replyWithinMs = 500;
  Send(call);
  const Outcome o = Wait();
  EXPECT_EQ(o.kind, Kind::kNoAnswer);
  EXPECT_EQ(o.errorName, QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
  EXPECT_FALSE(o.Reached());
}

}  // namespace
}  // namespace kestrel::portal

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  kestrel::portal::RegisterShortcutTypes();
  return RUN_ALL_TESTS();
}

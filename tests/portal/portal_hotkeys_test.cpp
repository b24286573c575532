// The main window's hot keys on a Wayland session, in-process: a real TForm1 whose keys go through the
// real xdg-desktop-portal frontend to kestrel's test backend of GlobalShortcuts (WithPortal), or through
// no portal at all (WithoutPortal: the advice on binding keys in the compositor). Shots are taken from a
// headless sway session through its screen copies. Which bus the process gets is fixed at start
// (KESTREL_TEST_BUS=portal or nothing): Qt's session bus is the one it finds first.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/kestrel.h"
#include "platform/core/global_hotkeys.h"
#include "platform/desktop/desktop.h"
#include "platform/portal/binding_advice.h"
#include "platform/portal/portal_global_hotkeys.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/widgets/application.h"
#include "platform/widgets/message_box.h"
#include "tests/support/captured_stderr.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/portal_bus.h"
#include "tests/support/ready_server.h"
#include "tests/support/sway_session.h"
#include "tests/support/temp_dir.h"

namespace kestrel {
namespace {

using test::PortalBus;
using test::SwaySession;

constexpr int kScreenWidth = 640, kScreenHeight = 480;
constexpr int kWaitMs = 10000;

// What every test of the process shares: the bus, and the sway session the shots come from.
struct World {
  std::unique_ptr<PortalBus> bus;
  std::unique_ptr<SwaySession> sway;
  bool withPortal = false;
  bool unknownApp = false;  // the portal finds no desktop file of kestrel
  std::string skip;  // why nothing can run here
};
World* world = nullptr;

const QString kBackendService = QStringLiteral("org.freedesktop.impl.portal.desktop.kestreltest");
const QString kBackendPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kBackendTest = QStringLiteral("org.example.kestrel.TestBackend");

class HotKeysOnWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!world->skip.empty()) GTEST_SKIP() << world->skip;
    test_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(world->bus->Address()), QStringLiteral("test")));
    ASSERT_TRUE(test_->isConnected());
    if (world->withPortal) {
      Backend("SetMode", {QString()});
      Backend("Clear");
    }
    SetMessageBoxFunction([this](QWidget*, const QString& text) { messages_ << text; });
    form_ = std::make_unique<TForm1>();
    form_->show();
    form_->edtSAVETO->setText(QString::fromStdString(shots_.Path("shot.jpg")));
    form_->cbxSSDELAY->setChecked(false);  // every key press a shot
  }

  void TearDown() override {
    form_.reset();
    SetMessageBoxFunction({});
    if (!world->skip.empty()) return;
    if (!HasFailure()) return;
    std::cerr << world->bus->Logs();
    if (world->withPortal) {
      const QVariantList events = Backend("Events");
      if (!events.isEmpty())
        std::cerr << "--- backend's events\n" << events.at(0).toStringList().join("\n").toStdString() << "\n";
    }
  }

  // A method of the test backend's own interface; fails the test when the call fails.
  QVariantList Backend(const QString& method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kBackendService, kBackendPath, kBackendTest, method);
    call.setArguments(args);
    const QDBusMessage reply = test_->call(call, QDBus::Block, kWaitMs);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": "
                                                        << reply.errorMessage().toStdString();
    return reply.arguments();
  }

  // What the backend saw, oldest first.
  std::vector<QJsonObject> Events(const QString& kind) {
    std::vector<QJsonObject> events;
    const QVariantList reply = Backend("Events");
    if (reply.isEmpty()) return events;
    for (const QString& line : reply.at(0).toStringList()) {
      const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
      if (event.value("event").toString() == kind) events.push_back(event);
    }
    return events;
  }

  // Whether the portal has a Registry for host programs' app ids (1.20 has, 1.16 has not).
  bool PortalHasRegistry() {
    const QDBusMessage reply = test_->call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                       QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")),
        QDBus::Block, kWaitMs);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply.arguments().value(0).toString().contains(QStringLiteral("org.freedesktop.host.portal.Registry"));
  }

  QStringList OpenSessions() {
    const QVariantList reply = Backend("Sessions");
    return reply.isEmpty() ? QStringList() : reply.at(0).toStringList();
  }

  // The session kestrel's keys live in: the last one opened (kestrel opens it on a connection of its own).
  QString KestrelSession() {
    const auto created = Events("create");
    return created.empty() ? QString() : created.back().value("session").toString();
  }

  void Fire(const QString& session, const QString& id) { Backend("Fire", {session, id}); }

  // The shot files written so far (the hidden temporary files of unfinished writes left out).
  std::vector<std::string> Shots() const {
    std::vector<std::string> files;
    for (const std::string& name : shots_.Names())
      if (name[0] != '.') files.push_back(name);
    return files;
  }
  bool WaitShots(std::size_t count) {
    return QTest::qWaitFor([&] { return Shots().size() >= count; }, kWaitMs) && Shots().size() == count;
  }

  // Clicks ON and waits for the desktop's answer (a held bind waits as long as the test holds it).
  void SwitchOn() {
    ASSERT_FALSE(form_->btnONOFF->isChecked());
    form_->btnONOFF->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->RegisteringHotKeys(); }, 3 * kWaitMs))
        << "the desktop's answer to the keys was not taken";
  }
  // The desktop's shot key writes a file; its show/hide key hides the window and shows it again.
  void BothKeysWork() {
    const std::size_t before = Shots().size();
    Fire(KestrelSession(), "shot");
    ASSERT_TRUE(WaitShots(before + 1));
    Fire(KestrelSession(), "show-hide");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, kWaitMs));
    Fire(KestrelSession(), "show-hide");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form_->isVisible(); }, kWaitMs));
  }

  void SwitchOff() { ASSERT_TRUE(form_->btnONOFF->isChecked()); form_->btnONOFF->click(); }
  bool IsOn() const {
    return form_->btnONOFF->isChecked() && form_->btnONOFF->text() == "ON" && !form_->htkSS->isEnabled();
  }
  bool IsOff() const {
    return !form_->btnONOFF->isChecked() && form_->btnONOFF->text() == "OFF" && form_->htkSS->isEnabled();
  }

  std::unique_ptr<QDBusConnection> test_;
  std::unique_ptr<TForm1> form_;
  test::TempDir shots_{"kestrel-portal-shots"};
  QStringList messages_;
};

class WithPortal : public HotKeysOnWayland {
  void SetUp() override {
    if (world->skip.empty() && !world->withPortal) GTEST_SKIP() << "this process's bus has no portal";
    HotKeysOnWayland::SetUp();
  }
};

// A portal on a machine where kestrel's desktop file is not installed.
class UnknownApp : public HotKeysOnWayland {
  void SetUp() override {
    if (world->skip.empty() && !world->unknownApp) GTEST_SKIP() << "this process's portal knows kestrel's app";
    HotKeysOnWayland::SetUp();
  }
};

class WithoutPortal : public HotKeysOnWayland {
  void SetUp() override {
    if (world->skip.empty() && world->withPortal) GTEST_SKIP() << "this process's bus has the portal";
    HotKeysOnWayland::SetUp();
  }
};

std::uint16_t Key(unsigned modifiers, unsigned vk) { return HotKey{modifiers, vk}.Value(); }
// What stderr says while the desktop asks the user about the keys.
std::string QuestionLine() { return "kestrel: " + HotKeyQuestionNotice() + "\n"; }
constexpr unsigned kCA = MOD_CONTROL | MOD_ALT;

// The triggers that reach the desktop, in CreateSession's options and in BindShortcuts, are the fields'
// keys in the XDG shortcuts format, under the ids the desktop keeps them by.
TEST_F(WithPortal, TriggersReachTheDesktopAsTheFieldsKeys) {
  const struct {
    std::uint16_t shot, showHide;
    const char *shotTrigger, *showHideTrigger;
  } cases[] = {
      {kDefaultShotHotKey, kDefaultShowHideHotKey, "CTRL+ALT+less", "CTRL+ALT+SHIFT+F12"},
      {Key(kCA, 'A'), Key(kCA | MOD_SHIFT, 'Z'), "CTRL+ALT+a", "CTRL+ALT+SHIFT+z"},
      {Key(kCA, '0'), Key(MOD_ALT, '9'), "CTRL+ALT+0", "ALT+9"},
      {Key(kCA, 0x70), Key(MOD_SHIFT, 0x87), "CTRL+ALT+F1", "SHIFT+F24"},
      {Key(kCA, 0xBA), Key(kCA, 0xBB), "CTRL+ALT+semicolon", "CTRL+ALT+equal"},
      {Key(kCA, 0xBC), Key(kCA, 0xBD), "CTRL+ALT+comma", "CTRL+ALT+minus"},
      {Key(kCA, 0xBE), Key(kCA, 0xBF), "CTRL+ALT+period", "CTRL+ALT+slash"},
      {Key(kCA, 0xC0), Key(kCA, 0xDB), "CTRL+ALT+grave", "CTRL+ALT+bracketleft"},
      {Key(kCA, 0xDC), Key(kCA, 0xDE), "CTRL+ALT+backslash", "CTRL+ALT+apostrophe"},
      {Key(kCA, 0x60), Key(kCA, 0x69), "CTRL+ALT+KP_0", "CTRL+ALT+KP_9"},
      {Key(kCA, 0x6A), Key(kCA, 0x6B), "CTRL+ALT+KP_Multiply", "CTRL+ALT+KP_Add"},
      {Key(kCA, 0x6D), Key(kCA, 0x6E), "CTRL+ALT+KP_Subtract", "CTRL+ALT+KP_Decimal"},
      {Key(kCA, 0x2C), Key(kCA, 0x21), "CTRL+ALT+Print", "CTRL+ALT+Prior"},
      {Key(kCA, 0x20), Key(kCA, 0xAD), "CTRL+ALT+space", "CTRL+ALT+XF86AudioMute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shotTrigger) + " / " + c.showHideTrigger);
    Backend("Clear");
    form_->htkSS->SetValue(c.shot);
    form_->htkSHOWHIDE->SetValue(c.showHide);
    SwitchOn();
    ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
    const auto created = Events("create");
    const auto bound = Events("bind");
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(created[0].value("session").toString(), KestrelSession());
    // The keys go with CreateSession too, for KDE 5.27; frontends after 1.16 do not hand them on there.
    std::vector<QJsonArray> lists = {bound[0].value("shortcuts").toArray()};
    const QJsonObject createOptions = created[0].value("options").toObject();
    if (createOptions.contains("shortcuts")) lists.push_back(createOptions.value("shortcuts").toArray());
    for (const QJsonArray& list : lists) {
      ASSERT_EQ(list.size(), 2);
      EXPECT_EQ(list[0].toArray()[0].toString(), "shot");
      EXPECT_EQ(list[0].toArray()[1].toObject().value("preferred_trigger").toString(), c.shotTrigger);
      EXPECT_EQ(list[1].toArray()[0].toString(), "show-hide");
      EXPECT_EQ(list[1].toArray()[1].toObject().value("preferred_trigger").toString(), c.showHideTrigger);
      for (int i = 0; i < 2; ++i)
        EXPECT_GT(list[i].toArray()[1].toObject().value("description").toString().size(), 10);
    }
    SwitchOff();
    ASSERT_TRUE(IsOff());
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
}

// Where the portal has a Registry, the desktop learns kestrel's app id before the first call, so its
// sessions are kestrel's (GNOME binds no keys for a nameless program); a portal without one is asked as
// before.
TEST_F(WithPortal, TheDesktopKnowsKestrelByItsAppIdWhereThePortalHasARegistry) {
  const QString expected = PortalHasRegistry() ? QStringLiteral("org.example.kestrel") : QString();
  // kestrel's keys go through a connection of their own: Qt asked the portal on the shared one first (see
  // main), which tied that connection to no app id.
  test::CapturedStderr err;
  for (int round = 0; round < 2; ++round) {
    SwitchOn();
    ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
    SwitchOff();
  }
  const auto created = Events("create");
  ASSERT_EQ(created.size(), 2u);
  for (const QJsonObject& c : created) EXPECT_EQ(c.value("app_id").toString(), expected);
  EXPECT_EQ(err.Text(), "");
}

// Without kestrel's desktop file the Registry refuses the app id: kestrel binds its keys as a nameless
// program, as before, and says once on stderr what is missing.
TEST_F(UnknownApp, KeysAreBoundAsBeforeAndTheMissingDesktopFileIsToldOnce) {
  const bool registry = PortalHasRegistry();
  test::CapturedStderr err;
  for (int round = 0; round < 2; ++round) {
    SwitchOn();
    ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
    SwitchOff();
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
  const auto created = Events("create");
  ASSERT_EQ(created.size(), 2u);
  for (const QJsonObject& c : created) EXPECT_EQ(c.value("app_id").toString(), "");
  const std::string text = err.Text();
  if (!registry) {
    EXPECT_EQ(text, "");
    return;
  }
  const std::string start = "kestrel: the desktop portal did not register kestrel as org.example.kestrel (";
  EXPECT_EQ(text.rfind(start, 0), 0u) << text;
  // What to do: install kestrel, or where its entry must be and what it must start.
  EXPECT_NE(text.find("Install kestrel"), std::string::npos) << text;
  EXPECT_NE(text.find("org.example.kestrel.desktop with Exec=/"), std::string::npos) << text;
  EXPECT_NE(text.find(" into ~/.local/share/applications "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// A fired "shot" writes a whole JPEG of the sway screen; "show-hide" hides the window and shows it again.
TEST_F(WithPortal, FiredKeysShootAndHideAndShow) {
  SwitchOn();
  ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
  Fire(KestrelSession(), "shot");
  ASSERT_TRUE(WaitShots(1));
  const test::RgbImage shot = test::ReadJpeg(shots_.Path(Shots()[0]));
  EXPECT_EQ(shot.width, kScreenWidth);
  EXPECT_EQ(shot.height, kScreenHeight);
  Fire(KestrelSession(), "shot");
  ASSERT_TRUE(WaitShots(2));

  ASSERT_TRUE(form_->isVisible());
  Fire(KestrelSession(), "show-hide");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, kWaitMs));
  Fire(KestrelSession(), "show-hide");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->isVisible(); }, kWaitMs));
  EXPECT_EQ(Shots().size(), 2u);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
}

// The 1.16 frontend sends every session's Activated to everyone: another program's keys of the same
// names and token do nothing to kestrel. Its own key fired afterwards comes after them on the same
// connection, so once its shot is there the others have been seen.
TEST_F(WithPortal, AnotherProgramsSessionDoesNotTriggerKestrel) {
  const test::ReadyServer other = test::StartReadyServer(
      {"/usr/bin/python3", KESTREL_PORTAL_TEST_DIR "/other_client.py", "{fd}"}, world->bus->Path("other.log"),
      {{"DBUS_SESSION_BUS_ADDRESS", world->bus->Address()}});
  SwitchOn();
  ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
  const QString otherSession = QString::fromStdString(other.line);
  ASSERT_NE(otherSession, KestrelSession());
  ASSERT_TRUE(OpenSessions().contains(otherSession));
  Fire(otherSession, "shot");
  Fire(otherSession, "show-hide");
  Fire(KestrelSession(), "shot");
  EXPECT_TRUE(WaitShots(1));
  QTest::qWait(200);
  EXPECT_EQ(Shots().size(), 1u);
  EXPECT_TRUE(form_->isVisible());
  test::StopServer(other.pid);
}

// OFF closes the session at the desktop, whose keys then do nothing; ON again binds the fields' keys of
// that moment in a session of the same name.
TEST_F(WithPortal, OffClosesTheSessionAndOnBindsTheCurrentKeys) {
  SwitchOn();
  ASSERT_TRUE(IsOn());
  ASSERT_EQ(OpenSessions(), QStringList{KestrelSession()});
  SwitchOff();
  ASSERT_TRUE(IsOff());
  // The session is closed without waiting: the portal has it a moment later.
  EXPECT_TRUE(QTest::qWaitFor([&] { return OpenSessions().isEmpty(); }, kWaitMs));
  const auto closed = Events("close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].value("session").toString(), KestrelSession());

  Fire(KestrelSession(), "shot");
  form_->htkSS->SetValue(Key(kCA, 0x74));  // F5
  SwitchOn();
  ASSERT_TRUE(IsOn());
  const auto bound = Events("bind");
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[1].value("session").toString(), KestrelSession());
  EXPECT_EQ(bound[1].value("shortcuts").toArray()[0].toArray()[1].toObject().value("preferred_trigger").toString(),
            "CTRL+ALT+F5");
  // The key fired while OFF left nothing behind; a key fired now works.
  Fire(KestrelSession(), "shot");
  EXPECT_TRUE(WaitShots(1));
}

// OFF and ON again at once (a double click on the switch): the new session, of the same name, is asked
// for only once the portal has closed the old one, and its keys work.
TEST_F(WithPortal, OnRightAfterOffOpensTheSessionAfterTheOldOneClosed) {
  SwitchOn();
  ASSERT_TRUE(IsOn());
  SwitchOff();
  SwitchOn();
  ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
  QStringList order;
  for (const QString& line : Backend("Events").value(0).toStringList()) {
    const QString kind = QJsonDocument::fromJson(line.toUtf8()).object().value("event").toString();
    if (kind == "create" || kind == "close") order << kind;
  }
  EXPECT_EQ(order, (QStringList{"create", "close", "create"}));
  EXPECT_EQ(OpenSessions(), QStringList{KestrelSession()});
  ASSERT_NO_FATAL_FAILURE(BothKeysWork());
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
}

// A desktop that refuses and a user who cancels: the same message as a refused X grab, the switch back at
// OFF and no session left open; stderr says which keys and why.
TEST_F(WithPortal, RefusedBindingSaysSoAndStaysOff) {
  const struct {
    const char* mode;
    const char* reason;
  } cases[] = {{"refuse-bind", "the desktop refused it"}, {"cancel-bind", "the binding was cancelled"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    messages_.clear();
    Backend("SetMode", {QString::fromLatin1(c.mode)});
    test::CapturedStderr err;
    SwitchOn();
    EXPECT_EQ(messages_, QStringList{"Unable to register HotKeys"});
    EXPECT_EQ(err.Text(), "kestrel: cannot register the ScreenShot hot key " + form_->htkSS->text().toStdString() +
                              ": " + c.reason + "\nkestrel: cannot register the Show/Hide hot key " +
                              form_->htkSHOWHIDE->text().toStdString() + ": " + c.reason + "\n");
    EXPECT_TRUE(IsOff());
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenSessions().isEmpty(); }, kWaitMs))
        << OpenSessions().join(" ").toStdString();
  }
  Backend("SetMode", {QString()});
  Fire(KestrelSession(), "shot");
  QTest::qWait(200);
  EXPECT_TRUE(Shots().empty());
}

// A desktop that asks the user first (GNOME's "Add Keyboard Shortcuts" dialog) answers when the user does,
// however long that takes: kestrel waits with its event loop running, and the keys the answer lists are
// bound whatever its code says (GNOME 48 answers 2 while listing the keys it bound).
TEST_F(WithPortal, TheUsersAnswerIsWaitedForAndTheKeysItListsAreBound) {
  const QStringList both = {"shot", "show-hide"};
  const struct {
    const char* name;
    int answerAfterMs;
    unsigned code;
    QStringList listed;
    bool shot, showHide;  // bound
    const char* reason;   // why a key is not bound
  } cases[] = {
      {"added after a long while, code 2", 6500, 2, both, true, true, ""},
      {"added, code 0", 100, 0, both, true, true, ""},
      {"cancelled", 100, 1, {}, false, false, "the binding was cancelled"},
      {"refused", 100, 2, {}, false, false, "the desktop refused it"},
      {"one key added", 100, 2, {"shot"}, true, false, "the desktop refused it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    Backend("SetMode", {QStringLiteral("hold-bind")});
    Backend("Clear");
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(100);
    unsigned answered = 0;
    QTimer::singleShot(c.answerAfterMs, form_.get(), [&] {
      const QVariantList reply = Backend("Answer", {QVariant::fromValue(c.code), c.listed});
      answered = reply.isEmpty() ? 0 : reply.at(0).toUInt();
    });
    test::CapturedStderr err;
    SwitchOn();
    tick.stop();
    EXPECT_EQ(answered, 1u) << "kestrel stopped waiting before the answer";
    EXPECT_GE(ticks, c.answerAfterMs / 100 / 2) << "the event loop did not run while kestrel waited";
    const bool on = c.shot && c.showHide;
    // An answer that takes more than a moment: the user is told what the desktop waits for, once.
    std::string expected =
        c.answerAfterMs > 2000 ? QuestionLine() : "";
    for (const auto& [bound, name, field] : {std::tuple{c.shot, "ScreenShot", form_->htkSS},
                                             std::tuple{c.showHide, "Show/Hide", form_->htkSHOWHIDE}})
      if (!bound)
        expected += std::string("kestrel: cannot register the ") + name + " hot key " + field->text().toStdString() +
                    ": " + c.reason + "\n";
    EXPECT_EQ(err.Text(), expected);
    if (on) {
      EXPECT_TRUE(IsOn());
      EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
      const std::size_t before = Shots().size();
      Fire(KestrelSession(), "shot");
      EXPECT_TRUE(QTest::qWaitFor([&] { return Shots().size() > before; }, kWaitMs));
      SwitchOff();
    } else {
      EXPECT_EQ(messages_, QStringList{"Unable to register HotKeys"});
      EXPECT_TRUE(IsOff());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenSessions().isEmpty(); }, kWaitMs))
        << OpenSessions().join(" ").toStdString();
  }
}

// While the desktop asks the user (its dialog may stay for as long as the user lets it), the window is
// kestrel's: a click on the switch gives the request up and goes OFF, an answer after that binds nothing,
// the bus's Shot does nothing before the keys are had, and Exit meanwhile leaves no session behind.
TEST_F(WithPortal, TheSwitchGivesUpARequestTheDesktopHolds) {
  Backend("SetMode", {QStringLiteral("hold-bind")});
  test::CapturedStderr err;
  form_->btnONOFF->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Events("bind").empty(); }, kWaitMs));
  EXPECT_TRUE(form_->RegisteringHotKeys());
  EXPECT_TRUE(form_->btnONOFF->isChecked());
  EXPECT_FALSE(form_->htkSS->isEnabled()) << "the keys asked for stay as they are while the desktop answers";
  // The bus action of a key the desktop has not bound yet: the switch is not ON yet.
  form_->RunHotKeyAction(kShotHotKeyId);
  ASSERT_TRUE(QTest::qWaitFor([&] { return err.Text().find("kestrel: ") != std::string::npos; }, kWaitMs))
      << "nothing said while the desktop asks";
  EXPECT_EQ(err.Text(), QuestionLine());

  form_->btnONOFF->click();
  EXPECT_TRUE(IsOff());
  EXPECT_FALSE(form_->RegisteringHotKeys());
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return OpenSessions().isEmpty(); }, kWaitMs));
  // The user adds the keys after all: nothing is bound to kestrel, nothing shoots.
  Backend("Answer", {QVariant::fromValue(0u), QStringList{"shot", "show-hide"}});
  Fire(KestrelSession(), "shot");
  QTest::qWait(300);
  EXPECT_TRUE(IsOff());
  EXPECT_TRUE(Shots().empty());
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();

  // ON again is a new request, answered this time.
  QTimer::singleShot(300, form_.get(), [&] { Backend("Answer", {QVariant::fromValue(0u), QStringList{"shot", "show-hide"}}); });
  SwitchOn();
  ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
  Fire(KestrelSession(), "shot");
  EXPECT_TRUE(WaitShots(1));
  SwitchOff();

  // Exit while the desktop asks: the request and the session go with the window.
  form_->btnONOFF->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Events("bind").size() >= 3; }, kWaitMs));
  form_.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return OpenSessions().isEmpty(); }, kWaitMs))
      << OpenSessions().join(" ").toStdString();
  EXPECT_EQ(Backend("Answer", {QVariant::fromValue(0u), QStringList{"shot"}}).value(0).toUInt(), 1u);
}

// A desktop that keeps a program's keys from one session to the next (KDE's and GNOME's settings list
// them) is asked once: asking again opens its settings or its dialog at every ON. The keys it lists work,
// on the triggers it lists; keys it does not list are still asked for.
TEST_F(WithPortal, KeysTheDesktopKeepsAreNotAskedForAgain) {
  Backend("SetMode", {QStringLiteral("remember")});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SwitchOn();
    ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
    EXPECT_EQ(Events("bind").size(), 1u);
    EXPECT_EQ(Events("list").size(), static_cast<std::size_t>(round + 1));
    // The field set back while OFF: the desktop's key is the one that works, and the field shows it.
    if (round > 0) {
      EXPECT_EQ(form_->htkSS->Value(), Key(MOD_CONTROL | MOD_SHIFT, 'P'));
    }
    ASSERT_NO_FATAL_FAILURE(BothKeysWork());
    // The user gives the shot another key in the desktop's settings while kestrel is ON.
    if (round == 0) {
      Backend("Change", {KestrelSession(), QStringLiteral("shot"), QStringLiteral("CTRL+SHIFT+p")});
      EXPECT_TRUE(QTest::qWaitFor([&] { return form_->htkSS->Value() == Key(MOD_CONTROL | MOD_SHIFT, 'P'); }, kWaitMs));
    }
    SwitchOff();
    form_->htkSS->SetValue(kDefaultShotHotKey);
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
}

// The desktop binds another trigger than the field asked for, at binding or later in its settings: the
// field shows the key that works; a key no field can hold is told once.
TEST_F(WithPortal, TheFieldShowsWhatTheDesktopBound) {
  Backend("SetMode", {QStringLiteral("rebind:shot=CTRL+SHIFT+p")});
  SwitchOn();
  ASSERT_TRUE(IsOn());
  EXPECT_EQ(form_->htkSS->Value(), Key(MOD_CONTROL | MOD_SHIFT, 'P'));
  EXPECT_EQ(form_->htkSS->text(), "Shift + Ctrl + P");
  EXPECT_EQ(form_->htkSHOWHIDE->Value(), kDefaultShowHideHotKey);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();

  Backend("Change", {KestrelSession(), QStringLiteral("show-hide"), QStringLiteral("CTRL+ALT+F7")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->htkSHOWHIDE->Value() == Key(kCA, 0x76); }, kWaitMs));
  SwitchOff();

  // A desktop that says what it bound only in its answer to CreateSession (KDE 5.27), through a frontend
  // that hands the keys on at CreateSession (1.16 does; later ones keep only the options they know).
  form_->htkSS->SetValue(kDefaultShotHotKey);
  Backend("SetMode", {QStringLiteral("rebind:shot=CTRL+ALT+KP_Add,create-binds")});
  SwitchOn();
  ASSERT_TRUE(IsOn());
  if (Events("create").back().value("options").toObject().contains("shortcuts")) {
    EXPECT_EQ(form_->htkSS->Value(), Key(kCA, 0x6B));
  }
  SwitchOff();

  Backend("SetMode", {QStringLiteral("rebind:shot=LOGO+Print")});
  for (int round = 0; round < 2; ++round) {
    SwitchOn();
    ASSERT_TRUE(IsOn());
    SwitchOff();
  }
  ASSERT_EQ(messages_.size(), 1) << messages_.join("\n").toStdString();
  EXPECT_TRUE(messages_[0].contains("LOGO+Print")) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains("ScreenShot")) << messages_[0].toStdString();
}

// A desktop that binds the keys at CreateSession and lists them in its answer (KDE 5.27) is asked nothing
// more: a BindShortcuts there opens the desktop's settings at every ON. Keys it left out are still asked
// for, alone; a desktop that lists none gets every key through BindShortcuts.
TEST_F(WithPortal, KeysBoundAtCreateSessionAreNotAskedForAgain) {
  const struct {
    const char* mode;
    std::vector<QString> asked;  // the keys BindShortcuts is called with, none when it is not called
  } cases[] = {{"create-binds", {}},
               {"create-binds:shot", {"show-hide"}},
               {"create-binds:show-hide", {"shot"}},
               {"", {"shot", "show-hide"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Backend("SetMode", {QString::fromLatin1(c.mode)});
    Backend("Clear");
    // Switching ON again and again (the way a user finds the keys work) asks the same each time.
    for (int round = 0; round < 3; ++round) {
      SwitchOn();
      ASSERT_TRUE(IsOn()) << messages_.join("\n").toStdString();
      // Later frontends keep only the CreateSession options they know: there the desktop binds nothing at
      // CreateSession, and every key is asked for through BindShortcuts.
      const bool handedOn = Events("create").back().value("options").toObject().contains("shortcuts");
      const std::vector<QString> asked = handedOn ? c.asked : std::vector<QString>{"shot", "show-hide"};
      const auto bound = Events("bind");
      ASSERT_EQ(bound.size(), asked.empty() ? 0u : static_cast<std::size_t>(round + 1));
      if (!bound.empty()) {
        const QJsonArray list = bound.back().value("shortcuts").toArray();
        ASSERT_EQ(static_cast<std::size_t>(list.size()), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i)
          EXPECT_EQ(list[static_cast<int>(i)].toArray()[0].toString(), asked[i]);
      }
      // Both keys work either way.
      ASSERT_NO_FATAL_FAILURE(BothKeysWork());
      SwitchOff();
      ASSERT_TRUE(IsOff());
    }
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
}

// A portal whose desktop binds no keys (CreateSession answered non-zero) is a desktop that keeps keys
// to itself: ON works and the user is told how to bind them.
TEST_F(WithPortal, NoDesktopBehindThePortalGivesTheAdvice) {
  Backend("SetMode", {QStringLiteral("refuse-create")});
  SwitchOn();
  ASSERT_TRUE(IsOn());
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].contains("bindsym Ctrl+Alt+less exec gapplication action org.example.kestrel shot\n"))
      << messages_[0].toStdString();
}

// No portal on the bus: ON works, the user is told once how to bind the current keys in the compositor
// (again only when the keys change), and the bus actions take the shots.
TEST_F(WithoutPortal, OnGivesTheBindingsOnceAndTheBusActionsWork) {
  BusActions actions([this](const std::string& action) {
    form_->RunHotKeyAction(action == kShotAction ? kShotHotKeyId : kShowHideHotKeyId);
  });
  ASSERT_EQ(actions.Problem(), "");
  SwitchOn();
  ASSERT_TRUE(IsOn());
  ASSERT_EQ(messages_.size(), 1);
  for (const char* line : {"\nbindsym Ctrl+Alt+less exec gapplication action org.example.kestrel shot\n",
                           "\nbindsym Ctrl+Alt+Shift+F12 exec gapplication action org.example.kestrel show-hide\n",
                           "~/.config/sway/config"})
    EXPECT_TRUE(messages_[0].contains(line)) << line << "\nin:\n" << messages_[0].toStdString();

  // Called as a compositor's key binding calls it (gapplication action), from another connection.
  test_->asyncCall(QDBusMessage::createMethodCall(kApplicationId, kApplicationPath,
                                                  QStringLiteral("org.freedesktop.Application"),
                                                  QStringLiteral("ActivateAction"))
                       << QStringLiteral("shot") << QVariantList() << QVariantMap());
  EXPECT_TRUE(WaitShots(1));

  SwitchOff();
  SwitchOn();
  EXPECT_EQ(messages_.size(), 1);
  SwitchOff();
  form_->htkSS->SetValue(Key(kCA, 0x74));
  SwitchOn();
  ASSERT_EQ(messages_.size(), 2);
  EXPECT_TRUE(messages_[1].contains("\nbindsym Ctrl+Alt+F5 exec gapplication action org.example.kestrel shot\n"))
      << messages_[1].toStdString();
}

// sway takes every line of the advice as it stands, for keys of every kind a field holds; a key sway
// does not know is refused, so the check can fail.
TEST_F(WithoutPortal, SwayAcceptsTheAdvisedLines) {
  const std::vector<HotKeyRequest> keys = {
      {1, {kCA, 0xE2}, "shot", "a shot"},       {2, {kCA | MOD_SHIFT, 0x7B}, "show-hide", "show or hide"},
      {3, {kCA, 'Q'}, "a", "letter"},           {4, {MOD_ALT, '7'}, "b", "digit"},
      {5, {kCA, 0x65}, "c", "keypad"},          {6, {kCA, 0xDB}, "d", "punctuation"},
      {7, {kCA, 0x2C}, "e", "print"},           {8, {MOD_CONTROL, 0xAF}, "f", "media"},
  };
  const QStringList lines = QString::fromStdString(CompositorBindingAdvice(keys, "sway")).split('\n');
  int bindings = 0;
  for (const QString& line : lines) {
    if (!line.startsWith("bindsym ")) continue;
    ++bindings;
    std::string reply;
    EXPECT_EQ(world->sway->SwayMsg(line.toStdString(), &reply), 0) << line.toStdString() << ": " << reply;
  }
  EXPECT_EQ(bindings, 8);
  EXPECT_NE(world->sway->SwayMsg("bindsym Ctrl+Alt+nosuchkey exec true"), 0);
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  using namespace kestrel;
  ::testing::InitGoogleTest(&argc, argv);
  World shared;
  world = &shared;
  const char* which = std::getenv("KESTREL_TEST_BUS");
  shared.unknownApp = which && std::string(which) == "portal-unknown-app";
  shared.withPortal = shared.unknownApp || (which && std::string(which) == "portal");
  try {
    if (!SwaySession::Installed()) throw std::runtime_error("skip: sway is not installed");
    if (!PortalBus::Installed()) throw std::runtime_error("skip: xdg-desktop-portal or python3-dbus is not installed");
    shared.bus = std::make_unique<PortalBus>(shared.unknownApp   ? PortalBus::With::kPortalUnknownApp
                                             : shared.withPortal ? PortalBus::With::kPortal
                                                                 : PortalBus::With::kNothing);
    test::SwayOptions sway;
    sway.resolution = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight);
    shared.sway = std::make_unique<SwaySession>(sway);
  } catch (const std::exception& e) {
    const std::string why = e.what();
    if (why.rfind("skip: ", 0) != 0) {
      std::cerr << why << std::endl;
      return 1;
    }
    shared.skip = why.substr(6);
  }
  // The session kestrel sees: Wayland (sway's screen copies), the test's bus, Qt without a display.
  if (shared.sway) setenv("WAYLAND_DISPLAY", shared.sway->WaylandDisplay().c_str(), 1);
  if (shared.bus) setenv("DBUS_SESSION_BUS_ADDRESS", shared.bus->Address().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("KESTREL_HOTKEYS");
  unsetenv("SWAYSOCK");  // the keys under test are the portal's, also when the tests run inside sway
  unsetenv("KESTREL_CAPTURE");
  int status = 0;
  {
    Application app(argc, argv);
    // The portal ties a connection to an app id at the first call that comes on it, none for a program
    // outside a sandbox: Qt's own calls at a desktop program's start (its platform theme reads the desktop's
    // settings through the portal) do so to the shared connection. One such call comes first here.
    if (shared.withPortal && shared.skip.empty()) {
      QDBusMessage early = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
          QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("CreateSession"));
      early << QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("early")},
                           {QStringLiteral("session_handle_token"), QStringLiteral("early")}};
      QDBusConnection::sessionBus().call(early, QDBus::Block, kWaitMs);
      QTest::qWait(200);  // its session opened
      QDBusConnection::sessionBus().call(
          QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                         QStringLiteral("/org/freedesktop/portal/desktop/session/%1/early")
                                             .arg(QDBusConnection::sessionBus().baseService().mid(1).replace('.', '_')),
                                         QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")),
          QDBus::Block, kWaitMs);
    }
    status = RUN_ALL_TESTS();
  }
  shared.sway.reset();
  shared.bus.reset();
  return status;
}

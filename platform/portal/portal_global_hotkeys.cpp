#include "platform/portal/portal_global_hotkeys.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <functional>

#include "platform/core/current_desktop.h"
#include "platform/keysyms/key_triggers.h"
#include "platform/portal/app_registration.h"
#include "platform/portal/binding_advice.h"
#include "platform/portal/portal_request.h"
#include "platform/portal/receiver.h"
#include "platform/portal/shortcut_list.h"

namespace kestrel {
namespace {

using portal::Call;
using portal::kPortalPath;
using portal::kPortalService;
using portal::Outcome;
using portal::Shortcut;
using portal::ShortcutList;
using portal::ShortcutsFrom;

const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// The desktop names the session's keys after the program and this token: the same every run, so a key the
// user changed in the desktop's settings stays changed.
const QString kSessionToken = QStringLiteral("kestrel");
// The portal may start on demand (up to 1.5 s measured).
constexpr int kAnswerWaitMs = 5000;
// How long an answer may take before the desktop is taken to be asking the user.
constexpr int kAskingAfterMs = 1000;

unsigned connections = 0;  // names this process's connections apart

// The backends whose leaving ends the portal's sessions without a word from the frontend, by desktop.
QStringList BackendsOf(const std::string& desktop) {
  QStringList names;
  for (const auto& [name, backend] : {std::pair{"KDE", "kde"}, {"GNOME", "gnome"}, {"Hyprland", "hyprland"}})
    if (DesktopNames(desktop, name)) names << QStringLiteral("org.freedesktop.impl.portal.desktop.") + QLatin1String(backend);
  return names;
}

ShortcutList ToShortcuts(const std::vector<HotKeyRequest>& keys) {
  ShortcutList list;
  for (const HotKeyRequest& k : keys) {
    QVariantMap properties;
    properties[QStringLiteral("description")] = QString::fromStdString(k.description);
    properties[QStringLiteral("preferred_trigger")] = QString::fromStdString(XdgTrigger(k.key));
    list << Shortcut{QString::fromStdString(k.name), properties};
  }
  return list;
}

// The wanted shortcuts the desktop has not listed as bound.
ShortcutList Unbound(const ShortcutList& wanted, const ShortcutList& bound) {
  ShortcutList left;
  for (const Shortcut& w : wanted)
    if (std::none_of(bound.begin(), bound.end(), [&](const Shortcut& b) { return b.id == w.id; })) left << w;
  return left;
}

// The portal answers with the session's path as a string, where an object path would be expected.
QString PathOf(const QVariant& value) {
  if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
  return value.toString();
}

Call ShortcutsCall(const QString& method, QVariantList args, QVariantMap options, int answerWithinMs) {
  Call call;
  call.interface = kShortcutsInterface;
  call.method = method;
  call.args = std::move(args);
  call.options = std::move(options);
  call.replyWithinMs = kAnswerWaitMs;
  call.answerWithinMs = answerWithinMs;
  return call;
}

}  // namespace

struct PortalGlobalHotKeys::Impl {
  HotKeyEvents events;
  // A connection of our own: the portal ties an app id to a connection at its first call, and Qt's own
  // portal calls at start (its settings) leave the shared one tied to a program without an app id, where
  // the Registry refuses kestrel's and KDE files the keys under the session's token instead of kestrel's name.
  // Each session opens on a connection of its own: the session's path holds the connection's name, and a
  // backend that outlived its frontend still holds the last session's path, where a new session of the
  // same path would never hear its keys.
  QString connectionName = QStringLiteral("kestrel-shortcuts-portal-%1").arg(++connections);
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
  bool sessionOpened = false;  // on this connection
  // The frontend or the desktop's backend leaving the bus ends the session without its Closed.
  std::unique_ptr<QDBusServiceWatcher> portalWatch;
  // The keys bound again after the session ended under them, while ON.
  bool renewing = false;
  // The session's Activated and ShortcutsChanged; the context of the waits below.
  portal::Receiver receiver{[this](const QDBusMessage& m) { SessionSignal(m); }};
  QString session;                  // while bound through the portal
  std::vector<HotKeyRequest> keys;  // registered, as bound
  std::string refusal;              // why the desktop did not bind the keys last asked for

  // The registration begun and not answered yet, and what its steps learnt so far. Its steps, one after
  // the other on the event loop's time: kestrel's app id, CreateSession, ListShortcuts, BindShortcuts.
  Done registered;
  Registration registration = 0;
  Registration registrations = 0;
  std::vector<HotKeyRequest> wanted;
  ShortcutList shortcuts;  // wanted, as the portal names them
  ShortcutList known;      // the keys the desktop says it has bound for kestrel already
  std::unique_ptr<portal::Request> request;  // the step in flight
  QTimer asking;                             // the desktop takes that long: it asks the user
  bool toldWaiting = false;
  // The last session's Close, until the portal has it: a session of the same name opens after it.
  QDBusPendingCallWatcher* closing = nullptr;
  std::function<void()> afterClose;

  explicit Impl(HotKeyEvents e) : events(std::move(e)) {
    portal::RegisterShortcutTypes();
    asking.setSingleShot(true);
    asking.setInterval(kAskingAfterMs);
    QObject::connect(&asking, &QTimer::timeout, &receiver, [this] { SetWaiting(true); });
    WatchPortal();
  }

  void WatchPortal() {
    portalWatch = std::make_unique<QDBusServiceWatcher>(kPortalService, bus, QDBusServiceWatcher::WatchForUnregistration);
    for (const QString& backend : BackendsOf(CurrentDesktop())) portalWatch->addWatchedService(backend);
    QObject::connect(portalWatch.get(), &QDBusServiceWatcher::serviceUnregistered, &receiver,
                     [this](const QString&) { SessionEnded(); });
  }

  // A fresh connection for the next session, once the last one was opened on this one.
  void Reconnect() {
    if (!sessionOpened) return;
    portalWatch.reset();
    QDBusConnection::disconnectFromBus(connectionName);
    connectionName = QStringLiteral("kestrel-shortcuts-portal-%1").arg(++connections);
    bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    sessionOpened = false;
    WatchPortal();
  }

  // The session ended under the keys (its Closed, the portal or its backend gone): a new session binds them
  // again, asking the user nothing where the desktop keeps them; where it does not bind one, that key is
  // lost with the desktop's reason.
  void SessionEnded() {
    if (session.isEmpty() || registered) return;  // a registration in flight hears the portal leave itself
    Subscribe(false);
    session.clear();
    std::vector<HotKeyRequest> held;
    held.swap(keys);
    renewing = true;
    Begin(held, [this](const HotKeyRegistration& answer) {
      renewing = false;
      for (const HotKeyAnswer& a : answer.keys)
        if (!a.taken && events.lost)
          events.lost({a.id, "the desktop's portal ended kestrel's keys, and binding them again failed" +
                                 (a.refusal.empty() ? std::string() : ": " + a.refusal)});
    });
  }

  ~Impl() {
    Cancel(registration);
    CloseSession();
    QDBusConnection::disconnectFromBus(connectionName);
  }

  // Sends the step's call; the registration goes on in next with its outcome.
  void Ask(const Call& call, void (Impl::*next)(const Outcome&)) {
    request = std::make_unique<portal::Request>(bus, call, [this, next](const Outcome& outcome) {
      request.reset();  // it has ended, and goes once its own handler returns
      (this->*next)(outcome);
    });
  }

  // The registration in flight given up: no answer comes to the main window, nothing stays bound.
  void Cancel(Registration which) {
    if (!registered || which != registration) return;
    request.reset();  // closed at the portal
    afterClose = nullptr;
    asking.stop();
    registered = nullptr;
    SetWaiting(false);
    CloseSession();
    keys.clear();
  }

  void SetWaiting(bool waiting) {
    if (waiting == toldWaiting) return;
    toldWaiting = waiting;
    if (events.waiting) events.waiting(waiting);
  }

  // Hands the answer to the main window; the registration ends with it. The desktop binds a program's
  // keys together: one reason serves every key it did not bind.
  void Conclude(const std::vector<bool>& taken, bool offered) {
    asking.stop();
    SetWaiting(false);
    Done done = std::move(registered);
    registered = nullptr;
    if (done) done(Answer(wanted, taken, offered));
  }

  HotKeyRegistration Answer(const std::vector<HotKeyRequest>& keys, const std::vector<bool>& taken,
                            bool offered) const {
    HotKeyRegistration answer;
    answer.offered = offered;
    for (std::size_t i = 0; i < keys.size(); ++i)
      answer.keys.push_back({keys[i].id, taken[i], taken[i] ? std::string() : refusal});
    return answer;
  }

  void Subscribe(bool on) {
    // 1.16 sends every session's Activated to everyone: SessionSignal keeps kestrel's own.
    for (const QString& signal : {QStringLiteral("Activated"), QStringLiteral("ShortcutsChanged")}) {
      if (on)
        bus.connect(QString(), kPortalPath, kShortcutsInterface, signal, &receiver, SLOT(Signal(QDBusMessage)));
      else
        bus.disconnect(QString(), kPortalPath, kShortcutsInterface, signal, &receiver, SLOT(Signal(QDBusMessage)));
    }
    if (on)
      bus.connect(QString(), session, kSessionInterface, QStringLiteral("Closed"), &receiver, SLOT(Signal(QDBusMessage)));
    else
      bus.disconnect(QString(), session, kSessionInterface, QStringLiteral("Closed"), &receiver,
                     SLOT(Signal(QDBusMessage)));
  }

  // Closes the session without waiting; the next session of the same name opens once the portal has it.
  void CloseSession() {
    if (session.isEmpty()) return;
    Subscribe(false);
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, session, kSessionInterface, QStringLiteral("Close")),
                      kAnswerWaitMs),
        &receiver);
    closing = watcher;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &receiver, [this, watcher] {
      watcher->deleteLater();
      if (closing != watcher) return;
      closing = nullptr;
      if (std::function<void()> next = std::move(afterClose)) next();
    });
    session.clear();
  }

  HotKeyRequest* KeyNamed(const QString& name) {
    for (HotKeyRequest& k : keys)
      if (QString::fromStdString(k.name) == name) return &k;
    return nullptr;
  }

  void SessionSignal(const QDBusMessage& m) {
    const QVariantList args = m.arguments();
    if (m.member() == QLatin1String("Closed")) {
      if (!session.isEmpty() && m.path() == session) SessionEnded();
      return;
    }
    if (session.isEmpty() || args.size() < 2 || PathOf(args.at(0)) != session) return;
    if (m.member() == QLatin1String("ShortcutsChanged")) return CheckTriggers(ShortcutsFrom(args.at(1)));
    // No shot before the registration has ended: the switch is not ON yet.
    if (registered) return;
    if (const HotKeyRequest* key = KeyNamed(args.at(1).toString()); key && events.pressed) events.pressed(key->id);
  }

  // Tells the main window of every key the desktop bound to something else than what was asked.
  void CheckTriggers(const ShortcutList& bound) {
    for (const Shortcut& s : bound) {
      HotKeyRequest* key = KeyNamed(s.id);
      const QString text = s.properties.value(QStringLiteral("trigger_description")).toString();
      // No words: the desktop says nothing about the trigger, so nothing is known to differ.
      if (!key || text.isEmpty()) continue;
      const ParsedTrigger parsed = ParseTrigger(text.toStdString());
      const HotKey bound = parsed.key;  // none when the words name no key a field can hold
      if (parsed.known && bound == key->key) continue;
      const HotKeyRebinding rebinding{key->id, bound, text.toStdString()};
      if (parsed.known) key->key = bound;
      if (events.rebound) events.rebound(rebinding);
    }
  }

  // Keeps why the desktop did not bind the keys, in words for the user.
  void Refused(const Outcome& answer) {
    refusal = BindingRefusal(answer.kind == Outcome::Kind::kAnswered, answer.code, CurrentDesktop());
  }

  Registration Begin(const std::vector<HotKeyRequest>& requests, Done done) {
    const Registration id = ++registrations;
    refusal.clear();
    const auto refuseAll = [&] {
      done(Answer(requests, std::vector<bool>(requests.size(), false), true));
      return id;
    };
    if (registered || requests.empty() || !keys.empty()) return refuseAll();
    // A key without a keysym name cannot be asked of the portal.
    for (const HotKeyRequest& r : requests)
      if (XdgTrigger(r.key).empty() || r.name.empty()) {
        refusal = "the desktop has no name for one of the keys";
        return refuseAll();
      }
    registered = std::move(done);
    registration = id;
    wanted = requests;
    shortcuts = ToShortcuts(requests);
    known.clear();
    if (closing)
      afterClose = [this] { Introduce(); };
    else
      Introduce();
    return id;
  }

  // The portal learns kestrel's app id before any other call on the connection.
  void Introduce() {
    Reconnect();
    portal::BeginRegisterAppId(bus, &receiver, [this](bool) {
      if (registered) CreateSession();
    });
  }

  void CreateSession() {
    QVariantMap options;
    options[QStringLiteral("session_handle_token")] = kSessionToken;
    // KDE 5.27 registers only the keys named here; later portals ignore the extra key.
    options[QStringLiteral("shortcuts")] = QVariant::fromValue(shortcuts);
    Ask(ShortcutsCall(QStringLiteral("CreateSession"), {}, options, kAnswerWaitMs), &Impl::Created);
  }

  void Created(const Outcome& created) {
    session = created.Granted() ? PathOf(created.results.value(QStringLiteral("session_handle"))) : QString();
    if (session.isEmpty()) {
      Refused(created);
      // Every non-zero answer to CreateSession means no desktop behind the portal binds keys.
      return Answered(std::vector<bool>(wanted.size(), false),
                      created.Reached() && (created.kind != Outcome::Kind::kAnswered || created.code == 0));
    }
    keys = wanted;
    sessionOpened = true;
    Subscribe(true);
    // Desktops that register the keys at CreateSession (KDE 5.27) say there what they bound.
    known = ShortcutsFrom(created.results.value(QStringLiteral("shortcuts")));
    // Desktops that keep a program's keys from one session to the next list them.
    Ask(ShortcutsCall(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session))}, {}, kAnswerWaitMs),
        &Impl::Listed);
  }

  // Asks the desktop for the keys it does not list yet: asking again for keys it has makes some desktops
  // open their settings or a dialog at every ON.
  void Listed(const Outcome& listed) {
    if (listed.Granted()) known += ShortcutsFrom(listed.results.value(QStringLiteral("shortcuts")));
    const ShortcutList unbound = Unbound(shortcuts, known);
    if (unbound.isEmpty()) {
      CheckTriggers(known);
      return Answered(std::vector<bool>(wanted.size(), true), true);
    }
    // The desktop may ask the user first (GNOME's "Add Keyboard Shortcuts"), and its dialog stays as long
    // as the user lets it: only the answer or the portal leaving the bus ends the wait. The main window
    // says so when the answer has not come within a moment.
    Ask(ShortcutsCall(QStringLiteral("BindShortcuts"),
                      {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(unbound), QString()}, {},
                      portal::kUntilAnswered),
        &Impl::Bound);
    asking.start();
  }

  void Bound(const Outcome& bound) {
    const ShortcutList listed = ShortcutsFrom(bound.results.value(QStringLiteral("shortcuts")));
    // A code 0 binds the keys asked for (KDE 5.27 lists them only at CreateSession); the keys the
    // desktop lists, here or before, are bound whatever the code says (GNOME 48 answers 2 after the
    // user added them).
    std::vector<bool> taken(wanted.size(), bound.Granted());
    const auto listedIn = [&](const ShortcutList& list) {
      for (std::size_t i = 0; i < wanted.size(); ++i)
        for (const Shortcut& s : list)
          if (s.id == QString::fromStdString(wanted[i].name)) taken[i] = true;
    };
    listedIn(known);
    listedIn(listed);
    if (std::find(taken.begin(), taken.end(), true) == taken.end()) {
      CloseSession();
      keys.clear();
      Refused(bound);
      return Answered(taken, true);
    }
    if (std::find(taken.begin(), taken.end(), false) != taken.end()) {
      Refused(bound);  // why the others are not bound
      keys.clear();
      for (std::size_t i = 0; i < wanted.size(); ++i)
        if (taken[i]) keys.push_back(wanted[i]);
    }
    CheckTriggers(known);
    CheckTriggers(listed);
    Answered(taken, true);
  }

  // The portal's answer to the registration: for each key whether it is bound, and whether the portal
  // offers GlobalShortcuts at all (where it does not, another way may serve).
  void Answered(const std::vector<bool>& taken, bool offered) {
    Conclude(taken, offered || std::find(taken.begin(), taken.end(), true) != taken.end());
  }
};

PortalGlobalHotKeys::PortalGlobalHotKeys(HotKeyEvents events) : impl_(std::make_unique<Impl>(std::move(events))) {}

PortalGlobalHotKeys::~PortalGlobalHotKeys() = default;

GlobalHotKeys::Registration PortalGlobalHotKeys::Begin(const std::vector<HotKeyRequest>& keys, Done done) {
  return impl_->Begin(keys, std::move(done));
}

void PortalGlobalHotKeys::Cancel(Registration registration) { impl_->Cancel(registration); }

bool PortalGlobalHotKeys::Release(int id) {
  if (impl_->renewing) {
    // Let go while being bound again: it is not asked for any more, nor bound.
    auto& wanted = impl_->wanted;
    const auto it = std::find_if(wanted.begin(), wanted.end(), [id](const HotKeyRequest& k) { return k.id == id; });
    if (it == wanted.end()) return false;
    wanted.erase(it);
    impl_->shortcuts = ToShortcuts(wanted);
    auto& keys = impl_->keys;
    keys.erase(std::remove_if(keys.begin(), keys.end(), [id](const HotKeyRequest& k) { return k.id == id; }), keys.end());
    if (wanted.empty()) {
      impl_->renewing = false;
      impl_->Cancel(impl_->registration);
    }
    return true;
  }
  auto& keys = impl_->keys;
  const auto it = std::find_if(keys.begin(), keys.end(), [id](const HotKeyRequest& k) { return k.id == id; });
  if (it == keys.end()) return false;
  keys.erase(it);
  if (keys.empty()) impl_->CloseSession();
  return true;
}

std::string PortalGlobalHotKeys::SessionHandle() const { return impl_->session.toStdString(); }

}  // namespace kestrel

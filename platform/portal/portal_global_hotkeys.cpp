#include "platform/portal/portal_global_hotkeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <functional>

#include "platform/core/current_desktop.h"
#include "platform/portal/app_registration.h"
#include "platform/portal/binding_advice.h"
#include "platform/keysyms/key_triggers.h"

namespace kestrel::portal_detail {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct Shortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& arg, const Shortcut& s) {
  arg.beginStructure();
  arg << s.id << s.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Shortcut& s) {
  arg.beginStructure();
  arg >> s.id >> s.properties;
  arg.endStructure();
  return arg;
}

// Receives the portal's signals; the owner sets what each one does.
class Listener : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QDBusMessage&)> onResponse, onActivated, onChanged;

 public slots:
  void Response(const QDBusMessage& m) {
    if (onResponse) onResponse(m);
  }
  void Activated(const QDBusMessage& m) {
    if (onActivated) onActivated(m);
  }
  void ShortcutsChanged(const QDBusMessage& m) {
    if (onChanged) onChanged(m);
  }
};

}  // namespace kestrel::portal_detail

Q_DECLARE_METATYPE(kestrel::portal_detail::Shortcut)

namespace kestrel {
namespace {

using portal_detail::Listener;
using portal_detail::Shortcut;
using ShortcutList = QList<Shortcut>;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// The desktop names the session's keys after the program and this token: the same every run, so a key the
// user changed in the desktop's settings stays changed.
const QString kSessionToken = QStringLiteral("kestrel");
// The portal may start on demand (up to 1.5 s measured).
constexpr int kAnswerWaitMs = 5000;
// BindShortcuts may wait on the user: GNOME answers only once its "Add Keyboard Shortcuts" dialog is, and
// that dialog stays as long as the user lets it. Only the portal leaving the bus ends the wait.
constexpr int kUntilAnswered = -1;
// How long an answer may take before the desktop is taken to be asking the user.
constexpr int kAskingAfterMs = 1000;

unsigned connections = 0;  // names this process's connections apart

ShortcutList ToShortcuts(const std::vector<HotKeyRequest>& keys) {
  ShortcutList list;
  for (const HotKeyRequest& k : keys) {
    QVariantMap properties;
    properties[QStringLiteral("description")] = QString::fromStdString(k.description);
    properties[QStringLiteral("preferred_trigger")] = QString::fromStdString(XdgTrigger(k.key.modifiers, k.key.virtualKey));
    list << Shortcut{QString::fromStdString(k.name), properties};
  }
  return list;
}

ShortcutList FromArgument(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<ShortcutList>(value.value<QDBusArgument>());
  return value.value<ShortcutList>();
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

}  // namespace

struct PortalGlobalHotKeys::Impl {
  HotKeyEvents events;
  // A connection of our own: the portal ties an app id to a connection at its first call, and Qt's own
  // portal calls at start (its settings) leave the shared one tied to a program without an app id, where
  // the Registry refuses kestrel's and KDE files the keys under the session's token instead of kestrel's name.
  QString connectionName = QStringLiteral("kestrel-shortcuts-portal-%1").arg(++connections);
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
  Listener listener;
  QString session;                // while bound through the portal
  std::vector<HotKeyRequest> keys;  // registered, as bound
  std::string refusal;               // why the desktop did not bind the keys last asked for

  struct Answer {
    bool offered = false;  // the call reached a portal that has the method
    bool came = false;     // its Response came in time
    uint code = 2;
    QVariantMap results;
  };
  using Answered = std::function<void(const Answer&)>;

  // A request-style call whose Response comes later, on the event loop. At most one is in flight.
  struct Request {
    unsigned serial = 0;
    QString path;
    Listener* receiver = nullptr;  // its Response, its time-out and the portal's leaving; owns its timers
    Answered answered;
  };
  std::unique_ptr<Request> request;
  unsigned serials = 0;
  // The registration begun and not answered yet.
  Done registered;
  Registration registration = 0;
  Registration registrations = 0;
  bool toldWaiting = false;

  explicit Impl(HotKeyEvents e) : events(std::move(e)) {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<ShortcutList>();
    listener.onActivated = [this](const QDBusMessage& m) { Activated(m); };
    listener.onChanged = [this](const QDBusMessage& m) { Changed(m); };
  }

  ~Impl() {
    Cancel(registration);
    CloseSession();
    QDBusConnection::disconnectFromBus(connectionName);
  }

  bool Current(unsigned serial) const { return request && request->serial == serial; }

  // Sends a request-style method; answered runs once, later, on the event loop: with the Response, with no
  // answer after answerWaitMs from the call's reply (kUntilAnswered: until the portal leaves the bus), or
  // as not offered when the call itself fails. The Response is subscribed to before the call, at the path
  // the portal will give the request.
  void Send(const QString& method, QVariantList args, QVariantMap options, int answerWaitMs, Answered answered) {
    // Unique for the connection's life, across instances too: a request the portal still holds (one
    // given up on) keeps its path.
    static unsigned requests = 0;
    const QString token = QStringLiteral("kestrel_%1").arg(++requests);
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    auto r = std::make_unique<Request>();
    r->serial = ++serials;
    r->path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    r->answered = std::move(answered);
    r->receiver = new Listener;
    const unsigned serial = r->serial;
    r->receiver->onResponse = [this, serial](const QDBusMessage& m) {
      if (!Current(serial) || m.path() != request->path || m.arguments().size() < 2) return;
      Answer answer;
      answer.offered = answer.came = true;
      answer.code = m.arguments().at(0).toUInt();
      answer.results = qdbus_cast<QVariantMap>(m.arguments().at(1));
      Finish(answer);
    };
    // Out of time, or the portal left the bus: the call reached it, and no answer came.
    const auto unanswered = [this, serial] {
      if (!Current(serial)) return;
      Answer none;
      none.offered = true;
      Finish(none);
    };
    auto* timer = new QTimer(r->receiver);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, r->receiver, unanswered);
    auto* gone = new QDBusServiceWatcher(kPortalService, bus, QDBusServiceWatcher::WatchForUnregistration, r->receiver);
    QObject::connect(gone, &QDBusServiceWatcher::serviceUnregistered, r->receiver, unanswered);
    bus.connect(QString(), r->path, kRequestInterface, QStringLiteral("Response"), r->receiver,
                SLOT(Response(QDBusMessage)));
    options[QStringLiteral("handle_token")] = token;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, method);
    args << options;
    call.setArguments(args);
    auto* reply = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerWaitMs), r->receiver);
    QObject::connect(reply, &QDBusPendingCallWatcher::finished, r->receiver,
                     [this, serial, timer, answerWaitMs](QDBusPendingCallWatcher* w) {
                       if (!Current(serial)) return;
                       if (w->isError()) {
                         Finish(Answer{});
                         return;
                       }
                       if (answerWaitMs != kUntilAnswered) timer->start(answerWaitMs);
                     });
    request = std::move(r);
  }

  // Ends the request in flight, and withdraws it when the portal still holds it, so that a late answer
  // binds nothing. Its receiver goes once the event that came to it is handled.
  std::unique_ptr<Request> Withdraw(bool unanswered) {
    std::unique_ptr<Request> r = std::move(request);
    if (!r) return r;
    bus.disconnect(QString(), r->path, kRequestInterface, QStringLiteral("Response"), r->receiver,
                   SLOT(Response(QDBusMessage)));
    // Its time-out, the portal's leaving and the call's reply reach nothing more.
    for (QObject* child : r->receiver->children()) QObject::disconnect(child, nullptr, r->receiver, nullptr);
    if (unanswered)
      bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, r->path, kRequestInterface, QStringLiteral("Close")));
    return r;
  }

  void Finish(const Answer& answer) {
    std::unique_ptr<Request> r = Withdraw(answer.offered && !answer.came);
    r->receiver->deleteLater();
    r->answered(answer);
  }

  // The registration in flight given up: no answer comes to the main window, nothing stays bound.
  void Cancel(Registration which) {
    if (!registered || which != registration) return;
    if (std::unique_ptr<Request> r = Withdraw(true)) delete r->receiver;  // never inside its own slots here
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
  void Conclude(const std::vector<HotKeyRequest>& wanted, const std::vector<bool>& taken, bool offered) {
    SetWaiting(false);
    Done done = std::move(registered);
    registered = nullptr;
    if (done) done(Outcome(wanted, taken, offered));
  }

  HotKeyRegistration Outcome(const std::vector<HotKeyRequest>& wanted, const std::vector<bool>& taken,
                             bool offered) const {
    HotKeyRegistration answer;
    answer.offered = offered;
    for (std::size_t i = 0; i < wanted.size(); ++i)
      answer.keys.push_back({wanted[i].id, taken[i], taken[i] ? std::string() : refusal});
    return answer;
  }

  void ConnectSignals() {
    // 1.16 sends every session's Activated to everyone: Activated() keeps kestrel's own.
    bus.connect(QString(), kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), &listener,
                SLOT(Activated(QDBusMessage)));
    bus.connect(QString(), kPortalPath, kShortcutsInterface, QStringLiteral("ShortcutsChanged"), &listener,
                SLOT(ShortcutsChanged(QDBusMessage)));
  }

  void DisconnectSignals() {
    bus.disconnect(QString(), kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), &listener,
                   SLOT(Activated(QDBusMessage)));
    bus.disconnect(QString(), kPortalPath, kShortcutsInterface, QStringLiteral("ShortcutsChanged"), &listener,
                   SLOT(ShortcutsChanged(QDBusMessage)));
  }

  void CloseSession() {
    if (session.isEmpty()) return;
    DisconnectSignals();
    // Waited for: switching ON again opens a session of the same name.
    bus.call(QDBusMessage::createMethodCall(kPortalService, session, kSessionInterface, QStringLiteral("Close")),
             QDBus::Block, kAnswerWaitMs);
    session.clear();
  }

  HotKeyRequest* KeyNamed(const QString& name) {
    for (HotKeyRequest& k : keys)
      if (QString::fromStdString(k.name) == name) return &k;
    return nullptr;
  }

  void Activated(const QDBusMessage& m) {
    const QVariantList args = m.arguments();
    // No shot before the registration has ended: the switch is not ON yet.
    if (session.isEmpty() || registered || args.size() < 2 || PathOf(args.at(0)) != session) return;
    if (const HotKeyRequest* key = KeyNamed(args.at(1).toString()); key && events.pressed) events.pressed(key->id);
  }

  void Changed(const QDBusMessage& m) {
    const QVariantList args = m.arguments();
    if (session.isEmpty() || args.size() < 2 || PathOf(args.at(0)) != session) return;
    CheckTriggers(FromArgument(args.at(1)));
  }

  // Tells the main window of every key the desktop bound to something else than what was asked.
  void CheckTriggers(const ShortcutList& bound) {
    for (const Shortcut& s : bound) {
      HotKeyRequest* key = KeyNamed(s.id);
      const QString text = s.properties.value(QStringLiteral("trigger_description")).toString();
      // No words: the desktop says nothing about the trigger, so nothing is known to differ.
      if (!key || text.isEmpty()) continue;
      const ParsedTrigger parsed = ParseTrigger(text.toStdString());
      const HotKey bound{parsed.modifiers, parsed.known ? parsed.virtualKey : 0};
      if (parsed.known && bound == key->key) continue;
      const HotKeyRebinding rebinding{key->id, bound, text.toStdString()};
      if (parsed.known) key->key = bound;
      if (events.rebound) events.rebound(rebinding);
    }
  }

  // Keeps why the desktop did not bind the keys, in words for the user.
  void Refused(const Answer& answer) { refusal = BindingRefusal(answer.came, answer.code, CurrentDesktop()); }

  // Opens a session and binds the keys in it, each step on the event loop's time. Then done gets, for
  // each key, whether it is bound (none when the desktop refuses or does not answer), and whether the
  // portal offers GlobalShortcuts at all.
  using Bound = std::function<void(const std::vector<bool>& taken, bool offered)>;
  void BeginBind(const std::vector<HotKeyRequest>& wanted, Bound done) {
    portal::RegisterAppId(bus);
    const ShortcutList shortcuts = ToShortcuts(wanted);
    QVariantMap createOptions;
    createOptions[QStringLiteral("session_handle_token")] = kSessionToken;
    // KDE 5.27 registers only the keys named here; later portals ignore the extra key.
    createOptions[QStringLiteral("shortcuts")] = QVariant::fromValue(shortcuts);
    Send(QStringLiteral("CreateSession"), {}, createOptions, kAnswerWaitMs,
         [this, wanted, shortcuts, done](const Answer& created) {
           // Every non-zero answer to CreateSession means no desktop behind the portal binds keys.
           const bool offered = created.offered && (!created.came || created.code == 0);
           session = created.came && created.code == 0
                         ? PathOf(created.results.value(QStringLiteral("session_handle")))
                         : QString();
           if (session.isEmpty()) {
             Refused(created);
             done(std::vector<bool>(wanted.size(), false), offered);
             return;
           }
           keys = wanted;
           ConnectSignals();
           // Desktops that register the keys at CreateSession (KDE 5.27) say there what they bound.
           const ShortcutList atCreate = FromArgument(created.results.value(QStringLiteral("shortcuts")));
           // Desktops that keep a program's keys from one session to the next list them here.
           Send(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session))}, {}, kAnswerWaitMs,
                [this, wanted, shortcuts, atCreate, done](const Answer& listedAnswer) {
                  ShortcutList known = atCreate;
                  if (listedAnswer.came && listedAnswer.code == 0)
                    known += FromArgument(listedAnswer.results.value(QStringLiteral("shortcuts")));
                  BindUnbound(wanted, shortcuts, known, done);
                });
         });
  }

  // Asks the desktop for the keys it does not list yet: asking again for keys it has makes some desktops
  // open their settings or a dialog at every ON.
  void BindUnbound(const std::vector<HotKeyRequest>& wanted, const ShortcutList& shortcuts, const ShortcutList& known,
                   const Bound& done) {
    const ShortcutList unbound = Unbound(shortcuts, known);
    if (unbound.isEmpty()) {
      CheckTriggers(known);
      done(std::vector<bool>(wanted.size(), true), true);
      return;
    }
    // The desktop may ask the user first (GNOME's "Add Keyboard Shortcuts"): the main window says so when
    // the answer has not come within a moment.
    Send(QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(unbound), QString()}, {}, kUntilAnswered,
         [this, wanted, known, done](const Answer& bound) {
           const ShortcutList listed = FromArgument(bound.results.value(QStringLiteral("shortcuts")));
           // A code 0 binds the keys asked for (KDE 5.27 lists them only at CreateSession); the keys the
           // desktop lists, here or before, are bound whatever the code says (GNOME 48 answers 2 after the
           // user added them).
           std::vector<bool> taken(wanted.size(), bound.came && bound.code == 0);
           for (std::size_t i = 0; i < wanted.size(); ++i)
             for (const ShortcutList* list : {&known, &listed})
               for (const Shortcut& s : *list)
                 if (s.id == QString::fromStdString(wanted[i].name)) taken[i] = true;
           if (std::find(taken.begin(), taken.end(), true) == taken.end()) {
             CloseSession();
             keys.clear();
             Refused(bound);
             done(taken, true);
             return;
           }
           if (std::find(taken.begin(), taken.end(), false) != taken.end()) {
             Refused(bound);  // why the others are not bound
             keys.clear();
             for (std::size_t i = 0; i < wanted.size(); ++i)
               if (taken[i]) keys.push_back(wanted[i]);
           }
           CheckTriggers(known);
           CheckTriggers(listed);
           done(taken, true);
         });
    const unsigned serial = request->serial;
    QTimer::singleShot(kAskingAfterMs, &listener, [this, serial] {
      if (Current(serial)) SetWaiting(true);
    });
  }

  Registration Begin(const std::vector<HotKeyRequest>& requests, Done done) {
    const Registration id = ++registrations;
    refusal.clear();
    const auto refuseAll = [&] {
      done(Outcome(requests, std::vector<bool>(requests.size(), false), true));
      return id;
    };
    if (registered || requests.empty() || !keys.empty()) return refuseAll();
    // A key without a keysym name cannot be asked of the portal.
    for (const HotKeyRequest& r : requests)
      if (XdgTrigger(r.key.modifiers, r.key.virtualKey).empty() || r.name.empty()) {
        refusal = "the desktop has no name for one of the keys";
        return refuseAll();
      }
    registered = std::move(done);
    registration = id;
    BeginBind(requests, [this, requests](const std::vector<bool>& taken, bool offered) {
      Conclude(requests, taken, offered || std::find(taken.begin(), taken.end(), true) != taken.end());
    });
    return id;
  }
};

PortalGlobalHotKeys::PortalGlobalHotKeys(HotKeyEvents events) : impl_(std::make_unique<Impl>(std::move(events))) {}

PortalGlobalHotKeys::~PortalGlobalHotKeys() = default;

GlobalHotKeys::Registration PortalGlobalHotKeys::Begin(const std::vector<HotKeyRequest>& keys, Done done) {
  return impl_->Begin(keys, std::move(done));
}

void PortalGlobalHotKeys::Cancel(Registration registration) { impl_->Cancel(registration); }

bool PortalGlobalHotKeys::Release(int id) {
  auto& keys = impl_->keys;
  const auto it = std::find_if(keys.begin(), keys.end(), [id](const HotKeyRequest& k) { return k.id == id; });
  if (it == keys.end()) return false;
  keys.erase(it);
  if (keys.empty()) impl_->CloseSession();
  return true;
}

std::string PortalGlobalHotKeys::SessionHandle() const { return impl_->session.toStdString(); }

}  // namespace kestrel

#include "portal_global_hotkeys.moc"

#include "platform/portal/portal_global_hotkeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

#include <functional>

#include "platform/core/current_desktop.h"
#include "platform/portal/app_registration.h"
#include "platform/portal/binding_advice.h"
#include "platform/portal/key_triggers.h"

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

ShortcutList ToShortcuts(const std::vector<HotKeyRequest>& keys) {
  ShortcutList list;
  for (const HotKeyRequest& k : keys) {
    QVariantMap properties;
    properties[QStringLiteral("description")] = QString::fromStdString(k.description);
    properties[QStringLiteral("preferred_trigger")] = QString::fromStdString(XdgTrigger(k.modifiers, k.virtualKey));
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
  Handler onHotKey;
  RebindHandler onRebind;
  Mode mode;
  std::unique_ptr<GlobalHotKeys> otherwise;  // the desktop's own keys where the portal has none
  bool delegated = false;                    // the keys went to `otherwise`
  QDBusConnection bus = QDBusConnection::sessionBus();
  Listener listener;
  QString session;                // while bound through the portal
  bool advising = false;          // registered without keys: the user binds them in the compositor
  std::vector<HotKeyRequest> keys;  // registered, as bound
  std::string refusal;               // why the desktop did not bind the keys last asked for

  Impl(Handler h, Mode m) : onHotKey(std::move(h)), mode(m) {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<ShortcutList>();
    listener.onActivated = [this](const QDBusMessage& m) { Activated(m); };
    listener.onChanged = [this](const QDBusMessage& m) { Changed(m); };
  }

  ~Impl() { CloseSession(); }

  struct Answer {
    bool offered = false;  // the call reached a portal that has the method
    bool came = false;     // its Response came in time
    uint code = 2;
    QVariantMap results;
  };

  // Calls a request-style method and waits for its Response, at most answerWaitMs (kUntilAnswered: while
  // the portal is on the bus). The Response is subscribed to before the call, at the path the portal
  // will give the request.
  Answer Ask(const QString& method, QVariantList args, QVariantMap options, int answerWaitMs = kAnswerWaitMs) {
    Answer answer;
    if (!bus.isConnected()) return answer;
    // Unique for the connection's life, across instances too: a request the portal still holds (one
    // given up on) keeps its path.
    static unsigned requests = 0;
    const QString token = QStringLiteral("kestrel_%1").arg(++requests);
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    QEventLoop loop;
    listener.onResponse = [&](const QDBusMessage& m) {
      if (m.path() != path || m.arguments().size() < 2) return;
      answer.came = true;
      answer.code = m.arguments().at(0).toUInt();
      answer.results = qdbus_cast<QVariantMap>(m.arguments().at(1));
      loop.quit();
    };
    bus.connect(QString(), path, kRequestInterface, QStringLiteral("Response"), &listener,
                SLOT(Response(QDBusMessage)));
    options[QStringLiteral("handle_token")] = token;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, method);
    args << options;
    call.setArguments(args);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerWaitMs);
    answer.offered = reply.type() == QDBusMessage::ReplyMessage;
    if (answer.offered && !answer.came) {
      QTimer timer;
      timer.setSingleShot(true);
      QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
      if (answerWaitMs != kUntilAnswered) timer.start(answerWaitMs);
      QDBusServiceWatcher gone(kPortalService, bus, QDBusServiceWatcher::WatchForUnregistration);
      QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
      loop.exec();
    }
    bus.disconnect(QString(), path, kRequestInterface, QStringLiteral("Response"), &listener,
                   SLOT(Response(QDBusMessage)));
    listener.onResponse = nullptr;
    // An unanswered request is withdrawn, so that a late answer binds nothing.
    if (answer.offered && !answer.came)
      bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, path, kRequestInterface, QStringLiteral("Close")));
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
    if (session.isEmpty() || args.size() < 2 || PathOf(args.at(0)) != session) return;
    if (const HotKeyRequest* key = KeyNamed(args.at(1).toString()); key && onHotKey) onHotKey(key->id);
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
      if (parsed.known && parsed.modifiers == key->modifiers && parsed.virtualKey == key->virtualKey) continue;
      HotKeyRebinding rebinding{key->id, parsed.modifiers, parsed.known ? parsed.virtualKey : 0, text.toStdString()};
      if (parsed.known) {
        key->modifiers = parsed.modifiers;
        key->virtualKey = parsed.virtualKey;
      }
      if (onRebind) onRebind(rebinding);
    }
  }

  // Keeps why the desktop did not bind the keys, in words for the user.
  void Refused(const Answer& answer) {
    refusal = !answer.came        ? "the desktop did not answer"
              : answer.code == 1 ? "the binding was cancelled"
                                 : "the desktop refused it";
  }

  // Opens a session and binds the keys in it: for each key, whether it is bound (none when the desktop
  // refuses or does not answer). *offered says whether the portal offers GlobalShortcuts at all.
  std::vector<bool> Bind(const std::vector<HotKeyRequest>& wanted, bool* offered) {
    const std::vector<bool> none(wanted.size(), false);
    portal::RegisterAppId(bus);
    const ShortcutList shortcuts = ToShortcuts(wanted);
    QVariantMap createOptions;
    createOptions[QStringLiteral("session_handle_token")] = kSessionToken;
    // KDE 5.27 registers only the keys named here; later portals ignore the extra key.
    createOptions[QStringLiteral("shortcuts")] = QVariant::fromValue(shortcuts);
    const Answer created = Ask(QStringLiteral("CreateSession"), {}, createOptions);
    // Every non-zero answer to CreateSession means no desktop behind the portal binds keys.
    *offered = created.offered && (!created.came || created.code == 0);
    session = created.came && created.code == 0 ? PathOf(created.results.value(QStringLiteral("session_handle")))
                                                : QString();
    if (session.isEmpty()) {
      Refused(created);
      return none;
    }
    keys = wanted;
    ConnectSignals();
    // Desktops that register the keys at CreateSession (KDE 5.27) say there what they bound.
    const ShortcutList atCreate = FromArgument(created.results.value(QStringLiteral("shortcuts")));
    CheckTriggers(atCreate);
    // Asking such a desktop again makes it open its settings at every ON: only keys still unbound are asked.
    const ShortcutList unbound = Unbound(shortcuts, atCreate);
    if (unbound.isEmpty()) return std::vector<bool>(wanted.size(), true);
    const Answer bound = Ask(QStringLiteral("BindShortcuts"),
                             {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(unbound), QString()},
                             {}, kUntilAnswered);
    const ShortcutList listed = FromArgument(bound.results.value(QStringLiteral("shortcuts")));
    // A code 0 binds the keys asked for (KDE 5.27 lists them only at CreateSession); the keys the desktop
    // lists, here or at CreateSession, are bound whatever the code says (GNOME 48 answers 2 after the user
    // added them).
    std::vector<bool> taken(wanted.size(), bound.came && bound.code == 0);
    for (std::size_t i = 0; i < wanted.size(); ++i)
      for (const ShortcutList* list : {&atCreate, &listed})
        for (const Shortcut& s : *list)
          if (s.id == QString::fromStdString(wanted[i].name)) taken[i] = true;
    if (std::find(taken.begin(), taken.end(), true) == taken.end()) {
      CloseSession();
      keys.clear();
      Refused(bound);
      return none;
    }
    if (std::find(taken.begin(), taken.end(), false) != taken.end()) {
      Refused(bound);  // why the others are not bound
      keys.clear();
      for (std::size_t i = 0; i < wanted.size(); ++i)
        if (taken[i]) keys.push_back(wanted[i]);
    }
    CheckTriggers(listed);
    return taken;
  }
};

PortalGlobalHotKeys::PortalGlobalHotKeys(Handler onHotKey, Mode mode, std::unique_ptr<GlobalHotKeys> otherwise)
    : impl_(std::make_unique<Impl>(std::move(onHotKey), mode)) {
  impl_->otherwise = std::move(otherwise);
}

PortalGlobalHotKeys::~PortalGlobalHotKeys() = default;

bool PortalGlobalHotKeys::RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) {
  HotKeyRequest key{id, modifiers, virtualKey, "key-" + std::to_string(id), "kestrel's hot key " + std::to_string(id)};
  return RegisterHotKeys({key}).front();
}

std::vector<bool> PortalGlobalHotKeys::RegisterHotKeys(const std::vector<HotKeyRequest>& requests) {
  std::vector<bool> none(requests.size(), false);
  impl_->refusal.clear();
  impl_->delegated = false;
  if (requests.empty() || !impl_->keys.empty()) return none;
  // A key without a keysym name can be neither asked of the portal nor written in a binding.
  for (const HotKeyRequest& r : requests)
    if (XdgTrigger(r.modifiers, r.virtualKey).empty() || r.name.empty()) {
      impl_->refusal = "the desktop has no name for one of the keys";
      return none;
    }
  if (impl_->mode != Mode::kAdvice) {
    bool offered = false;
    const std::vector<bool> taken = impl_->Bind(requests, &offered);
    if (std::find(taken.begin(), taken.end(), true) != taken.end()) return taken;
    if (offered || impl_->mode == Mode::kPortal) return none;
    if (impl_->otherwise) {
      impl_->delegated = true;
      return impl_->otherwise->RegisterHotKeys(requests);
    }
  }
  impl_->advising = true;
  impl_->keys = requests;
  return std::vector<bool>(requests.size(), true);
}

std::string PortalGlobalHotKeys::RefusalReason(int id) const {
  if (impl_->delegated) return impl_->otherwise->RefusalReason(id);
  // The desktop binds a program's keys together: one reason serves both.
  return impl_->refusal;
}

bool PortalGlobalHotKeys::UnregisterHotKey(int id) {
  if (impl_->delegated) return impl_->otherwise->UnregisterHotKey(id);
  auto& keys = impl_->keys;
  const auto it = std::find_if(keys.begin(), keys.end(), [id](const HotKeyRequest& k) { return k.id == id; });
  if (it == keys.end()) return false;
  keys.erase(it);
  if (keys.empty()) {
    impl_->CloseSession();
    impl_->advising = false;
  }
  return true;
}

std::string PortalGlobalHotKeys::Advice() const {
  if (impl_->delegated) return impl_->otherwise->Advice();
  return impl_->advising ? CompositorBindingAdvice(impl_->keys, CurrentDesktop()) : std::string();
}

void PortalGlobalHotKeys::SetRebindHandler(RebindHandler onRebind) { impl_->onRebind = std::move(onRebind); }

std::string PortalGlobalHotKeys::SessionHandle() const { return impl_->session.toStdString(); }

}  // namespace kestrel

#include "portal_global_hotkeys.moc"

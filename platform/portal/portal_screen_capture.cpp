#include "platform/portal/portal_screen_capture.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/current_desktop.h"
#include "platform/core/errors.h"
#include "platform/portal/app_registration.h"
#include "platform/portal/pictures_folder.h"
#include "platform/portal/primary_in_picture.h"
#include "platform/portal/portal_request.h"
#include "platform/portal/receiver.h"
#include "platform/portal/screenshot_words.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/wayland_outputs/output_layout.h"

namespace kestrel {
namespace {

using portal::BeginRegisterAppId;
using portal::Call;
using portal::kPortalPath;
using portal::kPortalService;
using portal::Outcome;
using portal::Receiver;
using portal::Request;

// The rows are copied as Format_RGB32 words, which are B,G,R,X in memory only on little-endian machines.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the BGRX rows need a little-endian machine");

const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");

Exception Failure(const std::string& what) { return Exception("Screen capture: " + what); }

std::string Text(const QString& s) { return s.toStdString(); }

std::atomic<unsigned> connectionCount{0};

// The file an answer names, when it is a local one.
QString AnswerFile(const QVariantMap& results) {
  const QUrl url(results.value(QStringLiteral("uri")).toString());
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

// The portal leaves its file to us: a shot must not leave one behind, read or not.
void RemoveAnswerFile(const QVariantMap& results) {
  if (const QString file = AnswerFile(results); !file.isEmpty()) QFile::remove(file);
}

}  // namespace

// One shot, from BeginCapture to its end: waiting its turn, then asked of the portal.
namespace portal {

struct Shot {
  TBitmap* target = nullptr;
  std::function<void(CaptureOutcome outcome)> finished;  // empty once called
  std::shared_ptr<CaptureCancellable> cancellable;
  std::unique_ptr<QTimer> timeout, waiting;
  bool toldWaiting = false;
  bool answered = false;  // from then on the reading thread ends it
  std::string folderProblem;  // why the pictures folder the portal saves into could not be made
  std::unique_ptr<Request> request;  // while the portal is asked

  void Finish(CaptureOutcome outcome) {
    if (!finished) return;
    auto call = std::move(finished);
    finished = nullptr;
    call(std::move(outcome));
  }
};

}  // namespace portal

struct portal::CaptureState {
  QString connectionName;
  QDBusConnection bus{QString()};
  Receiver context;  // the timers' and the permission store's replies
  std::mutex layoutMutex;  // the layout and the last picture's size, shared with the reading thread
  std::unique_ptr<WaylandOutputLayout> layout;
  std::shared_ptr<PrimaryMonitor> primary;  // the desktop's own word on which output is primary
  QSize lastPicture;
  int answerMilliseconds = 30000;
  int waitingMilliseconds = 1000;
  std::vector<std::shared_ptr<Shot>> shots;  // begun and not ended on this thread
  // Given up on (out of time, cancelled) while the portal may still answer: a late answer's file goes.
  std::vector<std::unique_ptr<Request>> abandoned;
  CaptureWaiting waitingHandler;
  int waitingCount = 0;
  // Until the desktop first allows a screenshot, it may be asking the user, and it drops a second request
  // meanwhile without an answer: one shot asks, later ones are held and sent once it is allowed.
  bool allowed = false;
  ScreenshotAsker asker;  // how the desktop's question names kestrel
  std::shared_ptr<Shot> asking;
  std::vector<std::shared_ptr<Shot>> held;
  QThreadPool readers;  // reads, cuts and converts the portal's pictures off the caller's thread

  ~CaptureState() {
    readers.waitForDone();
    asking.reset();
    held.clear();
    std::vector<std::shared_ptr<Shot>> left;
    left.swap(shots);
    for (const std::shared_ptr<Shot>& shot : left) {
      Stop(*shot);
      shot->request.reset();  // closed at the portal
      shot->Finish(CaptureOutcome::Cancelled());
    }
    abandoned.clear();
    if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
  }

  std::string NoAnswer() const {
    return "the desktop's screenshot portal did not answer within " + std::to_string((answerMilliseconds + 999) / 1000) +
           " s";
  }

  // Begins the shot into target; finished hears its end.
  void Start(TBitmap* target, std::function<void(CaptureOutcome)> finished, std::shared_ptr<CaptureCancellable> cancellable);
  // Asks the portal for the shot, or holds it while another one asks.
  void Dispatch(const std::shared_ptr<Shot>& shot);
  void Send(const std::shared_ptr<Shot>& shot);
  void Ended(const std::shared_ptr<Shot>& shot, const Outcome& outcome);
  void Answered(const std::shared_ptr<Shot>& shot, unsigned code, const QVariantMap& results);
  void Refused(const std::shared_ptr<Shot>& shot, unsigned code, StoredAnswer stored);
  // The shot ends for the caller with outcome; the portal's answer, should it still come, only has its
  // file removed.
  void GiveUp(const std::shared_ptr<Shot>& shot, CaptureOutcome outcome);
  // The shot waits no more: its timers stop.
  void Stop(Shot& shot);
  // The shot leaves the ones this thread ends.
  void Forget(Shot& shot);
  void End(const std::shared_ptr<Shot>& shot, CaptureOutcome outcome);
  // The asking shot ended: held shots are sent on (failure empty) or end with failure.
  void Release(const std::shared_ptr<Shot>& shot, const std::string& failure);
  void SetWaiting(Shot& shot, bool waiting);
  // What the permission store keeps of kestrel's answer to the desktop's screenshot question.
  void LookUpStoredAnswer(std::function<void(StoredAnswer)> found);
  // Reads the answer's picture into target, cut to the primary output; removes the file. Any thread.
  void ReadPicture(const QVariantMap& results, TBitmap& target);
  // The outputs now, with the primary the desktop names; under layoutMutex.
  OutputLayout CurrentLayout() {
    OutputLayout now = layout->Layout();
    if (primary) now.NamePrimary(primary->Primary());
    return now;
  }
};

void portal::CaptureState::Start(TBitmap* target, std::function<void(CaptureOutcome)> finished,
                                 std::shared_ptr<CaptureCancellable> cancellable) {
  auto shot = std::make_shared<Shot>();
  shot->target = target;
  shot->finished = std::move(finished);
  shot->cancellable = std::move(cancellable);
  if (shot->cancellable && shot->cancellable->Cancelled()) return shot->Finish(CaptureOutcome::Cancelled());

  // Some portals save their picture into the user's pictures folder and fail when it is missing.
  shot->folderProblem = MakePicturesFolder();
  shots.push_back(shot);

  std::weak_ptr<Shot> weak = shot;
  shot->timeout = std::make_unique<QTimer>();
  shot->timeout->setSingleShot(true);
  QObject::connect(shot->timeout.get(), &QTimer::timeout, &context, [this, weak] {
    if (auto s = weak.lock()) {
      // A shot that waited that long met a question nobody answered (its own, or the one it was held for).
      const bool questioned = s->toldWaiting || (asking && asking->toldWaiting) ||
                              std::find(held.begin(), held.end(), s) != held.end();
      const std::string question =
          questioned ? ScreenshotQuestionUnanswered(CurrentDesktop(), (answerMilliseconds + 999) / 1000, asker) : "";
      GiveUp(s, CaptureOutcome::Failed("Screen capture: " + (question.empty() ? NoAnswer() : question)));
    }
  });
  shot->timeout->start(answerMilliseconds);
  shot->waiting = std::make_unique<QTimer>();
  shot->waiting->setSingleShot(true);
  QObject::connect(shot->waiting.get(), &QTimer::timeout, &context, [this, weak] {
    if (auto s = weak.lock()) SetWaiting(*s, true);
  });
  shot->waiting->start(waitingMilliseconds);
  // Cancelled: the request is closed and the shot ends now; a late answer only has its file removed.
  if (shot->cancellable)
    shot->cancellable->OnCancel([this, weak] {
      auto s = weak.lock();
      if (!s || s->answered || !s->finished) return;
      GiveUp(s, CaptureOutcome::Cancelled());
    });

  Dispatch(shot);
}

void portal::CaptureState::Dispatch(const std::shared_ptr<Shot>& shot) {
  if (!allowed && asking && asking != shot) {
    held.push_back(shot);
    return;
  }
  if (!allowed) asking = shot;
  Send(shot);
}

void portal::CaptureState::Release(const std::shared_ptr<Shot>& shot, const std::string& failure) {
  if (shot != asking) return;
  asking.reset();
  std::vector<std::shared_ptr<Shot>> waiting;
  waiting.swap(held);
  for (const std::shared_ptr<Shot>& s : waiting) {
    if (!s->finished) continue;  // timed out or cancelled while held
    if (failure.empty())
      Dispatch(s);
    else
      End(s, CaptureOutcome::Failed(failure));
  }
}

void portal::CaptureState::Send(const std::shared_ptr<Shot>& shot) {
  Call call;
  call.interface = kScreenshotInterface;
  call.method = QStringLiteral("Screenshot");
  call.args = {QString()};
  call.options = {{QStringLiteral("interactive"), false}};
  // The shot's own time-out bounds the answer; the call's reply gets as long.
  call.replyWithinMs = answerMilliseconds;
  std::weak_ptr<Shot> weak = shot;
  shot->request = std::make_unique<Request>(bus, call, [this, weak](const Outcome& outcome) {
    if (auto s = weak.lock()) Ended(s, outcome);
  });
}

void portal::CaptureState::Ended(const std::shared_ptr<Shot>& shot, const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::kCancelled) return;  // GiveUp ends the shot
  shot->request.reset();  // it has ended, and goes once its own handler returns
  std::string failure;
  switch (outcome.kind) {
    case Outcome::Kind::kAnswered:
      return Answered(shot, outcome.code, outcome.results);
    case Outcome::Kind::kNoAnswer:
      failure = NoAnswer();
      break;
    case Outcome::Kind::kPortalLeft:
      failure = "the desktop's screenshot portal stopped before it answered";
      break;
    case Outcome::Kind::kNotOffered:
    case Outcome::Kind::kCancelled:
      failure = "the desktop's screenshot portal refused the call: " + Text(outcome.errorMessage);
      break;
  }
  Release(shot, "Screen capture: " + failure);
  End(shot, CaptureOutcome::Failed("Screen capture: " + failure));
}

void portal::CaptureState::Answered(const std::shared_ptr<Shot>& shot, unsigned code, const QVariantMap& results) {
  Stop(*shot);
  const bool cancelled = shot->cancellable && shot->cancellable->Cancelled();
  if (code == 0) allowed = true;
  if (code == 0 || cancelled) Release(shot, "");
  if (cancelled) {
    RemoveAnswerFile(results);
    return End(shot, CaptureOutcome::Cancelled());
  }
  if (code != 0) {
    RemoveAnswerFile(results);
    // GNOME refuses with the same 2 whether the user answered Deny or it did not ask at all (GNOME 48 asks
    // only the focused program): what it keeps tells them apart.
    if (code == 2 && DesktopNames(CurrentDesktop(), "GNOME")) {
      std::weak_ptr<Shot> weak = shot;
      return LookUpStoredAnswer([this, weak, code](StoredAnswer stored) {
        if (auto s = weak.lock()) Refused(s, code, stored);
      });
    }
    return Refused(shot, code, StoredAnswer::kUnknown);
  }
  shot->answered = true;
  Forget(*shot);
  readers.start([this, shot, results] {
    shot->Finish(CaptureOutcome::Of(FailureOf([&] { ReadPicture(results, *shot->target); })));
  });
}

void portal::CaptureState::Refused(const std::shared_ptr<Shot>& shot, unsigned code, StoredAnswer stored) {
  const std::string failure = "Screen capture: " + ScreenshotRefusal(code, CurrentDesktop(), PicturesFolder(),
                                                                     shot->folderProblem, asker, stored);
  Release(shot, failure);
  End(shot, CaptureOutcome::Failed(failure));
}

void portal::CaptureState::GiveUp(const std::shared_ptr<Shot>& shot, CaptureOutcome outcome) {
  if (std::unique_ptr<Request> request = std::move(shot->request)) {
    request->Cancel();
    Request* r = request.get();
    request->OnLateAnswer([this, r](unsigned, const QVariantMap& results) {
      RemoveAnswerFile(results);
      abandoned.erase(std::find_if(abandoned.begin(), abandoned.end(),
                                   [r](const std::unique_ptr<Request>& a) { return a.get() == r; }));
    });
    abandoned.push_back(std::move(request));
  }
  // Held shots go on to ask themselves when this one was only withdrawn.
  Release(shot, outcome.IsFailed() ? outcome.Reason() : std::string());
  End(shot, std::move(outcome));
}

void portal::CaptureState::Stop(Shot& shot) {
  if (shot.timeout) shot.timeout->stop();
  if (shot.waiting) shot.waiting->stop();
  SetWaiting(shot, false);
}

void portal::CaptureState::Forget(Shot& shot) {
  shots.erase(std::remove_if(shots.begin(), shots.end(), [&](const std::shared_ptr<Shot>& s) { return s.get() == &shot; }),
              shots.end());
}

void portal::CaptureState::End(const std::shared_ptr<Shot>& shot, CaptureOutcome outcome) {
  Stop(*shot);
  Forget(*shot);
  shot->Finish(std::move(outcome));
}

void portal::CaptureState::LookUpStoredAnswer(std::function<void(StoredAnswer)> found) {
  QDBusMessage lookup = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
      QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
  lookup << QStringLiteral("screenshot") << QStringLiteral("screenshot");
  // The store answers in milliseconds; this runs only when a shot was refused.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(lookup, 2000), &context);
  const QString app = asker.knownByName ? QString::fromLatin1(kApplicationId) : QString();
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context, [watcher, app, found] {
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
      return found(reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound") ? StoredAnswer::kNothing
                                                                                              : StoredAnswer::kUnknown);
    if (reply.arguments().isEmpty()) return found(StoredAnswer::kUnknown);
    const QDBusArgument table = reply.arguments().at(0).value<QDBusArgument>();
    QMap<QString, QStringList> answers;
    table >> answers;
    if (!answers.contains(app)) return found(StoredAnswer::kNothing);
    found(answers.value(app).contains(QStringLiteral("no")) ? StoredAnswer::kDeny : StoredAnswer::kUnknown);
  });
}

void portal::CaptureState::SetWaiting(Shot& shot, bool waiting) {
  if (shot.toldWaiting == waiting) return;
  shot.toldWaiting = waiting;
  waitingCount += waiting ? 1 : -1;
  // The handler hears when the first capture starts waiting and when the last one stops.
  if (waitingHandler && waitingCount == (waiting ? 1 : 0)) waitingHandler(waiting);
}

void portal::CaptureState::ReadPicture(const QVariantMap& results, TBitmap& bitmap) {
  const QString uri = results.value(QStringLiteral("uri")).toString();
  if (uri.isEmpty()) throw Failure("the desktop's screenshot portal answered without a picture");
  const QString file = AnswerFile(results);
  if (file.isEmpty()) throw Failure("the desktop's screenshot portal gave a picture kestrel cannot open: " + Text(uri));
  QImage picture;
  {
    struct Remove {
      const QString& file;
      ~Remove() { QFile::remove(file); }
    } remove{file};
    QImageReader reader(file);
    reader.setAutoTransform(false);
    picture = reader.read();
    if (picture.isNull())
      throw Failure("cannot read the screenshot portal's picture " + Text(file) + ": " + Text(reader.errorString()));
  }
  PictureCut cut{{0, 0, picture.width(), picture.height()}, picture.width(), picture.height()};
  {
    std::lock_guard<std::mutex> lock(layoutMutex);
    lastPicture = picture.size();
    // The layout as it is now, right after the picture: an output moved in between would show in both.
    if (layout) cut = PrimaryInPicture(CurrentLayout(), picture.width(), picture.height());
  }
  if (cut.part.width <= 0 || cut.part.height <= 0)
    throw Failure("the screenshot portal's picture does not show the primary output");
  // Format_RGB32 is B,G,R,X in memory on little-endian machines; only the part we keep is converted.
  QImage rows = picture.copy(cut.part.x, cut.part.y, cut.part.width, cut.part.height).convertToFormat(QImage::Format_RGB32);
  if (!rows.isNull() && (rows.width() != cut.width || rows.height() != cut.height))
    rows = rows.scaled(cut.width, cut.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (rows.isNull()) throw EOutOfResources();
  bitmap.Allocate(rows.width(), rows.height(), PixelFormat::Bgrx32());
  const std::size_t rowBytes = static_cast<std::size_t>(rows.width()) * 4;
  for (int y = 0; y < rows.height(); ++y) std::memcpy(bitmap.Row(y), rows.constScanLine(y), rowBytes);
  bitmap.Changed();
}

PortalScreenCapture::PortalScreenCapture(std::unique_ptr<portal::CaptureState> state) : impl_(std::move(state)) {}
PortalScreenCapture::~PortalScreenCapture() = default;

// The capture from its first call to the portal until the portal said it offers screenshots: the
// app id registered first (a portal with a Registry wants it before any other call on the connection),
// then the Screenshot interface's version asked, each answer on the event loop.
class portal::CaptureOpener final : public CaptureOpening {
 public:
  CaptureOpener(std::unique_ptr<CaptureState> state, PortalCaptureOptions options, PortalScreenCapture::Opened opened)
      : state_(std::move(state)), options_(std::move(options)), opened_(std::move(opened)), receiver_(new Receiver) {}
  ~CaptureOpener() override { Receiver::End(receiver_); }

  void Begin() {
    Receiver* receiver = receiver_;
    BeginRegisterAppId(state_->bus, receiver, [this, receiver](bool known) {
      receiver->Run([&] {
        state_->asker.knownByName = known;
        AskVersion();
      });
    });
  }

 private:
  void AskVersion() {
    QDBusMessage ask = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << kScreenshotInterface << QStringLiteral("version");
    // The portal may be started by this very call: give it the time a cold start takes.
    const int within = std::clamp(state_->answerMilliseconds, 5000, 10000);
    Receiver* receiver = receiver_;
    auto* watcher = new QDBusPendingCallWatcher(state_->bus.asyncCall(ask, within), receiver);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver, [this, receiver, watcher] {
      watcher->deleteLater();
      receiver->Run([&] { Answered(watcher->reply()); });
    });
  }

  // The opening ends here: the caller may end this opener from inside opened, so nothing of it is
  // touched after that.
  void Answered(const QDBusMessage& reply) {
    std::unique_ptr<CaptureState> state = std::move(state_);
    const PortalScreenCapture::Opened opened = std::move(opened_);
    if (reply.type() != QDBusMessage::ReplyMessage)
      return opened(nullptr, "the session bus offers no screenshot portal (org.freedesktop.portal.Screenshot): " +
                                 Text(reply.errorMessage()));
    const std::string display = options_.waylandDisplay;
    state->layout = WaylandOutputLayout::Open(display.empty() ? nullptr : display.c_str());
    state->primary = options_.primary;
    state->readers.setMaxThreadCount(1);
    opened(std::unique_ptr<PortalScreenCapture>(new PortalScreenCapture(std::move(state))), {});
  }

  std::unique_ptr<CaptureState> state_;
  PortalCaptureOptions options_;
  PortalScreenCapture::Opened opened_;
  Receiver* receiver_;  // the replies', ended with the opener
};

std::unique_ptr<CaptureOpening> PortalScreenCapture::BeginOpen(const PortalCaptureOptions& options, Opened opened) {
  auto impl = std::make_unique<portal::CaptureState>();
  impl->answerMilliseconds = std::max(1, options.answerMilliseconds);
  impl->waitingMilliseconds = std::max(1, options.waitingMilliseconds);
  // A connection of our own: its unique name makes the request paths ours, and it is closed with us.
  impl->connectionName = QStringLiteral("kestrel-screenshot-portal-%1").arg(++connectionCount);
  impl->bus = options.busAddress.empty()
                  ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, impl->connectionName)
                  : QDBusConnection::connectToBus(QString::fromStdString(options.busAddress), impl->connectionName);
  if (!impl->bus.isConnected()) {
    opened(nullptr, "no session bus to reach the screenshot portal (" + Text(impl->bus.lastError().message()) + ")");
    return nullptr;
  }
  auto opener = std::make_unique<portal::CaptureOpener>(std::move(impl), options, std::move(opened));
  opener->Begin();
  return opener;
}

ScreenRect PortalScreenCapture::PrimaryRect() {
  std::lock_guard<std::mutex> lock(impl_->layoutMutex);
  if (impl_->layout) {
    const OutputLayout layout = impl_->CurrentLayout();
    if (layout.primary >= 0) return layout.outputs[static_cast<std::size_t>(layout.primary)].rect;
  }
  return {0, 0, impl_->lastPicture.width(), impl_->lastPicture.height()};
}

void PortalScreenCapture::BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                                       std::shared_ptr<CaptureCancellable> cancellable) {
  TBitmap* target = frame.get();
  // The frame travels with the request and comes back with its end.
  auto held = std::make_shared<std::unique_ptr<TBitmap>>(std::move(frame));
  impl_->Start(
      target, [held, done = std::move(done)](CaptureOutcome outcome) { done(std::move(*held), std::move(outcome)); },
      std::move(cancellable));
}

void PortalScreenCapture::CaptureInto(TBitmap&) {
  // Waiting here would mean running the event loop inside whatever called: the answer comes on it.
  throw Exception("Screen capture: the screenshot portal answers on the event loop only: begin the capture and let "
                  "the event loop run until it ends");
}

void PortalScreenCapture::SetWaitingHandler(CaptureWaiting waiting) { impl_->waitingHandler = std::move(waiting); }

}  // namespace kestrel

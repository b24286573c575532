#include "platform/portal/portal_screen_capture.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <vector>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/bitmap.h"
#include "platform/core/current_desktop.h"
#include "platform/core/errors.h"
#include "platform/portal/app_registration.h"
#include "platform/portal/pictures_folder.h"
#include "platform/portal/primary_in_picture.h"
#include "platform/portal/response_receiver.h"
#include "platform/portal/screenshot_words.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/wayland_outputs/output_layout.h"

namespace kestrel {
namespace {

// The rows are copied as Format_RGB32 words, which are B,G,R,X in memory only on little-endian machines.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the BGRX rows need a little-endian machine");

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

Exception Failure(const std::string& what) { return Exception("Screen capture: " + what); }

std::string Text(const QString& s) { return s.toStdString(); }

// The path the portal gives our request, known before the call: its unique bus name without ':' and
// with '.' as '_', and our token.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

std::atomic<unsigned> connectionCount{0};

// The file an answer names, when it is a local one.
QString AnswerFile(const QVariantMap& results) {
  const QUrl url(results.value(QStringLiteral("uri")).toString());
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

// One request to the portal, from the call to its answer (or past a time-out, until a late answer's file
// is removed).
struct portal::Request {
  QString path;
  TBitmap* target = nullptr;
  std::function<void(CaptureOutcome outcome)> finished;  // empty once called
  std::shared_ptr<CaptureCancellable> cancellable;
  std::unique_ptr<QTimer> timeout, waiting;
  bool toldWaiting = false;
  bool answered = false;  // from then on the reading thread ends it
  std::string folderProblem;  // why the pictures folder the portal saves into could not be made
  QString token;

  void Finish(CaptureOutcome outcome) {
    if (!finished) return;
    auto call = std::move(finished);
    finished = nullptr;
    call(std::move(outcome));
  }
};

struct portal::CaptureState {
  QString connectionName;
  QDBusConnection bus{QString()};
  std::unique_ptr<ResponseReceiver> receiver;
  std::mutex layoutMutex;  // the layout and the last picture's size, shared with the reading thread
  std::unique_ptr<WaylandOutputLayout> layout;
  std::shared_ptr<PrimaryMonitor> primary;  // the desktop's own word on which output is primary
  QSize lastPicture;
  int answerMilliseconds = 30000;
  int waitingMilliseconds = 1000;
  unsigned requests = 0;
  std::map<QString, std::shared_ptr<Request>> pending;  // by request path
  CaptureWaiting waitingHandler;
  int waitingCount = 0;
  // Until the desktop first allows a screenshot, it may be asking the user, and it drops a second request
  // meanwhile without an answer: one request asks, later ones are held and sent once it is allowed.
  bool allowed = false;
  ScreenshotAsker asker;  // how the desktop's question names kestrel
  std::shared_ptr<Request> asking;
  std::vector<std::shared_ptr<Request>> held;
  QThreadPool readers;  // reads, cuts and converts the portal's pictures off the caller's thread

  ~CaptureState() {
    readers.waitForDone();
    for (auto& [path, request] : pending) {
      Unsubscribe(path);
      if (request->finished) Close(path);
      request->Finish(CaptureOutcome::Cancelled());
    }
    pending.clear();
    receiver.reset();
    if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
  }

  bool Subscribe(const QString& path) {
    return bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), receiver.get(),
                       SLOT(Response(uint, QVariantMap, QDBusMessage)));
  }
  void Unsubscribe(const QString& path) {
    bus.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), receiver.get(),
                   SLOT(Response(uint, QVariantMap, QDBusMessage)));
  }
  // Tells the portal we no longer wait; a picture it still writes is removed when its answer comes.
  void Close(const QString& path) {
    bus.send(QDBusMessage::createMethodCall(kPortalService, path, kRequestInterface, QStringLiteral("Close")));
  }
  std::string NoAnswer() const {
    return "the desktop's screenshot portal did not answer within " + std::to_string((answerMilliseconds + 999) / 1000) +
           " s";
  }

  // Sends the request for target; finished hears its end.
  void Start(TBitmap* target, std::function<void(CaptureOutcome)> finished, std::shared_ptr<CaptureCancellable> cancellable);
  // The call's own reply: a failure, or the request path of a portal older than the request tokens.
  void Replied(const std::shared_ptr<Request>& request, const QDBusMessage& reply);
  void Answered(const QString& path, unsigned code, const QVariantMap& results);
  // The request ends for the caller with outcome; its answer, should it still come, only has its file removed.
  void GiveUp(const std::shared_ptr<Request>& request, CaptureOutcome outcome);
  void StopTimers(Request& request);
  // Sends the request, or holds it while another one asks.
  void Dispatch(const std::shared_ptr<Request>& request);
  void Send(const std::shared_ptr<Request>& request);
  // The asking request ended: held requests are sent on (failure empty) or end with failure.
  void Release(const std::shared_ptr<Request>& request, const std::string& failure);
  void SetWaiting(Request& request, bool waiting);
  // What the permission store keeps of kestrel's answer to the desktop's screenshot question.
  StoredAnswer StoredScreenshotAnswer();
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
  auto request = std::make_shared<Request>();
  request->target = target;
  request->finished = std::move(finished);
  request->cancellable = std::move(cancellable);
  if (request->cancellable && request->cancellable->Cancelled()) return request->Finish(CaptureOutcome::Cancelled());

  // Some portals save their picture into the user's pictures folder and fail when it is missing.
  request->folderProblem = MakePicturesFolder();
  const QString token = QStringLiteral("kestrel%1").arg(++requests);
  request->path = RequestPath(bus, token);
  // Subscribed before the call: a quick portal answers before the call's reply reaches us.
  if (!Subscribe(request->path))
    return request->Finish(CaptureOutcome::Failed(
        Text(QStringLiteral("Screen capture: cannot follow the screenshot portal's answer: ") + bus.lastError().message())));
  pending[request->path] = request;

  std::weak_ptr<Request> weak = request;
  request->timeout = std::make_unique<QTimer>();
  request->timeout->setSingleShot(true);
  QObject::connect(request->timeout.get(), &QTimer::timeout, receiver.get(), [this, weak] {
    if (auto r = weak.lock()) {
      Close(r->path);
      // A request that waited that long met a question nobody answered (its own, or the one it was held for).
      const bool questioned = r->toldWaiting || (asking && asking->toldWaiting) ||
                              std::find(held.begin(), held.end(), r) != held.end();
      const std::string question =
          questioned ? ScreenshotQuestionUnanswered(CurrentDesktop(), (answerMilliseconds + 999) / 1000, asker) : "";
      GiveUp(r, CaptureOutcome::Failed("Screen capture: " + (question.empty() ? NoAnswer() : question)));
    }
  });
  request->timeout->start(answerMilliseconds);
  request->waiting = std::make_unique<QTimer>();
  request->waiting->setSingleShot(true);
  QObject::connect(request->waiting.get(), &QTimer::timeout, receiver.get(), [this, weak] {
    if (auto r = weak.lock()) SetWaiting(*r, true);
  });
  request->waiting->start(waitingMilliseconds);
  // Cancelled: the request is closed and the shot ends now; a late answer only has its file removed.
  if (request->cancellable)
    request->cancellable->OnCancel([this, weak] {
      auto r = weak.lock();
      if (!r || r->answered || !r->finished) return;
      Close(r->path);
      GiveUp(r, CaptureOutcome::Cancelled());
    });

  request->token = token;
  Dispatch(request);
}

void portal::CaptureState::Dispatch(const std::shared_ptr<Request>& request) {
  if (!allowed && asking && asking != request) {
    held.push_back(request);
    return;
  }
  if (!allowed) asking = request;
  Send(request);
}

void portal::CaptureState::Release(const std::shared_ptr<Request>& request, const std::string& failure) {
  if (request != asking) return;
  asking.reset();
  std::vector<std::shared_ptr<Request>> waiting;
  waiting.swap(held);
  for (const std::shared_ptr<Request>& r : waiting) {
    if (!r->finished) continue;  // timed out or cancelled while held
    if (failure.empty()) {
      Dispatch(r);
      continue;
    }
    Unsubscribe(r->path);
    pending.erase(r->path);
    StopTimers(*r);
    r->Finish(CaptureOutcome::Failed(failure));
  }
}

void portal::CaptureState::Send(const std::shared_ptr<Request>& request) {
  std::weak_ptr<Request> weak = request;
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenshotInterface,
                                                     QStringLiteral("Screenshot"));
  call << QString() << QVariantMap{{QStringLiteral("handle_token"), request->token}, {QStringLiteral("interactive"), false}};
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerMilliseconds), receiver.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver.get(), [this, weak, watcher] {
    watcher->deleteLater();
    if (auto r = weak.lock()) Replied(r, watcher->reply());
  });
}

void portal::CaptureState::Replied(const std::shared_ptr<Request>& request, const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage) {
    // No request exists on the portal's side: no answer will come.
    Unsubscribe(request->path);
    pending.erase(request->path);
    StopTimers(*request);
    const std::string failure =
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            ? "Screen capture: " + NoAnswer()
            : Text(QStringLiteral("Screen capture: the desktop's screenshot portal refused the call: ") + reply.errorMessage());
    Release(request, failure);
    return request->Finish(CaptureOutcome::Failed(failure));
  }
  // Portals older than the request tokens pick a path of their own.
  const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
  if (handle.isEmpty() || handle == request->path || !pending.count(request->path)) return;
  Unsubscribe(request->path);
  pending.erase(request->path);
  request->path = handle;
  Subscribe(handle);
  pending[handle] = request;
}

void portal::CaptureState::Answered(const QString& path, unsigned code, const QVariantMap& results) {
  const auto found = pending.find(path);
  // A request of another connection, or one long forgotten.
  if (found == pending.end()) return;
  const std::shared_ptr<Request> request = found->second;
  pending.erase(found);
  Unsubscribe(path);
  StopTimers(*request);
  // The portal leaves its file to us: a shot must not leave one behind, read or not.
  auto removeFile = [&] {
    if (const QString file = AnswerFile(results); !file.isEmpty()) QFile::remove(file);
  };
  if (code == 0) allowed = true;
  if (code == 0 || (request->cancellable && request->cancellable->Cancelled())) Release(request, "");
  if (!request->finished) return removeFile();  // the shot already failed for want of this answer
  if (request->cancellable && request->cancellable->Cancelled()) {
    removeFile();
    return request->Finish(CaptureOutcome::Cancelled());
  }
  if (code != 0) {
    removeFile();
    const std::string desktops = CurrentDesktop();
    // GNOME refuses with the same 2 whether the user answered Deny or it did not ask at all (GNOME 48 asks
    // only the focused program): what it keeps tells them apart.
    const StoredAnswer stored =
        code == 2 && DesktopNames(desktops, "GNOME") ? StoredScreenshotAnswer() : StoredAnswer::kUnknown;
    const std::string failure = "Screen capture: " + ScreenshotRefusal(code, desktops, PicturesFolder(),
                                                                       request->folderProblem, asker, stored);
    if (request == asking) Release(request, failure);
    return request->Finish(CaptureOutcome::Failed(failure));
  }
  request->answered = true;
  readers.start([this, request, results] {
    request->Finish(CaptureOutcome::Of(FailureOf([&] { ReadPicture(results, *request->target); })));
  });
}

void portal::CaptureState::GiveUp(const std::shared_ptr<Request>& request, CaptureOutcome outcome) {
  // Held requests go on to ask themselves when this one was only withdrawn.
  Release(request, outcome.IsFailed() ? outcome.Reason() : std::string());
  StopTimers(*request);
  request->Finish(std::move(outcome));
}

void portal::CaptureState::StopTimers(Request& request) {
  if (request.timeout) request.timeout->stop();
  if (request.waiting) request.waiting->stop();
  SetWaiting(request, false);
}

StoredAnswer portal::CaptureState::StoredScreenshotAnswer() {
  QDBusMessage lookup = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
      QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
  lookup << QStringLiteral("screenshot") << QStringLiteral("screenshot");
  // The store answers in milliseconds; this runs only when a shot was refused.
  const QDBusMessage reply = bus.call(lookup, QDBus::Block, 2000);
  if (reply.type() == QDBusMessage::ErrorMessage)
    return reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound") ? StoredAnswer::kNothing
                                                                                     : StoredAnswer::kUnknown;
  if (reply.arguments().isEmpty()) return StoredAnswer::kUnknown;
  const QDBusArgument table = reply.arguments().at(0).value<QDBusArgument>();
  QMap<QString, QStringList> answers;
  table >> answers;
  const QString app = asker.knownByName ? QString::fromLatin1(kApplicationId) : QString();
  if (!answers.contains(app)) return StoredAnswer::kNothing;
  return answers.value(app).contains(QStringLiteral("no")) ? StoredAnswer::kDeny : StoredAnswer::kUnknown;
}

void portal::CaptureState::SetWaiting(Request& request, bool waiting) {
  if (request.toldWaiting == waiting) return;
  request.toldWaiting = waiting;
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

std::unique_ptr<PortalScreenCapture> PortalScreenCapture::Open(const PortalCaptureOptions& options,
                                                                 std::string* whyNot) {
  auto no = [&](const std::string& why) -> std::unique_ptr<PortalScreenCapture> {
    if (whyNot) *whyNot = why;
    return nullptr;
  };
  auto impl = std::make_unique<portal::CaptureState>();
  impl->answerMilliseconds = std::max(1, options.answerMilliseconds);
  impl->waitingMilliseconds = std::max(1, options.waitingMilliseconds);
  // A connection of our own: its unique name makes the request paths ours, and it is closed with us.
  impl->connectionName = QStringLiteral("kestrel-screenshot-portal-%1").arg(++connectionCount);
  impl->bus = options.busAddress.empty()
                  ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, impl->connectionName)
                  : QDBusConnection::connectToBus(QString::fromStdString(options.busAddress), impl->connectionName);
  if (!impl->bus.isConnected())
    return no("no session bus to reach the screenshot portal (" + Text(impl->bus.lastError().message()) + ")");
  impl->asker.knownByName = portal::RegisterAppId(impl->bus);

  QDBusMessage ask = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  ask << kScreenshotInterface << QStringLiteral("version");
  // The portal may be started by this very call: give it the time a cold start takes.
  const QDBusMessage reply = impl->bus.call(ask, QDBus::Block, std::clamp(impl->answerMilliseconds, 5000, 10000));
  if (reply.type() != QDBusMessage::ReplyMessage)
    return no("the session bus offers no screenshot portal (org.freedesktop.portal.Screenshot): " +
              Text(reply.errorMessage()));

  const std::string display = options.waylandDisplay;
  impl->layout = WaylandOutputLayout::Open(display.empty() ? nullptr : display.c_str());
  impl->primary = options.primary;

  portal::CaptureState* state = impl.get();
  impl->receiver = std::make_unique<portal::ResponseReceiver>(
      [state](const QString& path, unsigned code, const QVariantMap& results) { state->Answered(path, code, results); });
  impl->readers.setMaxThreadCount(1);
  return std::unique_ptr<PortalScreenCapture>(new PortalScreenCapture(std::move(impl)));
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

void PortalScreenCapture::CaptureInto(TBitmap& bitmap) {
  QEventLoop loop;
  std::mutex mutex;
  bool ended = false;
  std::string failure;
  impl_->Start(
      &bitmap,
      [&](CaptureOutcome outcome) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          failure = outcome.Reason();
          ended = true;
        }
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
      },
      nullptr);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) break;
    }
    loop.exec();
  }
  if (!failure.empty()) throw Exception(failure);
}

void PortalScreenCapture::SetWaitingHandler(CaptureWaiting waiting) { impl_->waitingHandler = std::move(waiting); }

}  // namespace kestrel

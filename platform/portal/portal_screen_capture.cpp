#include "platform/portal/portal_screen_capture.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "platform/portal/pictures_folder.h"
#include "platform/portal/response_receiver.h"
#include "platform/wayland/output_layout.h"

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

// What a non-zero Response means, for the user. The call asks no one, so 1 is not a user's cancel: KDE
// answers so when it cannot save its picture (folderProblem: why the pictures folder could not be made).
std::string Refusal(unsigned code, const std::string& folderProblem) {
  std::string why = "the desktop refused the screenshot (portal response " + std::to_string(code) + "): ";
  if (code == 1 && !folderProblem.empty()) return why + folderProblem;
  if (code == 1)
    return why + "it gave up without asking anyone (KDE's portal answers so when it cannot save its picture in " +
           PicturesFolder() + ")";
  if (code == 2)
    return why + "the desktop did not allow it or could not take it (on wlroots desktops, a /tmp/out.png that "
                 "belongs to another user stops it)";
  return why + "an answer kestrel does not know";
}

// Where the picture of the whole layout holds the primary output: the output's logical rectangle moved
// to the layout's corner and scaled as the picture is (a layout of scaled outputs comes in device pixels).
QRect PrimaryInPicture(const OutputLayout& layout, const QSize& picture) {
  const QRect whole(QPoint(0, 0), picture);
  if (layout.primary < 0) return whole;
  const ScreenRect bounds = layout.Bounds();
  const ScreenRect p = layout.outputs[static_cast<std::size_t>(layout.primary)];
  if (bounds.width <= 0 || bounds.height <= 0) return whole;
  const double sx = double(picture.width()) / bounds.width, sy = double(picture.height()) / bounds.height;
  const int left = static_cast<int>(std::lround((p.x - bounds.x) * sx));
  const int top = static_cast<int>(std::lround((p.y - bounds.y) * sy));
  const int right = static_cast<int>(std::lround((p.x - bounds.x + p.width) * sx));
  const int bottom = static_cast<int>(std::lround((p.y - bounds.y + p.height) * sy));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(whole);
}

// The path the portal gives our request, known before the call: its unique bus name without ':' and
// with '.' as '_', and our token.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

std::atomic<unsigned> connectionCount{0};

}  // namespace

void portal::ResponseReceiver::Expect(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_ = path;
  done_ = false;
  answer_ = {};
}

bool portal::ResponseReceiver::Wait(std::chrono::milliseconds time, Answer* answer) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!answered_.wait_for(lock, time, [&] { return done_; })) return false;
  *answer = answer_;
  return true;
}

void portal::ResponseReceiver::Response(uint code, const QVariantMap& results, const QDBusMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A request we stopped waiting for may still answer; its picture is not this shot's.
  if (done_ || message.path() != expected_) return;
  answer_.code = code;
  answer_.results = results;
  done_ = true;
  answered_.notify_all();
}

struct portal::CaptureState {
  QString connectionName;
  QDBusConnection bus{QString()};
  QThread thread;
  ResponseReceiver* receiver = nullptr;
  std::unique_ptr<WaylandOutputLayout> layout;
  int answerMilliseconds = 5000;
  unsigned requests = 0;
  QSize lastPicture;

  ~CaptureState() {
    if (receiver) {
      thread.quit();
      thread.wait();
      delete receiver;  // its thread has ended
    }
    if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
  }

  // Subscribes to the request's Response, calls Screenshot and waits for the answer.
  ResponseReceiver::Answer Ask();
  // Reads the picture the answer names and removes its file.
  QImage TakePicture(const ResponseReceiver::Answer& answer);
};

portal::ResponseReceiver::Answer portal::CaptureState::Ask() {
  const QString token = QStringLiteral("kestrel%1").arg(++requests);
  QString path = RequestPath(bus, token);
  receiver->Expect(path);
  // Subscribed before the call: a quick portal answers before the call's reply reaches us.
  const char* slot = SLOT(Response(uint, QVariantMap, QDBusMessage));
  if (!bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), receiver, slot))
    throw Failure("cannot follow the screenshot portal's answer: " + Text(bus.lastError().message()));
  struct Unsubscribe {
    CaptureState& s;
    QString* path;
    const char* slot;
    ~Unsubscribe() {
      s.bus.disconnect(kPortalService, *path, kRequestInterface, QStringLiteral("Response"), s.receiver, slot);
    }
  } unsubscribe{*this, &path, slot};

  const auto started = std::chrono::steady_clock::now();
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenshotInterface,
                                                     QStringLiteral("Screenshot"));
  call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
  const QDBusMessage reply = bus.call(call, QDBus::Block, answerMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
      throw Failure("the desktop's screenshot portal did not answer within " +
                    std::to_string((answerMilliseconds + 999) / 1000) + " s");
    throw Failure("the desktop's screenshot portal refused the call: " + Text(reply.errorMessage()));
  }
  // Portals older than the request tokens pick a path of their own.
  const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
  if (!handle.isEmpty() && handle != path) {
    bus.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), receiver, slot);
    path = handle;
    receiver->Expect(path);
    bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), receiver, slot);
  }

  const auto left = std::chrono::milliseconds(answerMilliseconds) -
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ResponseReceiver::Answer answer;
  if (!receiver->Wait(std::max(left, std::chrono::milliseconds(0)), &answer)) {
    // Tells the portal we no longer wait; a picture it still writes is not removed by us.
    bus.send(QDBusMessage::createMethodCall(kPortalService, path, kRequestInterface, QStringLiteral("Close")));
    throw Failure("the desktop's screenshot portal did not answer within " +
                  std::to_string((answerMilliseconds + 999) / 1000) + " s");
  }
  return answer;
}

QImage portal::CaptureState::TakePicture(const ResponseReceiver::Answer& answer) {
  const QString uri = answer.results.value(QStringLiteral("uri")).toString();
  if (uri.isEmpty()) throw Failure("the desktop's screenshot portal answered without a picture");
  const QUrl url(uri);
  if (!url.isLocalFile()) throw Failure("the desktop's screenshot portal gave a picture kestrel cannot open: " + Text(uri));
  const QString file = url.toLocalFile();
  // The portal leaves its file to us; a shot must not leave one behind, read or not.
  struct Remove {
    const QString& file;
    ~Remove() { QFile::remove(file); }
  } remove{file};
  QImageReader reader(file);
  reader.setAutoTransform(false);
  QImage picture = reader.read();
  if (picture.isNull())
    throw Failure("cannot read the screenshot portal's picture " + Text(file) + ": " + Text(reader.errorString()));
  return picture;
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
  // A connection of our own: its unique name makes the request paths ours, and it is closed with us.
  impl->connectionName = QStringLiteral("kestrel-screenshot-portal-%1").arg(++connectionCount);
  impl->bus = options.busAddress.empty()
                  ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, impl->connectionName)
                  : QDBusConnection::connectToBus(QString::fromStdString(options.busAddress), impl->connectionName);
  if (!impl->bus.isConnected())
    return no("no session bus to reach the screenshot portal (" + Text(impl->bus.lastError().message()) + ")");

  QDBusMessage ask = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  ask << kScreenshotInterface << QStringLiteral("version");
  // The portal may be started by this very call: give it the time a cold start takes.
  const QDBusMessage reply = impl->bus.call(ask, QDBus::Block, std::max(impl->answerMilliseconds, 5000));
  if (reply.type() != QDBusMessage::ReplyMessage)
    return no("the session bus offers no screenshot portal (org.freedesktop.portal.Screenshot): " +
              Text(reply.errorMessage()));

  const std::string display = options.waylandDisplay;
  impl->layout = WaylandOutputLayout::Open(display.empty() ? nullptr : display.c_str());

  impl->receiver = new portal::ResponseReceiver;
  impl->receiver->moveToThread(&impl->thread);
  impl->thread.start();
  return std::unique_ptr<PortalScreenCapture>(new PortalScreenCapture(std::move(impl)));
}

ScreenRect PortalScreenCapture::PrimaryRect() {
  if (impl_->layout) {
    const OutputLayout layout = impl_->layout->Layout();
    if (layout.primary >= 0) return layout.outputs[static_cast<std::size_t>(layout.primary)];
  }
  return {0, 0, impl_->lastPicture.width(), impl_->lastPicture.height()};
}

void PortalScreenCapture::CaptureInto(TBitmap& bitmap) {
  portal::CaptureState& s = *impl_;
  const std::string folderProblem = MakePicturesFolder();
  const portal::ResponseReceiver::Answer answer = s.Ask();
  if (answer.code != 0) throw Failure(Refusal(answer.code, folderProblem));
  const QImage picture = s.TakePicture(answer);
  s.lastPicture = picture.size();

  // The layout as it is now, right after the picture: an output moved in between would show in both.
  const QRect part = s.layout ? PrimaryInPicture(s.layout->Layout(), picture.size()) : picture.rect();
  if (part.isEmpty()) throw Failure("the screenshot portal's picture does not show the primary output");
  // Format_RGB32 is B,G,R,X in memory on little-endian machines; only the part we keep is converted.
  QImage rows = picture.copy(part).convertToFormat(QImage::Format_RGB32);
  if (rows.isNull()) throw EOutOfResources();
  bitmap.Allocate(rows.width(), rows.height(), PixelFormat::Bgrx32());
  const std::size_t rowBytes = static_cast<std::size_t>(rows.width()) * 4;
  for (int y = 0; y < rows.height(); ++y) std::memcpy(bitmap.Row(y), rows.constScanLine(y), rowBytes);
  bitmap.Changed();
}

}  // namespace kestrel

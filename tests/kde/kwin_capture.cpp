// kwin_capture: KWin's own picture of one output (or the whole workspace), as a test's independent
// witness of what the screen shows: org.kde.KWin.ScreenShot2 writes the pixels into a pipe and says their
// size and format. KWin answers only programs whose desktop entry lists that interface
// (X-KDE-DBUS-Restricted-Interfaces); KWinSession installs one for this program.
//   kwin_capture OUT.ppm [OUTPUT-NAME] [--cursor]
// Writes a binary PPM; exits 0, or 1 with the reason on stderr.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QVariantMap>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kwin_capture OUT.ppm [OUTPUT-NAME] [--cursor]\n");
    return 1;
  }
  const QString output = argc > 2 && std::string(argv[2]) != "--cursor" ? QString::fromLocal8Bit(argv[2]) : QString();
  bool cursor = false;
  for (int i = 2; i < argc; ++i) cursor = cursor || std::string(argv[i]) == "--cursor";

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::perror("kwin_capture: pipe");
    return 1;
  }
  QDBusPendingCall call = [&] {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                    QStringLiteral("org.kde.KWin.ScreenShot2"),
                                                    output.isEmpty() ? QStringLiteral("CaptureWorkspace")
                                                                     : QStringLiteral("CaptureScreen"));
    const QVariantMap options{{QStringLiteral("include-cursor"), cursor},
                              {QStringLiteral("native-resolution"), true}};
    QDBusUnixFileDescriptor writeEnd(pipeFds[1]);  // a copy: ours is closed below
    if (output.isEmpty())
      m << options << QVariant::fromValue(writeEnd);
    else
      m << output << options << QVariant::fromValue(writeEnd);
    return QDBusConnection::sessionBus().asyncCall(m, 10000);
  }();
  close(pipeFds[1]);
  // Qt keeps the sent message, and with it a copy of the pipe's write end, until the program ends: the
  // pipe never reads EOF. The pixels are read while the answer is awaited, up to the size it gives.
  QByteArray pixels;
  std::atomic<qsizetype> expected{-1};
  std::thread reader([&] {
    char buffer[65536];
    while (expected < 0 || pixels.size() < expected) {
      pollfd p{pipeFds[0], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      pixels.append(buffer, static_cast<int>(n));
    }
  });
  call.waitForFinished();
  QDBusPendingReply<QVariantMap> reply(call);
  if (reply.isError()) {
    std::fprintf(stderr, "kwin_capture: %s\n", qPrintable(reply.error().message()));
    std::_Exit(1);  // the reader may wait for pixels that never come
  }
  expected = qsizetype(reply.value().value(QStringLiteral("stride")).toInt()) *
             reply.value().value(QStringLiteral("height")).toInt();
  reader.join();
  close(pipeFds[0]);
  const QVariantMap info = reply.value();
  const int width = info.value(QStringLiteral("width")).toInt(), height = info.value(QStringLiteral("height")).toInt();
  const int stride = info.value(QStringLiteral("stride")).toInt();
  const auto format = static_cast<QImage::Format>(info.value(QStringLiteral("format")).toInt());
  if (width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height) {
    std::fprintf(stderr, "kwin_capture: %dx%d stride %d, %lld bytes\n", width, height, stride,
                 static_cast<long long>(pixels.size()));
    return 1;
  }
  const QImage image = QImage(reinterpret_cast<const uchar*>(pixels.constData()), width, height, stride, format)
                           .convertToFormat(QImage::Format_RGB888);
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; ++y) std::fwrite(image.constScanLine(y), 3, static_cast<size_t>(width), out);
  return std::fclose(out) == 0 ? 0 : 1;
}

// Draws the benchmark scenes, so that anyone with a clone and Debian's packages can measure on the same
// pixels:
//   desktop_1920.png, desktop_3840.png: a panel, three terminals full of text, flat colour;
//   mixed_1920.png, mixed_3840.png:     the same desktop with a large photograph over part of it.
// Everything is fixed (the font file, the text, the layout, the photograph), so every run writes the same
// pixels; the 3840x2160 scenes are the same desktop at twice the scale, as a HiDPI screen shows it.
//
//   kestrel_make_scenes [--photo FILE] [--check] DIR
//
// --check draws every scene twice and reads each written file back: it fails when two drawings differ
// or a file does not hold the pixels and size drawn.
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";  // fonts-dejavu-core
// "Kleiber" by Lukas Baubkus, CC BY-SA 3.0, from Debian's lomiri-wallpapers-20.04: read, never copied.
constexpr const char* kPhotoFile = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";

// Layout in 1920x1080 units; a 3840x2160 scene draws it at scale 2.
constexpr int kBaseWidth = 1920, kBaseHeight = 1080;
constexpr int kFontPx = 13, kLine = 15;

struct Terminal {
  QRect frame;
  QColor background, text;
};

// Words for file and package names; the generator's seed is fixed, so the text is too.
const char* const kWords[] = {
    "acl",     "apt",    "attr",  "audit",  "blkid",  "bsd",    "bz2",    "cap",     "cairo",  "cbor",
    "crypt",   "curl",   "db5",   "dbus",   "drm",    "edit",   "elf",    "event",   "expat",  "ffi",
    "fido",    "fmt",    "font",  "gcrypt", "gdbm",   "glib",   "gmp",    "gnutls",  "gpg",    "gpm",
    "harfbuzz", "icu",   "idn2",  "jpeg",   "json",   "kmod",   "krb5",   "lz4",     "lzma",   "magic",
    "mount",   "ncurses", "nettle", "nghttp", "numa",  "p11",    "pam",    "pcre2",   "png",    "proc",
    "psl",     "python", "rtmp",  "sasl",   "seccomp", "selinux", "semanage", "smart", "sqlite", "ssh",
    "ssl",     "stdc",   "systemd", "tasn",  "tinfo",  "udev",   "unistring", "uuid",  "wayland", "xcb",
    "xml2",    "xxhash", "zstd",  "zlib",   "x11",    "xkb",    "gtk",    "pango",   "pixman", "qt6"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDescriptions[] = {
    "shared library for reading and writing files", "command line tool for transferring data",
    "simple interprocess messaging system",         "configuration storage system - back-end",
    "GNU C Library: shared libraries",              "compression library - runtime",
    "Linux kernel module handling - library",       "high-level API for X Keyboard Extension",
    "OpenType text shaping engine",                 "X C Binding, shared memory extension",
    "fast lossless compression algorithm",          "library for handling JSON documents"};

class Text {
 public:
  explicit Text(unsigned seed) : gen_(seed) {}
  // Raw draws only: the engine's output is fixed by the standard, a distribution's is not.
  unsigned Pick(unsigned n) { return static_cast<unsigned>(gen_() % n); }
  QString Word() { return kWords[Pick(std::size(kWords))]; }

  QString ListingLine() {
    const bool link = Pick(9) == 0;
    QString name = "lib" + Word() + (Pick(3) == 0 ? "-" + Word() : QString()) + QString::number(Pick(13));
    QString line = QString("%1  %2 root root %3 %4 %5 %6 %7")
                       .arg(link ? "lrwxrwxrwx" : "drwxr-xr-x")
                       .arg(1 + Pick(4))
                       .arg(link ? QString::number(4 + Pick(30)).rightJustified(4) : "4096")
                       .arg(kMonths[Pick(12)])
                       .arg(QString::number(1 + Pick(28)).rightJustified(2))
                       .arg(Pick(2) ? QString("%1:%2").arg(Pick(24), 2, 10, QChar('0')).arg(Pick(60), 2, 10, QChar('0'))
                                    : QString::number(2019 + Pick(7)).rightJustified(5))
                       .arg(name);
    return link ? line + " -> lib" + Word() + ".so." + QString::number(Pick(9)) : line;
  }

  QString PackageLine() {
    QString version = QString("%1.%2.%3-%4").arg(Pick(3)).arg(Pick(40)).arg(Pick(20)).arg(1 + Pick(5));
    return QString("ii  %1 %2 %3").arg(("lib" + Word() + QString::number(Pick(7))).leftJustified(32))
        .arg(version.leftJustified(24)).arg(Pick(4) ? "amd64" : "all");
  }
  QString Description() { return kDescriptions[Pick(std::size(kDescriptions))]; }

 private:
  std::mt19937 gen_;
};

void DrawTerminal(QPainter& p, const Terminal& t, const QStringList& lines) {
  p.fillRect(t.frame, t.background);
  p.setPen(QColor(0x90, 0x90, 0x90));
  p.drawRect(t.frame.adjusted(0, 0, -1, -1));
  p.setPen(t.text);
  const int rows = (t.frame.height() - 8) / kLine;
  const int first = lines.size() > rows - 1 ? static_cast<int>(lines.size()) - (rows - 1) : 0;  // scrolled to the end
  int y = t.frame.top() + 4 + kLine - 3;
  for (int i = first; i < lines.size(); ++i, y += kLine) p.drawText(t.frame.left() + 4, y, lines[i]);
  p.fillRect(QRect(t.frame.left() + 4, y - kLine + 4, 8, kLine - 1), t.text);  // the cursor on the prompt line
}

void DrawPanel(QPainter& p) {
  p.fillRect(QRect(0, 0, kBaseWidth, 20), QColor(0xe4, 0xe4, 0xe4));
  p.setPen(QColor(0x60, 0x60, 0x60));
  p.drawLine(0, 20, kBaseWidth, 20);
  p.setPen(Qt::black);
  p.drawText(30, 15, "Applications    Places    System");
  p.drawText(600, 15, "Mon 15 Dec 09:52");
  p.drawText(930, 15, "wifi    vol    battery 87%");
}

QImage DrawDesktop(const QString& family, int scale) {
  QImage image(kBaseWidth * scale, kBaseHeight * scale, QImage::Format_RGB32);
  image.fill(QColor(0x2b, 0x3a, 0x4a));
  QPainter p(&image);
  p.scale(scale, scale);
  QFont font(family);
  font.setPixelSize(kFontPx);
  font.setHintingPreference(QFont::PreferFullHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  p.setFont(font);
  DrawPanel(p);

  Text text(20261215);
  QStringList listing, packages, changelog;
  for (int i = 0; i < 70; ++i) listing << text.ListingLine();
  for (int i = 0; i < 15; ++i) packages << text.PackageLine() << text.Description();
  for (int i = 0; i < 6; ++i) {
    changelog << "" << QString(" -- Maintainer %1 <dev%2@example.org>  Sat, %3 %4 2022 18:%5:09 +0200")
                          .arg(text.Word()).arg(text.Pick(90)).arg(1 + text.Pick(28)).arg(kMonths[text.Pick(12)])
                          .arg(text.Pick(60), 2, 10, QChar('0'))
              << "" << QString("%1 (%2.%3-1) unstable; urgency=medium").arg(text.Word()).arg(300 + text.Pick(80)).arg(text.Pick(9))
              << "" << "  * New upstream release." << "  * " + text.Description() + ".";
  }
  listing << "$ ";
  packages << "$ ";
  changelog << "";
  DrawTerminal(p, {QRect(8, 36, 752, 905), Qt::white, Qt::black}, listing);
  DrawTerminal(p, {QRect(760, 36, 725, 480), QColor(0x1e, 0x1e, 0x1e), QColor(0xd0, 0xd0, 0xd0)}, packages);
  DrawTerminal(p, {QRect(760, 520, 870, 420), QColor(0xfd, 0xf6, 0xe3), QColor(0x50, 0x50, 0x50)}, changelog);
  return image;
}

// The photograph in a window with a title bar, over the lower right of the desktop, drawn pixel for
// pixel (scaled once from the file, not by the painter).
QImage DrawMixed(const QImage& desktop, const QImage& photo, int scale) {
  QImage image = desktop;
  QPainter p(&image);
  const QRect window(860 * scale, 330 * scale, 1040 * scale, 700 * scale);
  const int bar = 22 * scale;
  p.fillRect(QRect(window.left(), window.top(), window.width(), bar), QColor(0x3c, 0x3c, 0x3c));
  const QImage scaled = photo.scaled(window.width(), window.height() - bar, Qt::KeepAspectRatioByExpanding,
                                     Qt::SmoothTransformation);
  p.drawImage(QPoint(window.left(), window.top() + bar), scaled, QRect(0, 0, window.width(), window.height() - bar));
  return image;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "kestrel_make_scenes: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string photoFile = kPhotoFile, dir;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--photo") && i + 1 < argc) photoFile = argv[++i];
    else if (!std::strcmp(argv[i], "--check")) check = true;
    else if (argv[i][0] != '-' && dir.empty()) dir = argv[i];
    else return Fail("usage: kestrel_make_scenes [--photo FILE] [--check] DIR");
  }
  if (dir.empty()) return Fail("usage: kestrel_make_scenes [--photo FILE] [--check] DIR");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // The font from its file, so that no other font with the same name can stand in for it.
  const int font = QFontDatabase::addApplicationFont(kFontFile);
  if (font < 0) return Fail(std::string("cannot load ") + kFontFile);
  const QString family = QFontDatabase::applicationFontFamilies(font).value(0);
  const QImage photo(QString::fromStdString(photoFile));
  if (photo.isNull())
    return Fail("cannot read the photograph " + photoFile + " (tools/install-deps.sh bench installs it)");

  for (int scale : {1, 2}) {
    const QImage desktop = DrawDesktop(family, scale);
    const QImage mixed = DrawMixed(desktop, photo, scale);
    if (check && (DrawDesktop(family, scale) != desktop || DrawMixed(desktop, photo, scale) != mixed))
      return Fail("two drawings of the same scene differ");
    for (const auto& [name, image] : {std::pair{"desktop", &desktop}, std::pair{"mixed", &mixed}}) {
      const QString path = QString("%1/%2_%3.png").arg(QString::fromStdString(dir), name).arg(kBaseWidth * scale);
      if (!image->save(path, "PNG")) return Fail("cannot write " + path.toStdString());
      if (check) {
        const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
        if (back.size() != QSize(kBaseWidth * scale, kBaseHeight * scale) || back != *image)
          return Fail(path.toStdString() + " does not hold the scene drawn");
      }
      std::printf("%s\n", path.toLocal8Bit().constData());
    }
  }
  return 0;
}

// pipeline_bench: the shot pipeline (capture at the press, writer threads) beside the sequential way
// (capture, then write, one shot after the other, as kestrel did before the threads), in one run, as
// ratios:
//   burst      4 PNG shots pressed at once: first press to last file, against 4 sequential shots
//   single     one shot, press to file, against one sequential shot (PNG, JPEG, BMP)
//   latency    press to capture over bursts of 8 (p50, p99), against one frame at 60 Hz and against a bare
//              MIT-SHM capture into a kept segment (the first burst after ON, into the memory ON readied, apart)
//   bmp        capture + BMP against capture + a plain write of the same bytes
//   memory     peak resident memory of a burst of 8 PNG shots, less the start, against its bound
// With DISPLAY set the screen is the X server's (MIT-SHM, as kestrel captures it; tools/bench-pipeline.sh
// shows a scene on the root window); without, the scene is copied into each frame.
//
//   pipeline_bench SCENE.png OUTDIR [REPETITIONS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <unistd.h>

#include "bench/bare_shm_capture.h"
#include "bench/scene.h"
#include "platform/core/bitmap.h"
#include "platform/x11/x11_screen_capture.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "shot/shot_pipeline.h"
#include "shot/shot_writer.h"
#include "tests/support/owner_loop.h"

namespace kestrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The scene copied into the frame, as a capture without a display.
class SceneCapture final : public ScreenCapture {
 public:
  explicit SceneCapture(const Scene& scene) : scene_(scene) {}
  ScreenRect PrimaryRect() override { return {0, 0, scene_.width, scene_.height}; }
  void CaptureInto(TBitmap& bitmap) override {
    bitmap.Allocate(scene_.width, scene_.height, PixelFormat::Bgrx32());
    for (int y = 0; y < scene_.height; ++y) std::memcpy(bitmap.Row(y), scene_.Row(y), scene_.stride);
    bitmap.Changed();
  }

 private:
  const Scene& scene_;
};

// Records when each capture's frame came back.
class TimedCapture final : public ScreenCapture {
 public:
  explicit TimedCapture(ScreenCapture& inner) : inner_(inner) {}
  ScreenRect PrimaryRect() override { return inner_.PrimaryRect(); }
  void CaptureInto(TBitmap& bitmap) override { inner_.CaptureInto(bitmap); }
  void ReadyBurst(std::size_t frames, std::size_t bytes) override { inner_.ReadyBurst(frames, bytes); }
  void BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                    std::shared_ptr<CaptureCancellable> cancellable) override {
    const auto begun = Clock::now();
    inner_.BeginCapture(
        std::move(frame),
        [this, begun, done = std::move(done)](std::unique_ptr<TBitmap> f, CaptureOutcome outcome) {
          latencies.push_back(Ms(Clock::now() - begun));
          done(std::move(f), std::move(outcome));
        },
        std::move(cancellable));
  }
  std::vector<double> latencies;  // filled on the capture's thread; read once the shots ended

 private:
  ScreenCapture& inner_;
};

// Open, write and close, the plain way.
void WritePlain(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror(path.c_str());
  if (fd >= 0) close(fd);
}

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

struct Rig {
  Rig(ScreenCapture& screen, std::string dir) : capture(screen), out(std::move(dir)) {}

  std::shared_ptr<const ShotSettings> Settings(ShotFormat format) {
    TPNGObject png;
    TJPEGImage jpeg;
    return std::make_shared<const ShotSettings>(ShotSettings::From(format, png, jpeg));
  }
  // count shots pressed at once through the pipeline; ms from the first press to the last file. pressed
  // runs once the presses are made, while the writers work.
  double Pipeline(ShotFormat format, int count, const char* ext, const std::function<void()>& pressed = nullptr) {
    const auto settings = Settings(format);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      std::string refusal;
      if (pipeline.Shoot(capture, out + "/p" + std::to_string(n++) + ext, settings, &refusal) == 0)
        std::fprintf(stderr, "refused: %s\n", refusal.c_str());
    }
    if (pressed) pressed();
    loop.RunUntil([&] { return pipeline.InFlight() == 0; }, std::chrono::seconds(120));
    return Ms(Clock::now() - start);
  }
  // count shots the sequential way, with one set of image objects kept across shots.
  double Sequential(ShotFormat format, int count, const char* ext) {
    Settings(format)->ApplyTo(png, jpeg);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      capture.CaptureInto(bitmap);
      WriteShotFile({png, jpeg}, format, bitmap, out + "/s" + std::to_string(n++) + ext);
    }
    return Ms(Clock::now() - start);
  }

  TimedCapture capture;
  std::string out;
  test::OwnerLoop loop;
  ShotPipeline pipeline{loop.Post(), [this](const ShotPipeline::Ended& e) {
                          if (!e.failure.empty()) std::fprintf(stderr, "failed: %s\n", e.failure.c_str());
                        }};
  TBitmap bitmap;
  TPNGObject png;
  TJPEGImage jpeg;
  int n = 0;
};

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SCENE.png OUTDIR [REPETITIONS]\n", argv[0]);
    return 2;
  }
  const Scene scene = LoadScene(argv[1]);
  const std::string out = argv[2];
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  std::unique_ptr<ScreenCapture> screen;
  xcb_connection_t* conn = nullptr;
  int screenNumber = 0;
  if (std::getenv("DISPLAY")) {
    conn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn)) return std::fprintf(stderr, "cannot connect to the X server\n"), 1;
    screen = std::make_unique<X11ScreenCapture>(conn, screenNumber);
  } else {
    screen = std::make_unique<SceneCapture>(scene);
  }
  Rig rig(*screen, out);
  const ScreenRect r = screen->PrimaryRect();
  std::printf("screen %dx%d (%s), scene %s, %zu writer threads, %d repetitions\n", r.width, r.height,
              conn ? "X server" : "copied scene", scene.name.c_str(), ShotWriters::DefaultThreads(), reps);

  // Memory first, while the high-water mark is still the start's.
  rig.Pipeline(ShotFormat::kPng, 1, ".png");
  const long rss = StatusKiB("VmRSS:");
  rig.Pipeline(ShotFormat::kPng, 8, ".png");
  const double peakMiB = static_cast<double>(StatusKiB("VmHWM:") - rss) / 1024.0;
  const double frameMiB = static_cast<double>(r.width) * r.height * 4 / (1024.0 * 1024.0);
  std::printf("memory: burst of 8 PNG: peak - start %.1f MiB = %.2f frames of %.1f MiB; bound 512 MiB (%.2f of it)\n",
              peakMiB, peakMiB / frameMiB, frameMiB, peakMiB / 512.0);

  struct Format {
    const char* name;
    ShotFormat format;
    const char* ext;
  } formats[] = {{"PNG", ShotFormat::kPng, ".png"}, {"JPEG", ShotFormat::kJpeg, ".jpg"}, {"BMP", ShotFormat::kBmp, ".bmp"}};
  for (const Format& f : formats) {
    std::vector<double> p, s;
    rig.Sequential(f.format, 1, f.ext);
    for (int i = 0; i < reps * 2; ++i) {
      s.push_back(rig.Sequential(f.format, 1, f.ext));
      p.push_back(rig.Pipeline(f.format, 1, f.ext));
    }
    std::printf("single %s: press to file %.1f ms, sequential %.1f ms, ratio %.3f (target <= 1.05)\n", f.name,
                Median(p), Median(s), Median(p) / Median(s));
  }

  std::vector<double> burst, four;
  for (int i = 0; i < reps; ++i) {
    four.push_back(rig.Sequential(ShotFormat::kPng, 4, ".png"));
    burst.push_back(rig.Pipeline(ShotFormat::kPng, 4, ".png"));
  }
  std::printf("burst of 4 PNG: first press to last file %.1f ms, 4 sequential shots %.1f ms, ratio %.3f (target <= 0.6)\n",
              Median(burst), Median(four), Median(burst) / Median(four));

  // The first burst after ON: switching OFF gave back the frames and the capture's segments; ON readies
  // the writers and the capture's memory for a burst (a round trip afterwards: the server did it), and
  // the burst is pressed once that is done, as a user's comes after the click; later bursts reuse them.
  rig.pipeline.Release();
  screen->ReleaseBuffers();
  rig.pipeline.Prepare(rig.capture, rig.Settings(ShotFormat::kJpeg), nullptr);
  rig.loop.RunUntil([&] { return rig.pipeline.KeptFrames() == 1; }, std::chrono::seconds(30));
  screen->PrimaryRect();
  rig.capture.latencies.clear();
  rig.Pipeline(ShotFormat::kJpeg, 8, ".jpg");
  const std::vector<double> first = rig.capture.latencies;
  rig.capture.latencies.clear();
  // The least a capture costs, under the same load: the same server, a segment of the same size made
  // once, 8 captures while the writers work on each burst.
  std::unique_ptr<ShmCapture> bare = conn ? std::make_unique<ShmCapture>() : nullptr;
  if (bare) bare->Capture();  // the server's first write into a fresh segment faults its pages in
  std::vector<double> b;
  for (int i = 0; i < reps * 4; ++i)
    rig.Pipeline(ShotFormat::kJpeg, 8, ".jpg", [&] {
      for (int k = 0; k < 8 && bare; ++k) {
        const auto start = Clock::now();
        bare->Capture();
        b.push_back(Ms(Clock::now() - start));
      }
    });
  const std::vector<double> l = rig.capture.latencies;
  std::printf("press to capture, first burst of 8 after ON: p50 %.2f ms, p99 %.2f ms\n", Percentile(first, 0.5),
              Percentile(first, 0.99));
  std::printf("press to capture over %zu presses in later bursts of 8: p50 %.2f ms, p99 %.2f ms; one frame at 60 Hz "
              "16.7 ms, ratio %.3f (target <= 1)\n",
              l.size(), Percentile(l, 0.5), Percentile(l, 0.99), Percentile(l, 0.99) / 16.7);
  if (bare) {
    std::printf("bare MIT-SHM capture into a kept segment, %dx%d: p50 %.2f ms, p99 %.2f ms; later bursts' p99 / bare p99 "
                "%.3f, first burst's p99 / bare p99 %.3f (targets <= 1.2)\n",
                bare->Width(), bare->Height(), Percentile(b, 0.5), Percentile(b, 0.99),
                Percentile(l, 0.99) / Percentile(b, 0.99), Percentile(first, 0.99) / Percentile(b, 0.99));
  }

  std::vector<double> bmp, plain;
  std::vector<std::uint8_t> bytes(54 + scene.FrameBytes(), 0x5A);
  for (int i = 0; i < reps * 2; ++i) {
    bmp.push_back(rig.Sequential(ShotFormat::kBmp, 1, ".bmp"));
    const auto start = Clock::now();
    screen->CaptureInto(rig.bitmap);
    WritePlain(out + "/plain.bmp", bytes);
    plain.push_back(Ms(Clock::now() - start));
  }
  std::printf("capture + BMP %.2f ms, capture + plain write of as many bytes %.2f ms, ratio %.3f (target <= 1.3)\n",
              Median(bmp), Median(plain), Median(bmp) / Median(plain));
  if (conn) {
    screen.reset();
    xcb_disconnect(conn);
  }
  return 0;
}

}  // namespace
}  // namespace kestrel::bench

int main(int argc, char** argv) { return kestrel::bench::Run(argc, argv); }

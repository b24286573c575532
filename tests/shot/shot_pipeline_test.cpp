// The writer threads and the pipeline from press to file, without a display: a capture the test drives
// (each frame filled with the colour of its press, completed at once or when the test says), writes held
// back or failing, and posted tasks run by the test as the main window's event loop would run them.
#include "shot/shot_pipeline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "shot/shot_writer.h"
#include "shot/shot_writers.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/held_writes.h"
#include "tests/support/owner_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::HeldWrites;
using test::OwnerLoop;
using test::ReadAll;
using test::TempDir;

// A screen of width x height whose pixels tell the shot apart: a gradient and the shot's marker colour.
void Paint(TBitmap& bitmap, int width, int height, std::uint32_t marker, PixelFormat format = PixelFormat::Bgrx32()) {
  bitmap.Allocate(width, height, format);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = x < width / 2 ? marker : static_cast<std::uint32_t>((x * 7 + y * 13) & 0xFF) * 0x010101u;
      if (format.bitsPerPixel == 32)
        reinterpret_cast<std::uint32_t*>(bitmap.Row(y))[x] = c;
      else  // 16 bits: the colour's top bits, as any 16-bit layout takes them
        reinterpret_cast<std::uint16_t*>(bitmap.Row(y))[x] = static_cast<std::uint16_t>(c >> 8 ^ c);
    }
  }
  bitmap.Changed();
}

// A screen whose colour the test sets before each press. Immediate: the copy is made inside BeginCapture,
// as the X server's is; else the captures wait until Complete (a desktop's answer), and a cancelled one
// ends at once.
class FakeCapture : public ScreenCapture {
 public:
  explicit FakeCapture(bool immediate) : immediate_(immediate) {}
  std::uint32_t marker = 0xFF0000;
  std::string failure;  // the next captures fail with it
  int width = 64, height = 48;

  ScreenRect PrimaryRect() override { return {0, 0, width, height}; }
  void CaptureInto(TBitmap& bitmap) override {
    if (!failure.empty()) throw Exception(failure);
    Paint(bitmap, width, height, marker);
  }
  void BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                    std::shared_ptr<CaptureCancellable> cancellable) override {
    if (immediate_) return ScreenCapture::BeginCapture(std::move(frame), std::move(done), std::move(cancellable));
    auto waiting = std::make_shared<Waiting>(Waiting{std::move(frame), std::move(done), marker});
    waiting_.push_back(waiting);
    if (cancellable)
      cancellable->OnCancel([waiting] {
        if (waiting->done) std::exchange(waiting->done, nullptr)(std::move(waiting->frame), CaptureOutcome::Cancelled());
      });
  }
  // The oldest capture still waiting gets the screen as it was at its press.
  void CompleteOldest() {
    auto w = waiting_.front();
    waiting_.pop_front();
    if (!w->done) return;
    Paint(*w->frame, width, height, w->marker);
    std::exchange(w->done, nullptr)(std::move(w->frame), CaptureOutcome::Captured());
  }

 private:
  struct Waiting {
    std::unique_ptr<TBitmap> frame;
    CaptureDone done;
    std::uint32_t marker;
  };
  bool immediate_;
  std::deque<std::shared_ptr<Waiting>> waiting_;
};

std::shared_ptr<const ShotSettings> Settings(ShotFormat format) {
  TPNGObject png;
  TJPEGImage jpeg;
  png.DeflateLevel = 3;
  jpeg.JpegQuality = 40;
  return std::make_shared<const ShotSettings>(ShotSettings::From(format, png, jpeg));
}

// The marker colour of a BMP shot of the fake screen.
std::uint32_t MarkerIn(const std::string& path) {
  const test::BmpImage image = test::DecodeBmp(ReadAll(path));
  EXPECT_EQ(image.problem, "") << path;
  return image.problem.empty() ? image.ColourAt(0, 0) & 0xFFFFFF : 0xDEADBEEF;
}

// Every format, written by the threads with their own image objects, is byte for byte what the
// sequential writer makes of the same pixels and settings: at the screen's own layout and at one the
// writers convert (a spare byte that is not 0, 16-bit pixels).
struct IdentityCase {
  const char* name;
  ShotFormat format;
  PixelFormat pixels;
  std::uint32_t spare;  // or'ed into every 32-bit pixel
};

class WritersIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(WritersIdentity, FilesAreTheSequentialWritersBytes) {
  const IdentityCase& c = GetParam();
  TempDir dir;
  const auto settings = Settings(c.format);
  constexpr int kShots = 6;
  std::vector<std::unique_ptr<TBitmap>> frames;
  for (int i = 0; i < kShots; ++i) {
    auto frame = std::make_unique<TBitmap>();
    Paint(*frame, 97 + i, 61, 0x102030u * static_cast<std::uint32_t>(i + 1), c.pixels);
    if (c.pixels.bitsPerPixel == 32)
      for (int y = 0; y < frame->Height(); ++y)
        for (int x = 0; x < frame->Width(); ++x) reinterpret_cast<std::uint32_t*>(frame->Row(y))[x] |= c.spare;
    frame->Changed();
    frames.push_back(std::move(frame));
  }
  // Sequential, one set of image objects, as kestrel wrote before the threads.
  TPNGObject png;
  TJPEGImage jpeg;
  settings->ApplyTo(png, jpeg);
  for (int i = 0; i < kShots; ++i)
    WriteShotFile({png, jpeg}, c.format, *frames[i], dir.Path("sequential" + std::to_string(i)));

  std::mutex mutex;
  std::condition_variable ready;
  ShotWriters writers(3, [&] { ready.notify_all(); });
  for (int i = 0; i < kShots; ++i)
    writers.Write({static_cast<std::uint64_t>(i + 1), std::move(frames[i]), dir.Path("threads" + std::to_string(i)),
                   settings});
  ASSERT_TRUE(writers.WaitIdle(30s));
  std::vector<ShotResult> results = writers.TakeResults();
  ASSERT_EQ(results.size(), std::size_t{kShots});
  for (const ShotResult& r : results) {
    EXPECT_EQ(r.failure, "") << r.path;
    EXPECT_NE(r.frame, nullptr) << "the frame comes back with its result";
  }
  for (int i = 0; i < kShots; ++i)
    EXPECT_EQ(ReadAll(dir.Path("threads" + std::to_string(i))), ReadAll(dir.Path("sequential" + std::to_string(i))))
        << "shot " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WritersIdentity,
    testing::Values(IdentityCase{"Png", ShotFormat::kPng, PixelFormat::Bgrx32(), 0},
                    IdentityCase{"Jpeg", ShotFormat::kJpeg, PixelFormat::Bgrx32(), 0},
                    IdentityCase{"Bmp", ShotFormat::kBmp, PixelFormat::Bgrx32(), 0},
                    IdentityCase{"BmpSpareByteSet", ShotFormat::kBmp, PixelFormat::Bgrx32(), 0xFF000000u},
                    IdentityCase{"PngSpareByteSet", ShotFormat::kPng, PixelFormat::Bgrx32(), 0xFF000000u},
                    IdentityCase{"Bmp16Bit", ShotFormat::kBmp, PixelFormat::Rgb565(), 0},
                    IdentityCase{"Jpeg16Bit", ShotFormat::kJpeg, PixelFormat::Rgb565(), 0}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

// A writer told that a shot is coming watches for it a short while instead of sleeping. The shot is
// written whether it comes while a writer watches, after the watch has ended, or never comes (the writers
// still end); and the shots of a burst behind it still spread over the other writers, none left waiting
// for the watching one.
TEST(ShotWriters, ExpectedShotsAreWrittenWheneverTheyCome) {
  struct Case {
    const char* name;
    std::chrono::milliseconds after;  // from the expectation to the first write
    int shots;
  };
  const Case cases[] = {{"while watched", 0ms, 1}, {"after the watch", 30ms, 1}, {"never", 0ms, 0}, {"a burst", 0ms, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HeldWrites held;
    ShotWriters writers(3, [] {}, held.Function());
    std::this_thread::sleep_for(20ms);  // the threads are asleep
    writers.Expect();
    writers.Expect();  // one watches at a time
    std::this_thread::sleep_for(c.after);
    for (int i = 0; i < c.shots; ++i) {
      auto frame = std::make_unique<TBitmap>();
      Paint(*frame, 16, 8, 0x00FF00);
      writers.Write({static_cast<std::uint64_t>(i + 1), std::move(frame), dir.Path(std::to_string(i) + ".bmp"),
                     Settings(ShotFormat::kBmp)});
    }
    // Each writer holds one write of the burst: none waits behind another's.
    const int writing = std::min(c.shots, 3);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (held.Started() < writing && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(held.Started(), writing);
    held.Release();
    ASSERT_TRUE(writers.WaitIdle(30s));
    const std::vector<ShotResult> results = writers.TakeResults();
    EXPECT_EQ(results.size(), static_cast<std::size_t>(c.shots));
    for (const ShotResult& r : results) EXPECT_EQ(r.failure, "") << r.path;
  }
}

struct Rig {
  explicit Rig(bool immediate, ShotBounds bounds = ShotBounds(), std::size_t writers = 2)
      : capture(immediate),
        pipeline(loop.Post(), [this](const ShotPipeline::Ended& e) { OnEnded(e); }, writers, bounds,
                 // A write left behind by Finish goes on after the rig: it keeps what it waits on.
                 [h = heldShared](ShotImages images, const ShotSettings& settings, const TBitmap& frame,
                                  const std::string& path) { h->Function()(images, settings, frame, path); }) {}
  ~Rig() { held.Release(); }

  void OnEnded(const ShotPipeline::Ended& e) {
    EXPECT_EQ(std::this_thread::get_id(), owner) << "ends are reported on the owner's thread";
    ended.push_back(e);
  }
  std::uint64_t Shoot(const std::string& name, std::string* refusal = nullptr) {
    return pipeline.Shoot(capture, dir.Path(name), Settings(ShotFormat::kBmp), refusal);
  }
  bool AllEnded() {
    return loop.RunUntil([&] { return pipeline.InFlight() == 0; });
  }

  std::thread::id owner = std::this_thread::get_id();
  TempDir dir;
  OwnerLoop loop;
  FakeCapture capture;
  std::shared_ptr<HeldWrites> heldShared = std::make_shared<HeldWrites>();
  HeldWrites& held = *heldShared;
  std::vector<ShotPipeline::Ended> ended;
  ShotPipeline pipeline;
};

// A burst while every write is held back: each file still shows the screen of its own press, whether
// the copy was made at once or came later, and no frame is written over while it waits.
TEST(ShotPipeline, EachFileShowsItsPressEvenWhenWrittenLater) {
  for (const bool immediate : {true, false}) {
    SCOPED_TRACE(immediate ? "copy at the press" : "copy answered later");
    Rig rig(immediate);
    const std::uint32_t markers[] = {0xFF0000, 0x00FFFF, 0x00FF00, 0xFF00FF};
    for (int i = 0; i < 4; ++i) {
      rig.capture.marker = markers[i];
      ASSERT_NE(rig.Shoot("shot" + std::to_string(i) + ".bmp"), 0u);
    }
    if (!immediate)
      for (int i = 0; i < 4; ++i) rig.capture.CompleteOldest();
    ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.held.Started() >= 2; }));
    rig.held.Release();
    ASSERT_TRUE(rig.AllEnded());
    ASSERT_EQ(rig.ended.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(MarkerIn(rig.dir.Path("shot" + std::to_string(i) + ".bmp")), markers[i]) << i;
    // The frames come back for the next burst: its files show its own presses too.
    rig.capture.marker = 0x123456;
    ASSERT_NE(rig.Shoot("later.bmp"), 0u);
    if (!immediate) rig.capture.CompleteOldest();
    ASSERT_TRUE(rig.AllEnded());
    EXPECT_EQ(MarkerIn(rig.dir.Path("later.bmp")), 0x123456u);
  }
}

// A copy made at the press goes to a writer at once, without waiting for the owner's loop to turn (here
// it never turns until the end); the ends, of a written shot and of a failed capture, still come only
// through the loop, never from inside Shoot, so the owner has each shot's id before it hears of its end.
TEST(ShotPipeline, ACopyMadeAtThePressGoesToAWriterBeforeTheLoopTurns) {
  Rig rig(true);
  ASSERT_NE(rig.Shoot("at once.bmp"), 0u);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (rig.held.Started() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.held.Started(), 1) << "the frame waited for the owner's loop";
  rig.capture.failure = "Screen capture: the compositor refused to copy the output";
  ASSERT_NE(rig.Shoot("refused.bmp"), 0u);
  EXPECT_TRUE(rig.ended.empty()) << "an end was reported from inside Shoot";
  rig.held.Release();
  ASSERT_TRUE(rig.AllEnded());
  std::map<std::string, std::string> failures;
  for (const auto& e : rig.ended) failures[e.path] = e.failure;
  EXPECT_EQ(failures, (std::map<std::string, std::string>{{rig.dir.Path("at once.bmp"), ""},
                                                          {rig.dir.Path("refused.bmp"), rig.capture.failure}}));
  EXPECT_EQ(MarkerIn(rig.dir.Path("at once.bmp")), rig.capture.marker);
}

// Shots in flight are bounded by their frames' bytes, not by their count: with the writes held back, a
// key held down takes a shot at every press until the frames would pass the bound (512 MiB holds 64
// frames of 1920x1080, scaled here to the fake screen's frame), and a press beyond it is refused with the
// count in words; the next press after the writes is taken again.
TEST(ShotPipeline, PressesBeyondTheMemoryBoundAreRefusedWithTheCount) {
  struct Case {
    const char* name;
    ShotBounds bounds;
    int presses;
    std::size_t taken;
    const char* refusal;
  };
  const std::size_t frame = 64 * 48 * 4;
  const Case cases[] = {
      // The first frame's size is known once it is captured; room for two and a half frames takes two.
      {"two and a half frames", {frame * 5 / 2}, 6, 2, "2 shots are still being written"},
      // One shot always goes, however large its frame.
      {"a frame larger than the bytes", {frame / 2}, 6, 1, "1 shot is still being written"},
      // A key held 2 s at 25 presses a second: every press is a shot.
      {"a held key within the bound", {frame * 64 + frame / 2}, 50, 50, ""},
      {"a held key past the bound", {frame * 64 + frame / 2}, 70, 64, "64 shots are still being written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(true, c.bounds);
    std::size_t taken = 0;
    std::string refusal;
    for (int i = 0; i < c.presses; ++i) {
      std::string why;
      if (rig.Shoot("shot" + std::to_string(i) + ".bmp", &why) != 0) {
        ++taken;
        EXPECT_EQ(why, "");
      } else if (refusal.empty()) {
        refusal = why;
      }
      rig.loop.RunUntil([] { return false; }, 5ms);  // the capture's end reaches the owner
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(rig.pipeline.InFlight(), c.taken);
    rig.held.Release();
    ASSERT_TRUE(rig.AllEnded());
    EXPECT_EQ(rig.dir.Names().size(), c.taken);
    for (int i = 0; i < static_cast<int>(c.taken); ++i)
      EXPECT_EQ(MarkerIn(rig.dir.Path("shot" + std::to_string(i) + ".bmp")), rig.capture.marker) << i;
    EXPECT_NE(rig.Shoot("after.bmp"), 0u);
    ASSERT_TRUE(rig.AllEnded());
  }
}

// A failed capture and a failed write each end their shot with the reason in the user's words, on the
// owner's thread; the other shots are written.
TEST(ShotPipeline, FailuresEndTheirShotWithTheReason) {
  Rig rig(true);
  rig.held.Fail(rig.dir.Path("full.bmp"));
  rig.held.Release();
  rig.capture.failure = "Screen capture: the compositor refused to copy the output";
  ASSERT_NE(rig.Shoot("refused.bmp"), 0u);
  rig.capture.failure.clear();
  ASSERT_NE(rig.Shoot("full.bmp"), 0u);
  ASSERT_NE(rig.Shoot("good.bmp"), 0u);
  ASSERT_TRUE(rig.AllEnded());
  std::map<std::string, std::string> failures;
  for (const auto& e : rig.ended) failures[e.path] = e.failure;
  EXPECT_EQ(failures[rig.dir.Path("refused.bmp")], "Screen capture: the compositor refused to copy the output");
  EXPECT_EQ(failures[rig.dir.Path("full.bmp")], "No space left on device");
  EXPECT_EQ(failures[rig.dir.Path("good.bmp")], "");
  EXPECT_EQ(rig.dir.Names(), std::vector<std::string>{"good.bmp"});
}

// The capture made at switch-ON to ready the writers: a failure is its own event, with the reason, so
// the owner can say it before the first key, and ends no shot; a good one, or one withdrawn, writes and
// reports nothing.
TEST(ShotPipeline, AFailedReadyingCaptureIsReportedAndAGoodOneIsNot) {
  Rig rig(true);
  rig.held.Release();
  std::vector<std::string> readying;
  auto failed = [&](const std::string& reason) {
    EXPECT_EQ(std::this_thread::get_id(), rig.owner);
    readying.push_back(reason);
  };
  rig.capture.failure = "Screen capture: the desktop's screenshot portal did not answer within 30 s";
  rig.pipeline.Prepare(rig.capture, Settings(ShotFormat::kBmp), failed);
  ASSERT_TRUE(rig.loop.RunUntil([&] { return !readying.empty(); }));
  EXPECT_EQ(readying, std::vector<std::string>{rig.capture.failure});
  EXPECT_TRUE(rig.ended.empty());
  readying.clear();
  rig.capture.failure.clear();
  rig.pipeline.Prepare(rig.capture, Settings(ShotFormat::kBmp), failed);
  rig.loop.RunUntil([] { return false; }, 50ms);
  EXPECT_TRUE(readying.empty());
  EXPECT_TRUE(rig.ended.empty());
  EXPECT_TRUE(rig.dir.Names().empty());
}

// A readying capture withdrawn on the way out is no failure to tell.
TEST(ShotPipeline, AReadyingCaptureWithdrawnIsNotReported) {
  Rig rig(false);
  std::vector<std::string> readying;
  rig.pipeline.Prepare(rig.capture, Settings(ShotFormat::kBmp), [&](const std::string& r) { readying.push_back(r); });
  ASSERT_NE(rig.Shoot("withdrawn.bmp"), 0u);
  EXPECT_EQ(rig.pipeline.Finish(100ms), std::vector<std::string>{rig.dir.Path("withdrawn.bmp")});
  rig.loop.RunUntil([] { return false; }, 20ms);
  EXPECT_TRUE(readying.empty());
}

// The frames of a burst are kept for the next one while ON, and given back at OFF (Release), those still
// in flight as their shots end; a shot after it is taken as before.
TEST(ShotPipeline, FramesAreKeptUntilReleased) {
  Rig rig(true);
  for (int i = 0; i < 4; ++i) ASSERT_NE(rig.Shoot("burst" + std::to_string(i) + ".bmp"), 0u);
  rig.held.Release();
  ASSERT_TRUE(rig.AllEnded());
  EXPECT_EQ(rig.pipeline.KeptFrames(), 4u);
  rig.held.Hold();
  ASSERT_NE(rig.Shoot("in flight.bmp"), 0u);
  rig.pipeline.Release();
  EXPECT_EQ(rig.pipeline.KeptFrames(), 0u);
  rig.held.Release();
  ASSERT_TRUE(rig.AllEnded());
  EXPECT_EQ(rig.pipeline.KeptFrames(), 0u) << "a frame that came back after OFF was kept";
  rig.capture.marker = 0x00FF00;
  ASSERT_NE(rig.Shoot("after.bmp"), 0u);
  ASSERT_TRUE(rig.AllEnded());
  EXPECT_EQ(MarkerIn(rig.dir.Path("after.bmp")), 0x00FF00u);
  EXPECT_EQ(rig.pipeline.KeptFrames(), 1u);
}

// Leaving: captures under way are cancelled, writes get the time given and those not done by then are
// named; a write that ends in time is reported as usual.
TEST(ShotPipeline, FinishNamesTheShotsNotWrittenInTime) {
  {
    SCOPED_TRACE("writes held past the time");
    Rig rig(false);
    ASSERT_NE(rig.Shoot("written late.bmp"), 0u);
    rig.capture.CompleteOldest();
    ASSERT_NE(rig.Shoot("never captured.bmp"), 0u);
    ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.held.Started() >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> lost = rig.pipeline.Finish(200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::sort(lost.begin(), lost.end());
    EXPECT_EQ(lost, (std::vector<std::string>{rig.dir.Path("never captured.bmp"), rig.dir.Path("written late.bmp")}));
    EXPECT_TRUE(rig.ended.empty());
    EXPECT_EQ(rig.pipeline.InFlight(), 0u);
  }
  {
    SCOPED_TRACE("writes ending within the time");
    Rig rig(true);
    ASSERT_NE(rig.Shoot("a.bmp"), 0u);
    ASSERT_NE(rig.Shoot("b.bmp"), 0u);
    std::thread release([&] {
      std::this_thread::sleep_for(100ms);
      rig.held.Release();
    });
    const std::vector<std::string> lost = rig.pipeline.Finish(10s);
    release.join();
    EXPECT_TRUE(lost.empty());
    EXPECT_EQ(rig.ended.size(), 2u);
    EXPECT_EQ(rig.dir.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
  }
}

}  // namespace
}  // namespace kestrel

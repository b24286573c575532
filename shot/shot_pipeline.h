// ShotPipeline: a shot from its press to its file. Shoot begins the capture at once into a frame of its
// own; when the capture ends, the frame goes to the writer threads (ShotWriters), and when its file is
// written the frame comes back for a later shot: a burst's frames, and the capture's memory behind them,
// are kept until Release (switching OFF), so a later burst makes none. Shots in flight (capturing,
// waiting for a writer or being written) are bounded by their frames' memory, so a burst of presses
// cannot take all of it. Everything but the capture's and the writers' own work happens on the owner's
// thread: their ends are posted there. No Qt, no X.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/screen_capture.h"
#include "shot/shot_settings.h"
#include "shot/shot_writers.h"

namespace kestrel {

class TBitmap;

// The frames of the shots in flight together at most this many bytes (one shot is always let through,
// however large its frame).
struct ShotBounds {
  std::size_t bytes = std::size_t{512} << 20;
  // Frames whose capture memory is readied at ON (within bytes): a burst of this many presses copies
  // into memory the desktop wrote before, as later bursts do.
  std::size_t burst = 8;
};

class ShotPipeline {
 public:
  // Runs task later on the owner's thread; called from any thread, it must not block.
  using Post = std::function<void(std::function<void()> task)>;
  // A shot's end, on the owner's thread: failure is empty when its file is in place.
  struct Ended {
    std::uint64_t id = 0;
    std::string path;
    std::string failure;
  };
  using EndedHandler = std::function<void(const Ended&)>;
  // The capture that readies the writers failed (it was not withdrawn): shots would fail too. On the
  // owner's thread, with the reason in the user's words.
  using ReadyingFailed = std::function<void(const std::string& reason)>;
  using Bounds = ShotBounds;

  ShotPipeline(Post post, EndedHandler ended, std::size_t writers = ShotWriters::DefaultThreads(),
               Bounds bounds = Bounds(), ShotWriters::WriteFunction write = nullptr);
  // Waits for the writes under way (see Finish for leaving sooner).
  ~ShotPipeline();
  ShotPipeline(const ShotPipeline&) = delete;
  ShotPipeline& operator=(const ShotPipeline&) = delete;

  // Begins a shot of the screen into path; its id, or 0 with the reason in *refusal when the bound
  // holds it back ("4 shots are still being written").
  std::uint64_t Shoot(ScreenCapture& capture, const std::string& path, std::shared_ptr<const ShotSettings> settings,
                      std::string* refusal);
  // Captures a frame only to have the writers make their buffers for it: the first shot then costs what
  // the later ones do. Nothing is written and no shot ends; a capture that fails calls failed, so the
  // owner can say at once that shots will fail. The capture readies its memory for a burst too.
  void Prepare(ScreenCapture& capture, std::shared_ptr<const ShotSettings> settings, ReadyingFailed failed);
  // Shots begun and not ended.
  std::size_t InFlight() const { return shots_.size(); }
  // Takes the captures and writes that ended and reports them; the posted tasks do it too.
  void Drain();
  // For leaving: cancels the captures under way, waits at most time for the shots in flight, reports
  // those that end, and gives the paths of those that did not (a write still under way then finishes on
  // its own, unreported, or not at all).
  std::vector<std::string> Finish(std::chrono::milliseconds time);
  // Gives back the frames kept for later shots, and those of the shots in flight as they end, until the
  // next Shoot or Prepare, and the writers' buffers (switching OFF).
  void Release();
  // Frames kept for later shots.
  std::size_t KeptFrames() const { return frames_.size(); }

 private:
  struct Mailbox;
  struct Shot {
    std::string path;
    std::shared_ptr<CaptureCancellable> cancellable;
    std::shared_ptr<const ShotSettings> settings;
    bool withdrawn = false;  // its capture was cancelled on the way out
  };
  std::unique_ptr<TBitmap> TakeFrame();
  void GiveFrame(std::unique_ptr<TBitmap> frame);
  // Hands the frames captured for shots to the writers, leaving failures and the readying to Drain.
  void HandOverCaptured();
  void Write(std::uint64_t id, std::unique_ptr<TBitmap> frame);
  void End(std::uint64_t id, std::string failure);
  void Readied();  // a readying capture and the writers' readying are over

  std::shared_ptr<Mailbox> mailbox_;
  EndedHandler ended_;
  Bounds bounds_;
  std::unique_ptr<ShotWriters> writers_;
  std::map<std::uint64_t, Shot> shots_;
  std::vector<std::unique_ptr<TBitmap>> frames_;  // free for the next shot, storage kept
  std::uint64_t lastId_ = 0;
  std::size_t preparing_ = 0;  // frames out for readying the writers
  std::shared_ptr<const ShotSettings> prepareSettings_;
  ReadyingFailed readyingFailed_;
  bool keepFrames_ = true;  // false from Release to the next shot
  bool finishing_ = false;
};

}  // namespace kestrel

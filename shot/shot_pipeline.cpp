/*
 * Carries each shot from its capture through the writer threads to a report on the owner's thread.
 * Captures and writers may end on other threads, so they reach the pipeline only through the
 * mailbox, whose Wake posts a Drain; shots_, frames_ and the counters are used without a lock on
 * the owner's thread. Shoot enters the shot, begins its capture and hands over what has already
 * ended. Drain passes on the other frames, takes back the written ones and ends their shots, and
 * Finish repeats it until the shots are over or time runs out.
 */
#include "shot/shot_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/core/bitmap.h"
#include "platform/core/shot_trace.h"

namespace kestrel {

// Where captures and writers leave word of their ends, from any thread, for the owner's thread.
struct ShotPipeline::Mailbox {
  struct Captured {
    std::uint64_t id = 0;
    bool readying = false;  // a frame for readying the writers, of no shot
    std::unique_ptr<TBitmap> frame;
    CaptureOutcome outcome;
  };

  Post post;
  ShotPipeline* owner = nullptr;  // read and cleared on the owner's thread only
  std::mutex mutex;
  std::condition_variable woken;
  std::vector<Captured> captured;
  bool posted = false;  // a Drain is on its way to the owner's thread
  bool news = false;    // something ended since the owner last looked
  std::size_t frameBytes = 0;  // the pixels of the last frame captured: what the next shot will hold

  void Deliver(std::uint64_t id, bool readying, std::unique_ptr<TBitmap> frame, CaptureOutcome outcome) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (frame && outcome.IsCaptured()) frameBytes = frame->Stride() * static_cast<std::size_t>(frame->Height());
      captured.push_back({id, readying, std::move(frame), std::move(outcome)});
    }
    Wake();
  }
  std::size_t FrameBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return frameBytes;
  }
  // Ends that come close together share one Drain: of five captures delivered before the posted
  // task runs, only the first finds posted unset and posts. news is set every time, because Finish
  // waits on it and not on the task.
  void Wake() {
    bool postNow = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      news = true;
      postNow = !posted;
      posted = true;
    }
    woken.notify_all();
    if (!postNow) return;
    std::weak_ptr<Mailbox> self = selfRef;
    post([self] {
      const auto box = self.lock();
      if (!box) return;
      {
        std::lock_guard<std::mutex> lock(box->mutex);
        // Cleared before Drain looks, so that an end arriving while it runs posts another task
        // instead of lying unread.
        box->posted = false;
      }
      if (box->owner) box->owner->Drain();
    });
  }
  std::weak_ptr<Mailbox> selfRef;
};

ShotPipeline::ShotPipeline(Post post, EndedHandler ended, std::size_t writers, Bounds bounds,
                           ShotWriters::WriteFunction write)
    : mailbox_(std::make_shared<Mailbox>()), ended_(std::move(ended)), bounds_(bounds) {
  mailbox_->post = std::move(post);
  mailbox_->owner = this;
  mailbox_->selfRef = mailbox_;
  writers_ = std::make_unique<ShotWriters>(writers, [box = mailbox_] { box->Wake(); }, std::move(write));
}

ShotPipeline::~ShotPipeline() {
  // Captures still under way hold the mailbox beyond this point, so a late task must find no owner
  // to drain.
  mailbox_->owner = nullptr;
  writers_.reset();
}

std::uint64_t ShotPipeline::Shoot(ScreenCapture& capture, const std::string& path,
                                  std::shared_ptr<const ShotSettings> settings, std::string* refusal) {
  const std::size_t out = shots_.size();
  // Each frame out, the new one and a readying one included, is counted as large as the last
  // captured. With frames of 33,177,600 bytes and the default bound of 536,870,912, the 16th shot
  // passes at 530,841,600 and the 17th is held back at 564,019,200. Before the first successful
  // capture the size is 0 and holds nothing back.
  if (out > 0 && (out + 1 + preparing_) * mailbox_->FrameBytes() > bounds_.bytes) {
    if (refusal)
      *refusal = std::to_string(out) + (out == 1 ? " shot is" : " shots are") + " still being written";
    return 0;
  }
  keepFrames_ = true;
  // Ids start at 1: 0 stands for a refusal here and for a readying in the mailbox.
  const std::uint64_t id = ++lastId_;
  auto cancellable = std::make_shared<CaptureCancellable>();
  shots_[id] = {path, cancellable, std::move(settings)};
  trace::Mark(trace::Step::kCaptureBegun);
  writers_->Expect();
  capture.BeginCapture(
      TakeFrame(),
      [box = mailbox_, id](std::unique_ptr<TBitmap> frame, CaptureOutcome outcome) {
        trace::Mark(trace::Step::kCaptureEnded);
        box->Deliver(id, false, std::move(frame), std::move(outcome));
      },
      std::move(cancellable));
  // A capture that ended at once (a local copy) goes to a writer now, not after a turn of the owner's
  // event loop; its end is still reported by Drain.
  HandOverCaptured();
  return id;
}

void ShotPipeline::HandOverCaptured() {
  std::vector<Mailbox::Captured> ready;
  {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    auto& captured = mailbox_->captured;
    // Frames of known shots move to the back, both groups keeping their order. They leave the
    // mailbox here, so the later Drain cannot write them a second time.
    const auto left = std::stable_partition(captured.begin(), captured.end(), [&](const Mailbox::Captured& c) {
      return c.readying || !c.outcome.IsCaptured() || shots_.count(c.id) == 0;
    });
    std::move(left, captured.end(), std::back_inserter(ready));
    captured.erase(left, captured.end());
  }
  for (Mailbox::Captured& c : ready) Write(c.id, std::move(c.frame));
}

void ShotPipeline::Write(std::uint64_t id, std::unique_ptr<TBitmap> frame) {
  const Shot& shot = shots_.at(id);
  trace::Mark(trace::Step::kHandedOver);
  writers_->Write({id, std::move(frame), shot.path, shot.settings});
}

void ShotPipeline::Prepare(ScreenCapture& capture, std::shared_ptr<const ShotSettings> settings,
                           ReadyingFailed failed) {
  if (preparing_ > 0) return;
  keepFrames_ = true;
  ++preparing_;
  prepareSettings_ = std::move(settings);
  readyingFailed_ = std::move(failed);
  capture.BeginCapture(TakeFrame(), [box = mailbox_](std::unique_ptr<TBitmap> frame, CaptureOutcome outcome) {
    box->Deliver(0, true, std::move(frame), std::move(outcome));
  });
  capture.ReadyBurst(bounds_.burst, bounds_.bytes);
}

void ShotPipeline::Readied() {
  --preparing_;
  if (preparing_ == 0) readyingFailed_ = nullptr;
}

void ShotPipeline::Drain() {
  std::vector<Mailbox::Captured> captured;
  {
    // news is cleared before the writers' results are taken below, so a later one sets it again
    // and Finish does not sleep through it. The lock is dropped before the loop because
    // writers_->Prepare may call Wake on this thread, which takes the same mutex.
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    captured.swap(mailbox_->captured);
    mailbox_->news = false;
  }
  for (Mailbox::Captured& c : captured) {
    if (c.readying) {
      if (c.outcome.IsCaptured() && !finishing_) {
        // preparing_ stays up until the writers send this frame back as readied.
        writers_->Prepare(std::move(c.frame), prepareSettings_);
        continue;
      }
      GiveFrame(std::move(c.frame));
      // Copied first, since Readied clears the handler, and called last, when a new Prepare is
      // possible again.
      const ReadyingFailed failed = c.outcome.IsFailed() && !finishing_ ? readyingFailed_ : nullptr;
      Readied();
      if (failed) failed(c.outcome.Reason());
      continue;
    }
    const auto shot = shots_.find(c.id);
    if (shot == shots_.end()) {
      GiveFrame(std::move(c.frame));
      continue;
    }
    if (!c.outcome.IsCaptured()) {
      GiveFrame(std::move(c.frame));
      // Withdrawn on the way out: the caller names it among the lost.
      if (finishing_ && c.outcome.IsCancelled()) {
        shot->second.withdrawn = true;
        continue;
      }
      End(c.id, c.outcome.Reason());
      continue;
    }
    Write(c.id, std::move(c.frame));
  }
  for (ShotResult& r : writers_->TakeResults()) {
    GiveFrame(std::move(r.frame));
    if (r.readied) {
      Readied();
      continue;
    }
    End(r.id, std::move(r.failure));
  }
}

// The shot leaves shots_ before the handler runs, so InFlight no longer counts it. An id that
// Finish has already given up as lost is passed over without a report.
void ShotPipeline::End(std::uint64_t id, std::string failure) {
  const auto shot = shots_.find(id);
  if (shot == shots_.end()) return;
  Ended ended{id, std::move(shot->second.path), std::move(failure)};
  shots_.erase(shot);
  if (ended_) ended_(ended);
}

std::vector<std::string> ShotPipeline::Finish(std::chrono::milliseconds time) {
  finishing_ = true;
  const auto deadline = std::chrono::steady_clock::now() + time;
  for (auto& [id, shot] : shots_) shot.cancellable->Cancel();
  for (;;) {
    Drain();
    bool open = false;
    for (const auto& [id, shot] : shots_) open = open || !shot.withdrawn;
    if (!open) break;
    std::unique_lock<std::mutex> lock(mailbox_->mutex);
    // An end wakes this early for another Drain; without news the wait lasts to the deadline and
    // the loop gives up.
    if (!mailbox_->woken.wait_until(lock, deadline, [&] { return mailbox_->news; })) break;
  }
  Drain();
  std::vector<std::string> lost;
  for (auto& [id, shot] : shots_) lost.push_back(shot.path);
  shots_.clear();
  // A zero wait only asks whether writes remain; if they do, Abandon keeps the destructor from
  // waiting for them.
  if (!writers_->WaitIdle(std::chrono::milliseconds(0))) writers_->Abandon();
  return lost;
}

void ShotPipeline::Release() {
  keepFrames_ = false;
  frames_.clear();
  writers_->Release();
}

std::unique_ptr<TBitmap> ShotPipeline::TakeFrame() {
  if (frames_.empty()) return std::make_unique<TBitmap>();
  std::unique_ptr<TBitmap> frame = std::move(frames_.back());
  frames_.pop_back();
  return frame;
}

void ShotPipeline::GiveFrame(std::unique_ptr<TBitmap> frame) {
  if (frame && keepFrames_) frames_.push_back(std::move(frame));
}

}  // namespace kestrel

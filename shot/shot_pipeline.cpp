/*
 * Moves each shot from capture to written file, keeping the shot map, frame pool and counters on
 * the owner's thread, so they need no lock. Capture callbacks and writer threads reach only the
 * shared Mailbox, which posts a Drain when something ends. Drain passes good frames to the
 * writers, collects their results, returns frames to the pool and ends shots. Finish runs the same
 * Drain in a timed loop instead of relying on posted tasks.
 */
#include "shot/shot_pipeline.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/core/bitmap.h"

namespace kestrel {

// Where captures and writers leave word of their ends, from any thread, for the owner's thread.
struct ShotPipeline::Mailbox {
  struct Captured {
    std::uint64_t id = 0;  // 0: a frame for readying the writers
    std::unique_ptr<TBitmap> frame;
    std::string failure;
  };

  Post post;
  ShotPipeline* owner = nullptr;  // read and cleared on the owner's thread only
  std::mutex mutex;
  std::condition_variable woken;
  std::vector<Captured> captured;
  bool posted = false;  // a Drain is on its way to the owner's thread
  bool news = false;    // something ended since the owner last looked

  void Deliver(std::uint64_t id, std::unique_ptr<TBitmap> frame, std::string failure) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      captured.push_back({id, std::move(frame), std::move(failure)});
    }
    Wake();
  }
  void Wake() {
    // Ends that come while a Drain is already posted share it: of three ends before it runs, only
    // the first finds posted false and posts.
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
        // Cleared before Drain takes the list, so an end that arrives during Drain posts another
        // one and is not left behind.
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
  // Wake needs post and selfRef, so both are set before there are threads that could call it.
  writers_ = std::make_unique<ShotWriters>(writers, [box = mailbox_] { box->Wake(); }, std::move(write));
}

ShotPipeline::~ShotPipeline() {
  // Cleared first, so that a task posted by a write ending while reset joins the threads finds no
  // owner to drain.
  mailbox_->owner = nullptr;
  writers_.reset();
}

std::uint64_t ShotPipeline::Shoot(ScreenCapture& capture, const std::string& path,
                                  std::shared_ptr<const ShotSettings> settings, std::string* refusal) {
  const std::size_t out = shots_.size();
  const bool tooMany = out >= bounds_.shots;
  // frameBytes_ is 0 until a capture succeeds, so until then only the count bounds. With 100 MiB
  // frames, the default 512 MiB and none preparing, a fifth shot passes (500) and a sixth is
  // refused (600).
  const bool tooBig = out > 0 && (out + 1 + preparing_) * frameBytes_ > bounds_.bytes;
  if (tooMany || tooBig) {
    if (refusal)
      *refusal = std::to_string(out) + (out == 1 ? " shot is" : " shots are") + " still being written";
    return 0;
  }
  const std::uint64_t id = ++lastId_;
  auto cancellable = std::make_shared<CaptureCancellable>();
  shots_[id] = {path, cancellable, std::move(settings)};
  capture.BeginCapture(
      TakeFrame(),
      [box = mailbox_, id](std::unique_ptr<TBitmap> frame, std::string failure) {
        box->Deliver(id, std::move(frame), std::move(failure));
      },
      std::move(cancellable));
  return id;
}

void ShotPipeline::Prepare(ScreenCapture& capture, std::shared_ptr<const ShotSettings> settings) {
  // prepareSettings_ holds one readying's settings, which Drain reads only once the capture ends,
  // so a second request is dropped until the first is over.
  if (preparing_ > 0) return;
  ++preparing_;
  prepareSettings_ = std::move(settings);
  capture.BeginCapture(TakeFrame(), [box = mailbox_](std::unique_ptr<TBitmap> frame, std::string failure) {
    box->Deliver(0, std::move(frame), std::move(failure));
  });
}

void ShotPipeline::Drain() {
  std::vector<Mailbox::Captured> captured;
  {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    captured.swap(mailbox_->captured);
    mailbox_->news = false;
  }
  for (Mailbox::Captured& c : captured) {
    if (c.frame && c.failure.empty()) frameBytes_ = c.frame->Stride() * static_cast<std::size_t>(c.frame->Height());
    if (c.id == 0) {
      if (c.failure.empty() && !finishing_) {
        // preparing_ stays raised here: the frame is now with the writers and comes back below as
        // a result of id 0, which lowers it.
        writers_->Prepare(std::move(c.frame), prepareSettings_);
      } else {
        GiveFrame(std::move(c.frame));
        --preparing_;
        if (!c.failure.empty() && c.failure != kCaptureCancelled && !finishing_ && ended_)
          ended_(Ended{0, std::string(), std::move(c.failure)});
      }
      continue;
    }
    const auto shot = shots_.find(c.id);
    if (shot == shots_.end()) {
      GiveFrame(std::move(c.frame));
      continue;
    }
    if (!c.failure.empty()) {
      GiveFrame(std::move(c.frame));
      // Withdrawn on the way out: the caller names it among the lost.
      if (finishing_ && c.failure == kCaptureCancelled) {
        shot->second.withdrawn = true;
        continue;
      }
      End(c.id, std::move(c.failure));
      continue;
    }
    writers_->Write({c.id, std::move(c.frame), shot->second.path, shot->second.settings});
  }
  for (ShotResult& r : writers_->TakeResults()) {
    GiveFrame(std::move(r.frame));
    if (r.id == 0) {
      --preparing_;
      continue;
    }
    End(r.id, std::move(r.failure));
  }
}

void ShotPipeline::End(std::uint64_t id, std::string failure) {
  const auto shot = shots_.find(id);
  if (shot == shots_.end()) return;
  Ended ended{id, std::move(shot->second.path), std::move(failure)};
  shots_.erase(shot);
  // A burst's frames are not kept once it is over: one frame serves the single shots.
  if (shots_.empty()) Trim();
  // Called last, with the shot out of the map and its frame already given back, so InFlight no
  // longer counts it when the handler asks.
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
    // An end that arrives after Drain let go of the mutex has set news again, so the wait returns
    // at once instead of missing it.
    if (!mailbox_->woken.wait_until(lock, deadline, [&] { return mailbox_->news; })) break;
  }
  Drain();
  std::vector<std::string> lost;
  for (auto& [id, shot] : shots_) lost.push_back(shot.path);
  shots_.clear();
  // The zero wait only asks whether writes remain; if so, Abandon keeps the writers' destructor
  // from joining their threads.
  if (!writers_->WaitIdle(std::chrono::milliseconds(0))) writers_->Abandon();
  return lost;
}

void ShotPipeline::Trim() {
  if (frames_.size() > 1) frames_.resize(1);
}

std::unique_ptr<TBitmap> ShotPipeline::TakeFrame() {
  if (frames_.empty()) return std::make_unique<TBitmap>();
  std::unique_ptr<TBitmap> frame = std::move(frames_.back());
  frames_.pop_back();
  return frame;
}

void ShotPipeline::GiveFrame(std::unique_ptr<TBitmap> frame) {
  if (frame) frames_.push_back(std::move(frame));
}

}  // namespace kestrel

#include "shot/shot_writers.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <utility>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "platform/core/shot_trace.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"

namespace kestrel {
namespace {

// The sanitizers bring allocators of their own, which glibc's malloc_trim does not know: it crashes there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTrimHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kTrimHeap = false;
#else
constexpr bool kTrimHeap = true;
#endif
#else
constexpr bool kTrimHeap = true;
#endif

}  // namespace

struct ShotWriters::State {
  std::function<void()> ready;
  WriteFunction write;
  mutable std::mutex mutex;
  std::condition_variable wake, idle;
  std::deque<ShotJob> queue;
  std::vector<std::string> writing;  // paths being written now
  std::vector<ShotResult> results;
  bool stopping = false;
  // The frame being readied: each thread readies its buffers once per generation.
  std::unique_ptr<TBitmap> prepareFrame;
  std::shared_ptr<const ShotSettings> prepareSettings;
  std::uint64_t prepareGeneration = 0;
  std::size_t prepared = 0, threads = 0;
  std::mutex prepareMutex;
  // Each thread drops its image objects' buffers once per generation.
  std::uint64_t releaseGeneration = 0;
  // A shot expected: one idle thread watches for it, reading queued without the lock.
  std::uint64_t expectGeneration = 0;
  std::size_t watching = 0, waiting = 0;
  std::atomic<bool> queued{false};

  bool Idle() const { return queue.empty() && writing.empty(); }
  void Publish(ShotResult result, std::unique_lock<std::mutex>& lock) {
    results.push_back(std::move(result));
    const std::function<void()> call = ready;
    lock.unlock();
    if (call) call();
    lock.lock();
  }
};

std::size_t ShotWriters::DefaultThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

ShotWriters::ShotWriters(std::size_t threads, std::function<void()> ready, WriteFunction write)
    : state_(std::make_shared<State>()) {
  state_->ready = std::move(ready);
  state_->write = write ? std::move(write)
                        : WriteFunction([](ShotImages images, const ShotSettings& settings, const TBitmap& frame,
                                           const std::string& path) {
                            WriteShotFile(images, settings.format, frame, path);
                          });
  state_->threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < state_->threads; ++i) threads_.emplace_back([s = state_] { Run(s); });
}

ShotWriters::~ShotWriters() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    if (abandoned_) state_->queue.clear();
  }
  state_->wake.notify_all();
  for (std::thread& t : threads_) {
    if (abandoned_)
      t.detach();  // each thread holds the state it uses
    else
      t.join();
  }
}

void ShotWriters::Write(ShotJob job) {
  bool watched = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->queue.push_back(std::move(job));
    state_->queued.store(true, std::memory_order_release);
    watched = state_->watching > 0 && state_->queue.size() == 1;
  }
  // A watching thread takes the first without being woken; a burst's next ones wake the others.
  if (!watched) state_->wake.notify_one();
}

void ShotWriters::Expect() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->watching > 0 || state_->waiting == 0 || state_->stopping) return;
    ++state_->expectGeneration;
  }
  state_->wake.notify_one();
}

void ShotWriters::Prepare(std::unique_ptr<TBitmap> frame, std::shared_ptr<const ShotSettings> settings) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->prepareFrame) {
    state_->Publish({0, {}, {}, std::move(frame), true}, lock);
    return;
  }
  state_->prepareFrame = std::move(frame);
  state_->prepareSettings = std::move(settings);
  state_->prepared = 0;
  ++state_->prepareGeneration;
  lock.unlock();
  state_->wake.notify_all();
}

std::vector<ShotResult> ShotWriters::TakeResults() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::exchange(state_->results, {});
}

bool ShotWriters::WaitIdle(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->idle.wait_for(lock, time, [&] { return state_->Idle(); });
}

std::vector<std::string> ShotWriters::Unwritten() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> paths = state_->writing;
  for (const ShotJob& job : state_->queue) paths.push_back(job.path);
  return paths;
}

void ShotWriters::Release() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->releaseGeneration;
  }
  state_->wake.notify_all();
}

void ShotWriters::Abandon() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->ready = nullptr;
  abandoned_ = true;
}

void ShotWriters::Run(std::shared_ptr<State> state) {
  // Writers yield to the window: on a machine whose cores they fill, the window still paints and answers
  // at once, and the next press is captured at once. Linux gives each thread its own nice value; where it
  // cannot be set the writer runs as before.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  auto png = std::make_unique<TPNGObject>();
  auto jpeg = std::make_unique<TJPEGImage>();
  std::uint64_t preparedGeneration = 0;
  std::unique_lock<std::mutex> lock(state->mutex);
  std::uint64_t releasedGeneration = state->releaseGeneration;
  std::uint64_t expectedGeneration = state->expectGeneration;
  for (;;) {
    ++state->waiting;
    state->wake.wait(lock, [&] {
      return state->stopping || !state->queue.empty() || releasedGeneration != state->releaseGeneration ||
             (state->prepareFrame && preparedGeneration != state->prepareGeneration) ||
             expectedGeneration != state->expectGeneration;
    });
    --state->waiting;
    const ShotImages images{*png, *jpeg};
    if (!state->queue.empty()) {
      expectedGeneration = state->expectGeneration;  // a shot taken meets what was expected
      ShotJob job = std::move(state->queue.front());
      state->queue.pop_front();
      if (state->queue.empty()) state->queued.store(false, std::memory_order_relaxed);
      state->writing.push_back(job.path);
      lock.unlock();
      trace::Mark(trace::Step::kWriterTook);
      std::string failure = FailureOf([&] {
        job.settings->ApplyTo(*png, *jpeg);
        state->write(images, *job.settings, *job.frame, job.path);
      });
      lock.lock();
      state->writing.erase(std::find(state->writing.begin(), state->writing.end(), job.path));
      state->Publish({job.id, std::move(job.path), std::move(failure), std::move(job.frame)}, lock);
      if (state->Idle()) state->idle.notify_all();
      continue;
    }
    if (releasedGeneration != state->releaseGeneration) {
      releasedGeneration = state->releaseGeneration;
      lock.unlock();
      // Fresh objects hold no buffers; the freed pages go back to the system, not to this thread's heap.
      png = std::make_unique<TPNGObject>();
      jpeg = std::make_unique<TJPEGImage>();
      if (kTrimHeap) malloc_trim(0);
      lock.lock();
      continue;
    }
    if (state->prepareFrame && preparedGeneration != state->prepareGeneration) {
      preparedGeneration = state->prepareGeneration;
      const TBitmap* frame = state->prepareFrame.get();
      const std::shared_ptr<const ShotSettings> settings = state->prepareSettings;
      lock.unlock();
      {
        // A BMP's buffers are the frame's own device-independent copy, made on first use: one thread at a
        // time. The encoders only read the frame.
        std::unique_lock<std::mutex> one(state->prepareMutex, std::defer_lock);
        if (settings->format == ShotFormat::kBmp) one.lock();
        settings->ApplyTo(*png, *jpeg);
        // Nothing is written or reported: a shot that meets the same failure reports it.
        FailureOf([&] { PrepareShotFile(images, settings->format, *frame); });
      }
      lock.lock();
      if (++state->prepared == state->threads) state->Publish({0, {}, {}, std::move(state->prepareFrame), true}, lock);
      continue;
    }
    if (state->stopping) return;
    if (expectedGeneration != state->expectGeneration) {
      expectedGeneration = state->expectGeneration;
      if (state->watching > 0) continue;  // another thread watches already
      // Watched without the lock for a few milliseconds (a local screen copy takes less than one at
      // 1920x1080, two or three at 3840x2160), then asleep again: waiting costs nothing past a shot.
      ++state->watching;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
      while (!state->queued.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lock.lock();
      --state->watching;
      continue;
    }
  }
}

}  // namespace kestrel

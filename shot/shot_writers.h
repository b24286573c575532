// ShotWriters: threads that encode and write shots, so that whoever takes the shots never waits for a
// file. Each thread has image objects of its own, given the shot's settings before each write, so a
// file is byte for byte what the sequential WriteShotFile makes of the same pixels and settings. Shots
// are taken in the order they are handed over; with more than one thread their files may land in
// another order. No Qt, no X.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shot/shot_settings.h"
#include "shot/shot_writer.h"

namespace kestrel {

class TBitmap;

struct ShotJob {
  std::uint64_t id = 0;
  std::unique_ptr<TBitmap> frame;
  std::string path;
  std::shared_ptr<const ShotSettings> settings;
};

// A write's end: the frame comes back with it; failure is empty when the file is in place, else why
// not (in words for the user: FailureReason). The frame of a readying comes back as readied, of no shot.
struct ShotResult {
  std::uint64_t id = 0;
  std::string path;
  std::string failure;
  std::unique_ptr<TBitmap> frame;
  bool readied = false;
};

class ShotWriters {
 public:
  // What a write does; tests put slower or failing ones in. The default is WriteShotFile.
  using WriteFunction = std::function<void(ShotImages images, const ShotSettings& settings, const TBitmap& frame,
                                           const std::string& path)>;

  // One thread per core, at most 4: more only wait for the disk and hold frames.
  static std::size_t DefaultThreads();

  // ready is called on a writer thread each time a result is waiting (TakeResults); it must not block.
  ShotWriters(std::size_t threads, std::function<void()> ready, WriteFunction write = nullptr);
  // Waits for every write handed over, then ends the threads (see Abandon).
  ~ShotWriters();
  ShotWriters(const ShotWriters&) = delete;
  ShotWriters& operator=(const ShotWriters&) = delete;

  std::size_t Threads() const { return threads_.size(); }
  void Write(ShotJob job);
  // A shot is on its way (its capture has begun): an idle writer wakes now and watches for it a few
  // milliseconds, so that its waking overlaps the capture instead of following it. Does nothing while
  // one watches already or none is idle.
  void Expect();
  // Each thread makes the buffers it needs for frames like this one, writing nothing; the frame comes
  // back as a readied result. While an earlier one is still being readied, the frame comes back at once.
  void Prepare(std::unique_ptr<TBitmap> frame, std::shared_ptr<const ShotSettings> settings);
  // The results that came since the last call, in the order the writes ended.
  std::vector<ShotResult> TakeResults();
  // Waits until nothing is queued or being written (readyings aside), at most time; whether it came to that.
  bool WaitIdle(std::chrono::milliseconds time);
  // The paths of shots queued or being written.
  std::vector<std::string> Unwritten() const;
  // Each thread lets go of the buffers its image objects keep between writes, when no write waits for it
  // (switching OFF); a later Prepare makes them again.
  void Release();
  // For leaving in a hurry: ready is no longer called, and the destructor lets the threads finish the
  // write under way by themselves instead of waiting (queued writes are dropped).
  void Abandon();

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
  bool abandoned_ = false;
};

}  // namespace kestrel

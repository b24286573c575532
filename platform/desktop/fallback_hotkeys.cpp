/*
 * Passes one registration from way to way until an answer says the desktop offers it. The pending
 * record names the way in charge and its own handle, so stale answers are dropped and Cancel
 * reaches the right way; Release finds an id's way through holders_.
 */
#include "platform/desktop/fallback_hotkeys.h"

namespace kestrel {

FallbackHotKeys::FallbackHotKeys(std::vector<std::unique_ptr<GlobalHotKeys>> ways) : ways_(std::move(ways)) {}

FallbackHotKeys::~FallbackHotKeys() {
  // A way's answer must not reach a done that outlives this object.
  if (pending_) ways_[pending_->way]->Cancel(pending_->inner);
}

GlobalHotKeys::Registration FallbackHotKeys::Begin(const std::vector<HotKeyRequest>& keys, Done done) {
  const Registration registration = ++registrations_;
  BeginWith(0, registration, keys, std::move(done));
  return registration;
}

void FallbackHotKeys::BeginWith(std::size_t way, Registration registration, const std::vector<HotKeyRequest>& keys,
                                Done done) {
  // Set before Begin, since the way may answer inside that call and the callback checks it.
  pending_ = Pending{registration, way};
  const Registration inner =
      ways_[way]->Begin(keys, [this, way, registration, keys, done](const HotKeyRegistration& answer) {
        if (!pending_ || pending_->registration != registration) return;
        // With two ways, way 0 moves on (1 < 2), while way 1 (2 < 2 fails) passes its refusal to
        // done.
        if (!answer.offered && way + 1 < ways_.size()) return BeginWith(way + 1, registration, keys, done);
        pending_.reset();
        for (const HotKeyAnswer& k : answer.keys)
          if (k.taken) holders_[k.id] = way;
        done(answer);
      });
  // Answered within Begin, the registration may have gone on to the next way or ended.
  if (pending_ && pending_->registration == registration && pending_->way == way) pending_->inner = inner;
}

void FallbackHotKeys::Cancel(Registration registration) {
  if (!pending_ || pending_->registration != registration) return;
  const Pending pending = *pending_;
  // Cleared first, so an answer arriving during the way's Cancel is ignored.
  pending_.reset();
  ways_[pending.way]->Cancel(pending.inner);
}

bool FallbackHotKeys::Release(int id) {
  const auto it = holders_.find(id);
  if (it == holders_.end()) return false;
  const std::size_t way = it->second;
  holders_.erase(it);
  return ways_[way]->Release(id);
}

}  // namespace kestrel

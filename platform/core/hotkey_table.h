// HotKeyTable: the keys one desktop's backend holds for kestrel, by id, each with what the backend keeps
// of it (Held: its grabs, its binding), and the rule they all share: a key whose id or combination
// kestrel holds already is refused before the desktop is asked.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"

namespace kestrel {

// Why a key is refused whose combination another of kestrel's keys holds.
inline constexpr char kHeldByOtherHotKey[] = "kestrel's other hot key holds it";

struct NothingHeld {};

template <class Held = NothingHeld>
class HotKeyTable {
 public:
  struct Entry {
    HotKeyRequest request;
    Held held;
  };
  // Asks the desktop for one key: fills *held and answers empty when it took, else says why not.
  using Take = std::function<std::string(const HotKeyRequest& key, Held* held)>;

  // Each key in order, the later ones also when an earlier one failed.
  HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys, const Take& take) {
    HotKeyRegistration answer;
    for (const HotKeyRequest& key : keys) {
      std::string refusal;
      Held held{};
      if (Find(key.id))
        refusal = "kestrel has this key registered already";
      else if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.request.key == key.key; }))
        refusal = kHeldByOtherHotKey;
      else
        refusal = take(key, &held);
      if (refusal.empty()) entries_.push_back({key, std::move(held)});
      answer.keys.push_back({key.id, refusal.empty(), refusal});
    }
    return answer;
  }

  // The entry of key id taken out of the table; none when it is not held.
  std::optional<Entry> Remove(int id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.request.id == id; });
    if (it == entries_.end()) return std::nullopt;
    Entry entry = std::move(*it);
    entries_.erase(it);
    return entry;
  }

  Entry* Find(int id) {
    for (Entry& e : entries_)
      if (e.request.id == id) return &e;
    return nullptr;
  }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace kestrel

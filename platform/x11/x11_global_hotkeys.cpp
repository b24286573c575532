#include "platform/x11/x11_global_hotkeys.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/hotkey_table.h"
#include "platform/core/shot_trace.h"
#include "platform/x11/own_connection.h"
#include "platform/x11/qt_x11.h"
#include "platform/x11/x11_keyboard.h"

namespace kestrel {
namespace {

constexpr std::uint32_t kAltL = 0xffe9, kAltR = 0xffea, kNumLock = 0xff7f, kScrollLock = 0xff14;

// XKB's events as every XKB client (Qt's connection is one) gets them instead of the core MappingNotify:
// the event code after the extension's first, and the kind of XKB event in the byte after it.
constexpr std::uint8_t kXkbNewKeyboardNotify = 0, kXkbMapNotify = 1;

std::uint8_t XkbFirstEvent(xcb_connection_t* c) {
  constexpr char kName[] = "XKEYBOARD";
  xcb_query_extension_reply_t* reply =
      xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kName - 1, kName), nullptr);
  const std::uint8_t first = reply && reply->present ? reply->first_event : 0;
  std::free(reply);
  return first;
}

// One passive grab: a keycode with the exact modifier state the server compares.
struct Grab {
  xcb_keycode_t keycode;
  std::uint16_t modifiers;
};

// What a registered key holds of the server.
struct Grabbed {
  std::vector<xcb_keycode_t> keycodes;
  std::uint16_t modifiers;  // without lock bits
  std::uint16_t lockMask;   // the lock bits grabbed in every combination

  bool operator==(const Grabbed& o) const {
    return keycodes == o.keycodes && modifiers == o.modifiers && lockMask == o.lockMask;
  }
};

// The modifier bits that Alt, NumLock and ScrollLock have on the current keyboard mapping.
struct ModifierBits {
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t numLock = 0;
  std::uint16_t scrollLock = 0;
};

// Alt, NumLock and ScrollLock have no fixed modifier bit in X, so each is found by looking for its
// keysym among the keys of the eight modifiers. When a request fails or a key is absent, Alt stays
// Mod1 and the locks stay 0, which adds no lock combinations.
ModifierBits ReadModifierBits(xcb_connection_t* c) {
  ModifierBits bits;
  xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
  if (reply && symbols) {
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    bool altFound = false;
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < perModifier; ++k) {
        // The table holds perModifier slots for each modifier in turn: with 4 slots, those of Mod2
        // (mod 4) start at index 16, and its mask is 1 << 4 = 0x10.
        const xcb_keycode_t kc = keycodes[mod * perModifier + k];
        // Keycode 0 marks an unused slot.
        if (kc == 0) continue;
        const auto mask = static_cast<std::uint16_t>(1u << mod);
        for (int col = 0; col < 4; ++col) {
          const std::uint32_t sym = xcb_key_symbols_get_keysym(symbols, kc, col);
          // The first modifier found wins, so Alt keys spread over two modifiers still give a
          // single bit.
          if ((sym == kAltL || sym == kAltR) && !altFound) {
            bits.alt = mask;
            altFound = true;
          }
          if (sym == kNumLock && !bits.numLock) bits.numLock = mask;
          if (sym == kScrollLock && !bits.scrollLock) bits.scrollLock = mask;
        }
      }
    }
  }
  if (symbols) xcb_key_symbols_free(symbols);
  std::free(reply);
  return bits;
}

// Every combination of the lock bits in lockMask, none first.
std::vector<std::uint16_t> LockCombinations(std::uint16_t lockMask) {
  std::vector<std::uint16_t> combos;
  // Subtracting 1 and masking walks down through the subsets: 0x12 gives 0x12, 0x10, 0x02, 0. The
  // end test follows the push, so a mask of 0 still yields the empty combination.
  for (std::uint16_t subset = lockMask;; subset = static_cast<std::uint16_t>((subset - 1) & lockMask)) {
    combos.push_back(subset);
    if (subset == 0) break;
  }
  std::reverse(combos.begin(), combos.end());
  return combos;
}

}  // namespace

struct X11GlobalHotKeys::Impl {
  HotKeyEvents events;
  xcb_connection_t* conn = nullptr;  // own, else Qt's
  xcb_connection_t* own = nullptr;
  // Wakes the GUI thread as soon as the server writes to the own connection.
  std::unique_ptr<QSocketNotifier> readable;
  xcb_window_t root = XCB_NONE;
  std::uint8_t xkbFirstEvent = 0;  // 0 without XKB (or on the own connection, which gets the core events)
  HotKeyTable<Grabbed> keys;
  // The later calls below (a renewal, reading what a round trip left queued); gone with the backend.
  QObject later;
  bool renewalDue = false;
  // Gone with the backend: a handler may end it between two events.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  ~Impl() {
    readable.reset();
    if (own) xcb_disconnect(own);
  }

  void Ungrab(const std::vector<Grab>& grabs) {
    for (const Grab& g : grabs) xcb_ungrab_key(conn, g.keycode, root, g.modifiers);
    xcb_flush(conn);
  }

  static std::vector<Grab> GrabsOf(const Grabbed& key) {
    std::vector<Grab> grabs;
    for (xcb_keycode_t kc : key.keycodes)
      for (std::uint16_t locks : LockCombinations(key.lockMask))
        grabs.push_back({kc, static_cast<std::uint16_t>(key.modifiers | locks)});
    return grabs;
  }

  // What a key would grab on the keyboard mapping the server has now; no keycodes when it has no such key.
  Grabbed InCurrentMapping(const HotKey& wanted) const {
    Grabbed key{KeycodesForVirtualKey(conn, wanted.virtualKey), 0, 0};
    const ModifierBits bits = ReadModifierBits(conn);
    if (wanted.modifiers & MOD_SHIFT) key.modifiers |= XCB_MOD_MASK_SHIFT;
    if (wanted.modifiers & MOD_CONTROL) key.modifiers |= XCB_MOD_MASK_CONTROL;
    if (wanted.modifiers & MOD_ALT) key.modifiers |= bits.alt;
    key.lockMask = static_cast<std::uint16_t>((XCB_MOD_MASK_LOCK | bits.numLock | bits.scrollLock) & ~key.modifiers);
    return key;
  }

  // Grabs one key in every lock state; empty when the server gave every grab, else why not.
  std::string Take(const HotKey& wanted, Grabbed* key) {
    *key = InCurrentMapping(wanted);
    if (key->keycodes.empty()) return "the keyboard has no such key";

    // The server lets a client grab what it holds already, so a second registration of a key on the
    // same keycode (two virtual keys on one key) would succeed silently: refused here.
    for (const auto& other : keys.Entries()) {
      const std::vector<xcb_keycode_t>& theirs = other.held.keycodes;
      const bool sameKey = std::any_of(key->keycodes.begin(), key->keycodes.end(), [&](xcb_keycode_t kc) {
        return std::find(theirs.begin(), theirs.end(), kc) != theirs.end();
      });
      if (sameKey && other.held.modifiers == key->modifiers) return kHeldByOtherHotKey;
    }

    // Not owner_events: while the key is held, the server's repeats of it would otherwise go to
    // kestrel's own window whenever that has the focus, past the filter, and a held key would shoot once.
    std::vector<Grab> grabbed;
    for (const Grab& g : GrabsOf(*key)) {
      xcb_generic_error_t* error = xcb_request_check(
          conn, xcb_grab_key_checked(conn, 0, root, g.modifiers, g.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      if (error) {
        const bool held = error->error_code == XCB_ACCESS;
        std::free(error);
        Ungrab(grabbed);
        return held ? "another program holds it" : "the X server refused it";
      }
      grabbed.push_back(g);
    }
    xcb_flush(conn);
    return {};
  }

  HotKeyRegistration Register(const std::vector<HotKeyRequest>& wanted) {
    HotKeyRegistration answer =
        keys.Register(wanted, [this](const HotKeyRequest& r, Grabbed* held) { return Take(r.key, held); });
    ReadQueuedLater();
    return answer;
  }

  // A round trip on the own connection may have read events into xcb's queue, which leaves the socket
  // quiet: they are read once the caller is done.
  void ReadQueuedLater() {
    if (own) QTimer::singleShot(0, &later, [this] { Read(); });
  }

  // Every event the own connection has, each handled in turn.
  void Read() {
    const std::weak_ptr<bool> still = alive;
    while (xcb_generic_event_t* event = xcb_poll_for_event(own)) {
      Handle(event);
      std::free(event);
      if (still.expired()) return;
    }
    if (xcb_connection_has_error(own)) readable->setEnabled(false);
  }

  // Handles one event; true when it was a registered key's press.
  bool Handle(const xcb_generic_event_t* event) {
    if (MappingChanged(event)) {
      // Between events (on Qt's connection: after Qt has read it, as it keeps a mapping of its own).
      if (!renewalDue) QTimer::singleShot(0, &later, [this] { Renew(); });
      renewalDue = true;
      return false;
    }
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (press->event != root) return false;
    for (const auto& entry : keys.Entries()) {
      const Grabbed& key = entry.held;
      const auto state = static_cast<std::uint16_t>(press->state & 0xff & ~key.lockMask);
      if (state == key.modifiers &&
          std::find(key.keycodes.begin(), key.keycodes.end(), press->detail) != key.keycodes.end()) {
        const int id = entry.request.id;  // the handler may release keys
        trace::Mark(trace::Step::kKeyEvent);
        if (events.pressed) events.pressed(id);
        return true;
      }
    }
    return false;
  }

  // Whether an event tells of a new keyboard mapping: grabs are by keycode, the keys by keysym.
  bool MappingChanged(const xcb_generic_event_t* event) const {
    const std::uint8_t type = event->response_type & ~0x80;
    if (type == XCB_MAPPING_NOTIFY) {
      const auto request = reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request;
      return request == XCB_MAPPING_KEYBOARD || request == XCB_MAPPING_MODIFIER;
    }
    if (xkbFirstEvent == 0 || type != xkbFirstEvent) return false;
    const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
    return xkbType == kXkbNewKeyboardNotify || xkbType == kXkbMapNotify;
  }

  // Each key grabbed again where the new mapping puts it. The keys that moved are let go together first:
  // two keys may trade places (Y and Z on a German layout). A key the mapping no longer has, or whose new
  // grab another program holds, is lost.
  void Renew() {
    renewalDue = false;
    std::vector<HotKeyRequest> moved;
    for (const auto& entry : keys.Entries())
      if (!(InCurrentMapping(entry.request.key) == entry.held)) moved.push_back(entry.request);
    for (const HotKeyRequest& request : moved) Ungrab(GrabsOf(keys.Remove(request.id)->held));
    if (moved.empty()) return;
    const HotKeyRegistration answer = Register(moved);
    // Told after the table is whole again: the handler may release the other key.
    for (const HotKeyAnswer& key : answer.keys)
      if (!key.taken && events.lost) events.lost({key.id, "the keyboard mapping changed, and " + key.refusal});
  }
};

X11GlobalHotKeys::X11GlobalHotKeys(HotKeyEvents events) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.events = std::move(events);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) throw Exception("Global hot keys need the application object");
  const QtX11Display x11 = QtX11();
  if (!x11.connection) throw Exception("Global hot keys through key grabs need an X server");
  // The grabs go on a connection of their own where one can be had: a press then wakes the GUI thread
  // straight from the socket, not by way of Qt's event reader thread, which cost a shot about 0.2 ms.
  d.own = OwnConnectionBeside(x11.connection);
  d.conn = d.own ? d.own : x11.connection;
  // The root window of Qt's screen receives the grabbed keys.
  auto it = xcb_setup_roots_iterator(xcb_get_setup(d.conn));
  for (int i = 0; i < x11.screenNumber && it.rem > 1; ++i) xcb_screen_next(&it);
  d.root = it.data->root;
  if (d.own) {
    d.readable = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(d.own), QSocketNotifier::Read);
    QObject::connect(d.readable.get(), &QSocketNotifier::activated, &d.later, [&d] { d.Read(); });
  } else {
    d.xkbFirstEvent = XkbFirstEvent(d.conn);
    app->installNativeEventFilter(this);
  }
}

X11GlobalHotKeys::~X11GlobalHotKeys() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  for (const auto& key : impl_->keys.Entries()) impl_->Ungrab(Impl::GrabsOf(key.held));
}

HotKeyRegistration X11GlobalHotKeys::Register(const std::vector<HotKeyRequest>& keys) {
  return impl_->Register(keys);
}

bool X11GlobalHotKeys::Release(int id) {
  const auto released = impl_->keys.Remove(id);
  if (released) impl_->Ungrab(Impl::GrabsOf(released->held));
  return released.has_value();
}

bool X11GlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  return impl_->Handle(static_cast<const xcb_generic_event_t*>(message));
}

}  // namespace kestrel

/*
 * Sends keyboard and pointer events to mutter through a session that belongs to one D-Bus
 * connection. The constructor connects, creates and starts the session and keeps its object path;
 * from then on Call addresses that path for Press, Keysym and ClickAt. Call waits for the reply to
 * an event before the next one is sent, so a refused event surfaces as CallBus's exception.
 */
#include "tests/support/gnome_remote_desktop.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdarg>
#include <stdexcept>
#include <thread>

#include "tests/support/gio_bus.h"

namespace kestrel::test {
namespace {

constexpr char kService[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kSessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";

// mutter takes the events in order; a short pause lets the shell see each state.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace

RemoteDesktop::RemoteDesktop(const std::string& busAddress) {
  bus_ = ConnectBus(busAddress, "RemoteDesktop");
  try {
    GVariant* reply = CallBus(bus_, kService, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession", nullptr,
                              "RemoteDesktop");
    const gchar* path = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied into session_ before the reply is
    // unreferenced.
    g_variant_get(reply, "(&o)", &path);
    session_ = path;
    g_variant_unref(reply);
    Call("Start", "()");
    Press({evdev::kShift});
  } catch (...) {
    // A constructor that throws gets no destructor call, so the connection is released here.
    g_object_unref(bus_);
    throw;
  }
}

RemoteDesktop::~RemoteDesktop() {
  try {
    Call("Stop", "()");
  } catch (const std::exception&) {
    // The session ends with the connection anyway.
  }
  g_object_unref(bus_);
}

void RemoteDesktop::Call(const char* method, const char* signature, ...) {
  va_list args;
  va_start(args, signature);
  // The new variant has a floating reference, which CallBus takes, so nothing is unreferenced
  // here.
  GVariant* parameters = g_variant_new_va(signature, nullptr, &args);
  va_end(args);
  g_variant_unref(CallBus(bus_, kService, session_.c_str(), kSessionInterface, method, parameters, "RemoteDesktop"));
}

void RemoteDesktop::Press(const std::vector<unsigned>& codes) {
  for (unsigned c : codes) {
    Call("NotifyKeyboardKeycode", "(ub)", c, TRUE);
    Pause();
  }
  // For {kCtrl, kAlt, kF12} the releases go F12, Alt, Ctrl, so the modifiers are still down when
  // the last key goes up.
  for (auto c = codes.rbegin(); c != codes.rend(); ++c) {
    Call("NotifyKeyboardKeycode", "(ub)", *c, FALSE);
    Pause();
  }
}

void RemoteDesktop::Keysym(std::uint32_t keysym) {
  Call("NotifyKeyboardKeysym", "(ub)", keysym, TRUE);
  Pause();
  Call("NotifyKeyboardKeysym", "(ub)", keysym, FALSE);
  Pause();
}

void RemoteDesktop::ClickAt(int x, int y, int screenWidth, int screenHeight) {
  // Four screens' worth of motion reaches the corner from anywhere, because the pointer stops at
  // the edge: on 1920x1080 it ends at (1919, 1079). A click at (100, 200) then moves by (-1819,
  // -879).
  Call("NotifyPointerMotionRelative", "(dd)", 4.0 * screenWidth, 4.0 * screenHeight);
  Pause();
  Call("NotifyPointerMotionRelative", "(dd)", double(x - (screenWidth - 1)), double(y - (screenHeight - 1)));
  Pause();
  constexpr int kLeftButton = 0x110;  // BTN_LEFT
  Call("NotifyPointerButton", "(ib)", kLeftButton, TRUE);
  Pause();
  Call("NotifyPointerButton", "(ib)", kLeftButton, FALSE);
  Pause();
}

}  // namespace kestrel::test

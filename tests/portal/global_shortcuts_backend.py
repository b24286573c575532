#!/usr/bin/python3
# A GlobalShortcuts backend for kestrel's tests, for the real xdg-desktop-portal frontend on a private
# bus: it binds whatever it is asked to, as asked (at BindShortcuts, or at CreateSession as KDE 5.27
# does), and remembers every call. The test drives it through
# org.example.kestrel.TestBackend on the same object: Fire emits Activated for a session, Events returns
# what happened as JSON lines, Sessions lists the open sessions, SetMode makes it refuse, keep silent or
# bind another trigger, Change rebinds a key as the desktop's settings would, Answer answers the binds held
# back (as a desktop whose dialog waits on the user) with a code of the test's choice.
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.kestreltest"
PATH = "/org/freedesktop/portal/desktop"
IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
SESSION = "org.freedesktop.impl.portal.Session"
REQUEST = "org.freedesktop.impl.portal.Request"
TEST = "org.example.kestrel.TestBackend"


def plain(value):
    """D-Bus values as JSON ones."""
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.UInt32, dbus.UInt64, dbus.Int32, dbus.Int64)):
        return int(value)
    return str(value)


class Session(dbus.service.Object):
    def __init__(self, backend, path):
        super().__init__(backend.bus, path)
        self.backend = backend
        self.path = path
        self.shortcuts = {}  # id -> trigger it is bound to
        self.app_id = ""

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.backend.log({"event": "close", "session": self.path})
        self.backend.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Request(dbus.service.Object):
    """A call the desktop answers later, as the frontend sees it: its Close (the program gave it up) is
    logged; the frontend forgets a request only once the backend has closed its own."""

    def __init__(self, backend, handle):
        super().__init__(backend.bus, str(handle))
        self.backend = backend
        self.handle = str(handle)

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.backend.log({"event": "request-close", "handle": self.handle})
        self.remove_from_connection()


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}
        self.events = []
        # Flags, comma-separated: "refuse-create", "refuse-bind", "cancel-bind", "silent-bind", "slow-bind",
        # "hold-bind", "bind-says-nothing", "create-binds", "create-binds:<id>", "rebind:<id>=<trigger>",
        # "remember" (a program's keys outlive its session and its next session lists them, as the
        # desktops that keep them in their settings do).
        self.mode = ""
        self.remembered = {}  # app id -> {id: trigger} of the keys bound in its sessions
        self.held = []  # (reply, session_handle, shortcuts) of the binds held back

    def flags(self):
        return set(self.mode.split(","))

    def log(self, event):
        self.events.append(event)

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.log({"event": "create", "session": str(session_handle), "app_id": str(app_id),
                  "options": plain(options)})
        if "refuse-create" in self.flags():
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        session = Session(self, str(session_handle))
        session.app_id = str(app_id)
        if "remember" in self.flags():
            session.shortcuts = dict(self.remembered.get(session.app_id, {}))
        self.sessions[str(session_handle)] = session
        results = {"session_handle": dbus.String(session_handle)}
        # KDE 5.27's way: the keys given in the options are registered at once and listed in the answer
        # ("create-binds" all of them, "create-binds:<id>" that one); the 1.16 frontend passes the list on.
        # Later desktops bind only at BindShortcuts.
        at_create = [s for s in options.get("shortcuts", [])
                     if "create-binds" in self.flags() or "create-binds:" + str(s[0]) in self.flags()]
        if at_create:
            _, registered = self.bind(session_handle, at_create)
            if "shortcuts" in registered:
                results["shortcuts"] = registered["shortcuts"]
        return dbus.UInt32(0), dbus.Dictionary(results, signature="sv")

    @dbus.service.method(IMPL, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options, reply, error):
        self.log({"event": "bind", "session": str(session_handle), "shortcuts": plain(shortcuts),
                  "parent_window": str(parent_window)})
        if "silent-bind" in self.flags():
            Request(self, handle)
            return  # a desktop that never answers
        if "hold-bind" in self.flags():  # a desktop whose dialog waits on the user
            Request(self, handle)
            self.held.append((reply, session_handle, shortcuts))
            return
        if "slow-bind" in self.flags():  # a desktop that asks the user first
            bound = self.bind(session_handle, shortcuts)
            GLib.timeout_add(1000, lambda: reply(*bound) and False)
            return
        reply(*self.bind(session_handle, shortcuts))

    def bind(self, session_handle, shortcuts):
        if "refuse-bind" in self.flags():
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        if "cancel-bind" in self.flags():
            return dbus.UInt32(1), dbus.Dictionary({}, signature="sv")
        rebound = {}
        for flag in self.flags():
            if flag.startswith("rebind:"):
                key, _, trigger = flag[len("rebind:"):].partition("=")
                rebound[key] = trigger
        session = self.sessions.get(str(session_handle))
        result = []
        for shortcut_id, props in shortcuts:
            trigger = rebound.get(str(shortcut_id), str(props.get("preferred_trigger", "")))
            if session is not None:
                session.shortcuts[str(shortcut_id)] = trigger
                self.remembered.setdefault(session.app_id, {})[str(shortcut_id)] = trigger
            result.append(dbus.Struct((shortcut_id, dbus.Dictionary(
                {"description": props.get("description", dbus.String("")),
                 "trigger_description": dbus.String(trigger)}, signature="sv")), signature=None))
        return dbus.UInt32(0), dbus.Dictionary(
            {"shortcuts": dbus.Array(result, signature="(sa{sv})")}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        self.log({"event": "list", "session": str(session_handle)})
        session = self.sessions.get(str(session_handle))
        result = [dbus.Struct((k, dbus.Dictionary({"trigger_description": dbus.String(v)}, signature="sv")))
                  for k, v in (session.shortcuts.items() if session else [])]
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array(result, signature="(sa{sv})")},
                                               signature="sv")

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    # The test's side.
    @dbus.service.method(TEST, in_signature="ss", out_signature="")
    def Fire(self, session_handle, shortcut_id):
        """A press and release of a bound shortcut, as the desktop reports it."""
        stamp = dbus.UInt64(GLib.get_monotonic_time() // 1000)
        empty = dbus.Dictionary({}, signature="sv")
        self.Activated(dbus.ObjectPath(session_handle), shortcut_id, stamp, empty)
        self.Deactivated(dbus.ObjectPath(session_handle), shortcut_id, stamp, empty)

    @dbus.service.method(TEST, in_signature="sss", out_signature="")
    def Change(self, session_handle, shortcut_id, trigger):
        """The user binds another trigger in the desktop's settings."""
        session = self.sessions.get(session_handle)
        if session is not None:
            session.shortcuts[shortcut_id] = trigger
            self.remembered.setdefault(session.app_id, {})[str(shortcut_id)] = trigger
        self.ShortcutsChanged(dbus.ObjectPath(session_handle), dbus.Array(
            [dbus.Struct((shortcut_id, dbus.Dictionary({"trigger_description": dbus.String(trigger)},
                                                       signature="sv")))], signature="(sa{sv})"))

    @dbus.service.method(TEST, in_signature="uas", out_signature="u")
    def Answer(self, code, listed):
        """The user answered the held binds: the code, and the results list only the ids in listed (GNOME 48
        answers 2 while listing the keys it bound). Returns how many binds were waiting."""
        held, self.held = self.held, []
        for reply, session_handle, shortcuts in held:
            _, results = self.bind(session_handle, [s for s in shortcuts if str(s[0]) in listed])
            if not listed:
                results = dbus.Dictionary({}, signature="sv")
            reply(dbus.UInt32(code), results)
        return dbus.UInt32(len(held))

    @dbus.service.method(TEST, in_signature="s", out_signature="")
    def SetMode(self, mode):
        self.mode = str(mode)

    @dbus.service.method(TEST, in_signature="", out_signature="as")
    def Events(self):
        return dbus.Array([json.dumps(e) for e in self.events], signature="s")

    @dbus.service.method(TEST, in_signature="", out_signature="as")
    def Sessions(self):
        return dbus.Array(sorted(self.sessions), signature="s")

    @dbus.service.method(TEST, in_signature="", out_signature="")
    def Clear(self):
        self.events = []
        self.remembered = {}


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    # The bus going away ends the backend.
    bus.call_on_disconnection(lambda _: loop.quit())
    # --ready-fd N: the name is ours, the test may go on.
    if len(sys.argv) == 3 and sys.argv[1] == "--ready-fd":
        os.write(int(sys.argv[2]), b"ready\n")
        os.close(int(sys.argv[2]))
    loop.run()
    del name


if __name__ == "__main__":
    main()

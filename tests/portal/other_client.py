#!/usr/bin/python3
# Another program with keys through the GlobalShortcuts portal, on the test's bus: it opens a session
# with kestrel's own token and key names, binds them, writes its session handle to the fd given as its
# argument and stays connected (the portal closes a session whose program leaves) until it is stopped.
import os
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
sender = bus.get_unique_name()[1:].replace(".", "_")
portal = dbus.Interface(bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"),
                        "org.freedesktop.portal.GlobalShortcuts")
loop = GLib.MainLoop()
answer = {}


def ask(method, args, token):
    path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)

    def on_response(code, results):
        answer["code"], answer["results"] = int(code), results
        loop.quit()

    match = bus.add_signal_receiver(on_response, "Response", "org.freedesktop.portal.Request", path=path)
    getattr(portal, method)(*args)
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    match.remove()
    if answer.get("code") != 0:
        sys.exit("%s: no answer or refused: %r" % (method, answer))
    return answer["results"]


shortcuts = dbus.Array([("shot", {"description": "another program's shot", "preferred_trigger": "CTRL+ALT+less"}),
                        ("show-hide", {"description": "another program's key", "preferred_trigger": "F9"})],
                       signature="(sa{sv})")
session = str(ask("CreateSession", [{"handle_token": "other_1", "session_handle_token": "kestrel",
                                     "shortcuts": shortcuts}], "other_1")["session_handle"])
ask("BindShortcuts", [dbus.ObjectPath(session), shortcuts, "", {"handle_token": "other_2"}], "other_2")
fd = int(sys.argv[1])
os.write(fd, (session + "\n").encode())
os.close(fd)
GLib.MainLoop().run()

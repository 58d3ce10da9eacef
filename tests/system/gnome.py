#!/usr/bin/env python3
"""Two programs of a GNOME desktop for the bed.

session: the session manager mutter tells where its XWayland is (org.gnome.SessionManager.Setenv);
    prints "ready", then one NAME=value line per variable, which it also hands to the activation
    environments of the session bus and of its accessibility bus.
app: a GTK 4 Wayland program, the user's application. It first gives the headless seat a keyboard
    (a key through mutter's remote-desktop interface), without which no window takes the focus,
    then shows its window and prints "ready" once the window is active. Then, one command a line
    on stdin, one answer a line on stdout:
      copy HEX MIME [MIME...]   offers the bytes under each type -> ok
      paste MIME                -> data HEX | none
"""
import sys

import gi

from gi.repository import Gio, GLib

SESSION_XML = """<node><interface name="org.gnome.SessionManager">
<method name="Setenv"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def session():
    loop = GLib.MainLoop()
    iface = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]

    def activation(bus, name, value):
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "UpdateActivationEnvironment", GLib.Variant("(a{ss})", ({name: value},)), None,
                      Gio.DBusCallFlags.NONE, 5000, None)

    def called(conn, sender, path, interface, method, params, invocation):
        name, value = params.unpack()
        # As gnome-session does: programs the bus starts later get the variable too.
        activation(conn, name, value)
        # The accessibility bus started before mutter, with the X display of the computer's own
        # server, whose number mutter may take inside the computer: the registry it starts would
        # then meet mutter's XWayland without its authority and end, and no application would be
        # seen. In a GNOME session it starts after mutter and sees mutter's display.
        address = conn.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                 GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        access = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        activation(access, name, value)
        access.close_sync(None)
        say(f"{name}={value}")
        invocation.return_value(None)

    def bus(conn, name):
        conn.register_object("/org/gnome/SessionManager", iface, called, None, None)

    def lost(conn, name):
        say("lost " + name)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.SessionManager", Gio.BusNameOwnerFlags.NONE,
                     bus, lambda c, n: say("ready"), lost)
    loop.run()


def keyboard():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(path, iface, method, args=None, reply=None):
        return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, iface, method, args,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000,
                             None)

    path = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                reply="(o)").unpack()[0]
    rd = "org.gnome.Mutter.RemoteDesktop.Session"
    call(path, rd, "Start")
    shift = 42  # evdev KEY_LEFTSHIFT: a key no window acts on
    call(path, rd, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (shift, True)))
    call(path, rd, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (shift, False)))


def app():
    gi.require_version("Gtk", "4.0")
    gi.require_version("Gdk", "4.0")
    from gi.repository import Gdk, Gtk

    keyboard()
    loop = GLib.MainLoop()
    window = Gtk.Window(title="gnome-app")
    window.set_default_size(400, 300)
    clipboard = Gdk.Display.get_default().get_clipboard()
    announced = [False]

    def active(*_):
        if window.is_active() and not announced[0]:
            announced[0] = True
            say("ready")

    window.connect("notify::is-active", active)
    window.present()

    def pasted(stream):
        out = Gio.MemoryOutputStream.new_resizable()

        def spliced(o, res):
            try:
                o.splice_finish(res)
                say("data " + o.steal_as_bytes().get_data().hex())
            except GLib.Error:
                say("none")

        out.splice_async(stream, Gio.OutputStreamSpliceFlags.CLOSE_SOURCE |
                         Gio.OutputStreamSpliceFlags.CLOSE_TARGET, GLib.PRIORITY_DEFAULT, None, spliced)

    def read(cb, res):
        try:
            stream, _ = cb.read_finish(res)
        except GLib.Error:
            say("none")
            return
        pasted(stream)

    def command(line):
        words = line.split()
        if words and words[0] == "copy" and len(words) >= 3:
            data = GLib.Bytes.new(bytes.fromhex(words[1]))
            providers = [Gdk.ContentProvider.new_for_bytes(m, data) for m in words[2:]]
            clipboard.set_content(Gdk.ContentProvider.new_union(providers))
            say("ok")
        elif words and words[0] == "paste" and len(words) == 2:
            clipboard.read_async([words[1]], GLib.PRIORITY_DEFAULT, None, read)
        else:
            say("unknown " + line)

    def incoming(fd, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command(line.strip())
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, incoming)
    loop.run()


if __name__ == "__main__":
    {"session": session, "app": app}[sys.argv[1]]()

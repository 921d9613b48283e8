#!/usr/bin/python3
# Stands in for the desktop's file-chooser portal on the test's private
# session bus. GTK's native file chooser (GTK_USE_PORTAL=1) asks it for a
# file; it answers with the path the test wrote into the answer file (or
# cancels when that file holds nothing) and records every request, so a
# flow can check what the launcher asked for. With that variable set, GLib
# also asks the portal about the network: it is up, and every address goes
# direct.
#
# Usage: portal-standin.py ANSWER_FILE LOG_FILE
#   ANSWER_FILE  read at each request: one native path, or empty to cancel
#   LOG_FILE     one JSON line per request: method, parent window, title and
#                options
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
REQUEST_PREFIX = OBJECT_PATH + "/request/"
# Full connectivity, not metered.
NETWORK_UP = {
    "available": GLib.Variant("b", True),
    "metered": GLib.Variant("b", False),
    "connectivity": GLib.Variant("u", 4),
}

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetStatus">
      <arg type="a{sv}" name="status" direction="out"/>
    </method>
    <signal name="changed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def plain(value):
    """A D-Bus option value as JSON: byte strings (paths) become text."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).rstrip(b"\0").decode("utf-8", "replace")
    if isinstance(value, (list, tuple)):
        if value and all(isinstance(v, int) and 0 <= v < 256 for v in value):
            return bytes(value).rstrip(b"\0").decode("utf-8", "replace")
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def request_path(sender, token):
    # The path every portal client works out from its own unique name.
    return REQUEST_PREFIX + sender.lstrip(":").replace(".", "_") + "/" + token


def main():
    if len(sys.argv) != 3:
        print("usage: portal-standin.py ANSWER_FILE LOG_FILE", file=sys.stderr)
        return 2
    answer_file, log_file = sys.argv[1], sys.argv[2]
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    loop = GLib.MainLoop()

    def respond(conn, sender, handle, path):
        if path:
            code = 0
            results = {"uris": GLib.Variant("as", [Gio.File.new_for_path(path).get_uri()])}
        else:
            # The player cancelled. As the real portal does, the answer still
            # carries an empty list of files: GTK's client reads "uris"
            # without checking that it came.
            code = 1
            results = {"uris": GLib.Variant("as", [])}
        # Sent to the caller alone: clients listen without a match rule.
        conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (code, results)))
        return GLib.SOURCE_REMOVE

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "Lookup":
            invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
            return
        if method == "GetStatus":
            invocation.return_value(GLib.Variant("(a{sv})", (NETWORK_UP,)))
            return
        parent, title, options = params.unpack()
        token = options.get("handle_token") or "t%d" % GLib.get_monotonic_time()
        handle = request_path(sender, token)
        with open(answer_file, encoding="utf-8") as f:
            answer = f.read().strip()
        with open(log_file, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": method, "parent_window": parent, "title": title,
                                "options": plain(options), "answer": answer}) + "\n")
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        # The answer comes as a signal once the call has returned, as a
        # real portal does after the player closes the dialog.
        GLib.idle_add(respond, conn, sender, handle, answer)

    def on_property(conn, sender, path, iface, name):
        if name == "version":
            return GLib.Variant("u", {"FileChooser": 3, "NetworkMonitor": 3}.get(iface.rsplit(".", 1)[1], 1))
        return NETWORK_UP.get(name)

    def on_bus(conn, name):
        for iface in node.interfaces:
            conn.register_object(OBJECT_PATH, iface, on_call, on_property, None)

    def on_name(conn, name):
        print("ready", flush=True)

    def on_lost(conn, name):
        print("cannot own " + BUS_NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())

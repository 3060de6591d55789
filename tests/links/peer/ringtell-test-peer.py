#!/usr/bin/python3
"""A small application on the session bus for the link tests.

It owns the bus names given with --name, offers a test object and a desktop notification
server, and records every method call and property set as one JSON line in the --log
file: {"t": seconds of CLOCK_MONOTONIC, "path", "interface", "member", "args"}.
"ready" goes to standard output once every name is owned.
"""
import argparse
import json
import sys
import time

from gi.repository import Gio, GLib

TEST_XML = """
<node>
  <interface name="org.ringtell.Test">
    <method name="Record"><arg name="text" type="s" direction="in"/></method>
    <method name="Two">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="Typed">
      <arg type="s" direction="in"/><arg type="o" direction="in"/>
      <arg type="b" direction="in"/><arg type="y" direction="in"/>
      <arg type="n" direction="in"/><arg type="q" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
      <arg type="x" direction="in"/><arg type="t" direction="in"/>
      <arg type="d" direction="in"/><arg type="v" direction="in"/>
      <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="ai" direction="in"/><arg type="a{ss}" direction="in"/>
      <arg type="i" direction="out"/>
    </method>
    <property name="Caller" type="s" access="readwrite"/>
    <property name="Count" type="i" access="readwrite"/>
  </interface>
  <interface name="org.ringtell.Second">
    <property name="Level" type="u" access="readwrite"/>
  </interface>
</node>
"""

NOTIFY_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", action="append", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--invoke-default", action="store_true",
                        help="click every notification that has a default action")
    options = parser.parse_args()

    log = open(options.log, "a", encoding="utf-8")
    properties = {"Caller": GLib.Variant("s", ""), "Count": GLib.Variant("i", 0),
                  "Level": GLib.Variant("u", 0)}
    loop = GLib.MainLoop()

    def record(path, interface, member, args):
        log.write(json.dumps({"t": time.monotonic(), "path": path, "interface": interface,
                              "member": member, "args": args}, default=str) + "\n")
        log.flush()

    def method_call(connection, sender, path, interface, member, parameters, invocation):
        record(path, interface, member, parameters.unpack())
        if member == "Notify":
            invocation.return_value(GLib.Variant("(u)", (1,)))
            actions = parameters.unpack()[5]
            if options.invoke_default and "default" in actions[0::2]:
                GLib.idle_add(lambda: connection.emit_signal(
                    None, path, interface, "ActionInvoked", GLib.Variant("(us)", (1, "default")))
                    and False)
        elif member == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif member == "Typed":
            invocation.return_value(GLib.Variant("(i)", (0,)))
        else:
            invocation.return_value(None)

    def get_property(connection, sender, path, interface, name):
        return properties[name]

    def set_property(connection, sender, path, interface, name, value):
        record(path, "org.freedesktop.DBus.Properties", "Set", [interface, name, value.unpack()])
        properties[name] = value
        return True

    owned = set()

    def on_bus(connection, name):
        if getattr(on_bus, "done", False):
            return
        on_bus.done = True
        for xml, path in ((TEST_XML, "/org/ringtell/TestPeer"),
                          (NOTIFY_XML, "/org/freedesktop/Notifications")):
            for interface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
                connection.register_object(path, interface, method_call, get_property,
                                           set_property)

    def on_name(connection, name):
        owned.add(name)
        if owned == set(options.name):
            print("ready", flush=True)

    def on_lost(connection, name):
        sys.exit(1)

    for name in options.name:
        Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus,
                         on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    main()

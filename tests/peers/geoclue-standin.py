#!/usr/bin/env python3
"""A stand-in for the GeoClue 2 service on a test's private bus.

Speaks enough of org.freedesktop.GeoClue2 (Manager, Client, Location) for the
real libgeoclue client: clients are created and deleted, their properties set,
and Start either answers with a position (LocationUpdated) or is refused the
way GeoClue refuses an app its agent disallows (AccessDenied).

usage: geoclue-standin.py ADDRESS allow|deny LATITUDE LONGITUDE ACCURACY
Prints READY once it owns the name, then one line per call it answers.
"""

import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.GeoClue2"
BASE = "/org/freedesktop/GeoClue2"
PROPS = "org.freedesktop.DBus.Properties"
CLIENT = NAME + ".Client"
LOCATION = NAME + ".Location"


def say(line):
    print(line, flush=True)


class AccessDenied(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


class WithProperties(dbus.service.Object):
    """An object whose properties are read from self.props."""

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props, signature="sv")


class Location(WithProperties):
    def __init__(self, bus, path, latitude, longitude, accuracy):
        super().__init__(bus, path)
        now = time.time()
        self.props = {
            "Latitude": dbus.Double(latitude),
            "Longitude": dbus.Double(longitude),
            "Accuracy": dbus.Double(accuracy),
            "Altitude": dbus.Double(-1.7976931348623157e308),
            "Speed": dbus.Double(-1.0),
            "Heading": dbus.Double(-1.0),
            "Description": dbus.String("stand-in"),
            "Timestamp": dbus.Struct((dbus.UInt64(int(now)), dbus.UInt64(int((now % 1) * 1e6))), signature="tt"),
        }


class Client(WithProperties):
    def __init__(self, service, path):
        super().__init__(service.bus, path)
        self.service = service
        self.path = path
        self.props = {
            "Location": dbus.ObjectPath("/"),
            "DistanceThreshold": dbus.UInt32(0),
            "TimeThreshold": dbus.UInt32(0),
            "DesktopId": dbus.String(""),
            "RequestedAccuracyLevel": dbus.UInt32(0),
            "Active": dbus.Boolean(False),
        }

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        say("Set %s %s" % (name, value))
        self.props[name] = value

    @dbus.service.method(CLIENT)
    def Start(self):
        say("Start %s" % self.props["DesktopId"])
        if self.service.mode == "deny":
            raise AccessDenied("'%s' disallowed by agent" % self.props["DesktopId"])
        self.props["Active"] = dbus.Boolean(True)
        GLib.idle_add(self.update)

    @dbus.service.method(CLIENT)
    def Stop(self):
        say("Stop")
        self.props["Active"] = dbus.Boolean(False)

    def update(self):
        if not self.props["Active"]:
            return False
        self.service.fixes += 1
        path = "%s/Location/%d" % (BASE, self.service.fixes)
        Location(self.service.bus, path, *self.service.position)
        old = self.props["Location"]
        self.props["Location"] = dbus.ObjectPath(path)
        self.LocationUpdated(old, dbus.ObjectPath(path))
        return False

    @dbus.service.signal(CLIENT, signature="oo")
    def LocationUpdated(self, old, new):
        pass


class Manager(dbus.service.Object):
    def __init__(self, bus, mode, position):
        super().__init__(bus, BASE + "/Manager")
        self.bus = bus
        self.mode = mode
        self.position = position
        self.clients = {}
        self.count = 0
        self.fixes = 0

    @dbus.service.method(NAME + ".Manager", out_signature="o")
    def CreateClient(self):
        self.count += 1
        path = "%s/Client/%d" % (BASE, self.count)
        self.clients[path] = Client(self, path)
        say("CreateClient %s" % path)
        return dbus.ObjectPath(path)

    @dbus.service.method(NAME + ".Manager", in_signature="o")
    def DeleteClient(self, path):
        say("DeleteClient %s" % path)
        client = self.clients.pop(str(path), None)
        if client:
            client.remove_from_connection()


def main():
    address, mode = sys.argv[1], sys.argv[2]
    position = tuple(float(v) for v in sys.argv[3:6])
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    manager = Manager(bus, mode, position)
    name = dbus.service.BusName(NAME, bus)
    say("READY")
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    main()

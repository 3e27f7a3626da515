#!/usr/bin/env python3
"""Stand-ins for polkit's authority and fprintd on a test's private system bus.

Speaks the parts of org.freedesktop.PolicyKit1.Authority (CheckAuthorization,
CancelCheckAuthorization, the BackendName property) and of fprintd's
net.reactivated.Fprint Manager and Device that a device-owner prompt uses,
with the signatures, error names and rules of the real services:

 - polkit checks the subject: a unix-process whose pid, start time and uid
   are those of the caller; the action must be declared in the policy file
   given; only uid 0 may pass details (polkit.message) unless told otherwise.
 - fprintd's device must be claimed by the caller for the user it runs as
   before VerifyStart; VerifyStatus reports each scan, done at a match, a
   non-match or a failure, after which VerifyStop is due.

usage: device-owner-standin.py ADDRESS POLICY_FILE
         [--polkit absent|approve|deny|dismiss|no-agent|hang]
         [--details trusted|allow|refuse]
         [--fprint absent|no-device|unenrolled|SCAN[,SCAN...]|hang]
  SCAN is match, no-match, retry-scan, disconnected, unknown-error, or
  forged-match (a verify-match sent by another peer, which must be ignored).
Prints READY once it owns its names, then one line per call it answers.
"""

import argparse
import pwd
import sys
import xml.etree.ElementTree as ElementTree

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

POLKIT = "org.freedesktop.PolicyKit1"
AUTHORITY = POLKIT + ".Authority"
AUTHORITY_PATH = "/org/freedesktop/PolicyKit1/Authority"
FPRINT = "net.reactivated.Fprint"
DEVICE = FPRINT + ".Device"
DEVICE_PATH = "/net/reactivated/Fprint/Device/0"


def say(line):
    print(line, flush=True)


def error(name):
    return type(name, (dbus.DBusException,), {"_dbus_error_name": name})


PolkitFailed = error(POLKIT + ".Error.Failed")
PolkitCancelled = error(POLKIT + ".Error.Cancelled")
PolkitNotAuthorized = error(POLKIT + ".Error.NotAuthorized")
NoSuchDevice = error(FPRINT + ".Error.NoSuchDevice")
NoEnrolledPrints = error(FPRINT + ".Error.NoEnrolledPrints")
PermissionDenied = error(FPRINT + ".Error.PermissionDenied")
AlreadyInUse = error(FPRINT + ".Error.AlreadyInUse")
ClaimDevice = error(FPRINT + ".Error.ClaimDevice")
NoActionInProgress = error(FPRINT + ".Error.NoActionInProgress")


class Caller:
    """Who sent a message, as the bus daemon vouches for it."""

    def __init__(self, bus, sender):
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        self.uid = int(daemon.GetConnectionUnixUser(sender, dbus_interface="org.freedesktop.DBus"))
        self.pid = int(daemon.GetConnectionUnixProcessID(sender, dbus_interface="org.freedesktop.DBus"))


def start_time(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[19])


def read_policy(path):
    actions = {}
    for action in ElementTree.parse(path).getroot().iter("action"):
        actions[action.get("id")] = {
            "message": action.findtext("message"),
            "active": action.find("defaults").findtext("allow_active"),
        }
    return actions


class Authority(dbus.service.Object):
    def __init__(self, bus, mode, details, actions):
        super().__init__(bus, AUTHORITY_PATH)
        self.bus = bus
        self.mode = mode
        self.details = details
        self.actions = actions
        self.open = {}  # cancellation id -> the reply callbacks of a check left open

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return {"BackendName": "stand-in", "BackendVersion": "0", "BackendFeatures": dbus.UInt32(1)}[name]

    @dbus.service.method(AUTHORITY, in_signature="(sa{sv})sa{ss}us", out_signature="(bba{ss})",
                         sender_keyword="sender", async_callbacks=("reply", "fail"))
    def CheckAuthorization(self, subject, action_id, details, flags, cancellation_id, sender, reply, fail):
        caller = Caller(self.bus, sender)
        kind, fields = subject
        if kind != "unix-process":
            raise PolkitFailed("unsupported subject kind %s" % kind)
        pid, uid = int(fields["pid"]), int(fields.get("uid", -1))
        if pid != caller.pid or uid != caller.uid or int(fields["start-time"]) != start_time(pid):
            # polkit refuses a caller asking about a subject of another identity.
            raise PolkitNotAuthorized("subject %s/%d is not the caller" % (pid, uid))
        if action_id not in self.actions:
            raise PolkitFailed("Action %s is not registered" % action_id)
        trusted = self.details == "allow" or (self.details == "trusted" and caller.uid == 0)
        if details and not trusted:
            raise PolkitNotAuthorized(
                "Only trusted callers (e.g. uid 0 or an action owner) can use CheckAuthorization() and pass details")
        interactive = bool(flags & 1)
        message = details.get("polkit.message", self.actions[action_id]["message"])
        say("CheckAuthorization %s interactive=%s message=%s" % (action_id, interactive, message))
        if not interactive or self.actions[action_id]["active"] != "auth_self":
            reply((False, self.actions[action_id]["active"] == "auth_self", {}))
            return
        if self.mode == "approve":
            reply((True, False, {}))
        elif self.mode == "deny":
            reply((False, False, {}))
        elif self.mode == "dismiss":
            reply((False, False, {"polkit.dismissed": "true"}))
        elif self.mode == "no-agent":
            reply((False, True, {}))
        else:  # hang: the agent waits for the user until the check is cancelled
            self.open[str(cancellation_id)] = fail

    @dbus.service.method(AUTHORITY, in_signature="s")
    def CancelCheckAuthorization(self, cancellation_id):
        say("CancelCheckAuthorization %s" % cancellation_id)
        fail = self.open.pop(str(cancellation_id), None)
        if fail:
            fail(PolkitCancelled("Authorization check was cancelled"))


class Manager(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, "/net/reactivated/Fprint/Manager")
        self.mode = mode

    @dbus.service.method(FPRINT + ".Manager", out_signature="o")
    def GetDefaultDevice(self):
        if self.mode == "no-device":
            raise NoSuchDevice("No devices available")
        return dbus.ObjectPath(DEVICE_PATH)


class Device(dbus.service.Object):
    def __init__(self, bus, address, mode):
        super().__init__(bus, DEVICE_PATH)
        self.bus = bus
        self.address = address
        self.enrolled = mode != "unenrolled"
        self.scans = [] if mode in ("hang", "unenrolled") else mode.split(",")
        self.claimer = None
        self.verifying = False

    def user_of(self, sender):
        return pwd.getpwuid(Caller(self.bus, sender).uid).pw_name

    def check_claimer(self, sender):
        if self.claimer != sender:
            raise ClaimDevice("Device was not claimed before use")

    @dbus.service.method(DEVICE, in_signature="s", out_signature="as", sender_keyword="sender")
    def ListEnrolledFingers(self, username, sender):
        say("ListEnrolledFingers %s" % (username or self.user_of(sender)))
        if not self.enrolled:
            raise NoEnrolledPrints("Failed to discover prints")
        return ["right-index-finger"]

    @dbus.service.method(DEVICE, in_signature="s", sender_keyword="sender")
    def Claim(self, username, sender):
        say("Claim %s" % username)
        if username not in ("", self.user_of(sender)):
            raise PermissionDenied("Not Authorized: net.reactivated.fprint.device.setusername")
        if self.claimer is not None:
            raise AlreadyInUse("Device was already claimed")
        self.claimer = sender

    @dbus.service.method(DEVICE, sender_keyword="sender")
    def Release(self, sender):
        say("Release")
        self.check_claimer(sender)
        self.claimer = None
        self.verifying = False

    @dbus.service.method(DEVICE, in_signature="s", sender_keyword="sender")
    def VerifyStart(self, finger, sender):
        say("VerifyStart %s" % finger)
        self.check_claimer(sender)
        if self.verifying:
            raise AlreadyInUse("Verification already in progress")
        if not self.enrolled:
            raise NoEnrolledPrints("No fingerprints enrolled")
        self.verifying = True
        self.VerifyFingerSelected("any")
        GLib.timeout_add(20, self.scan)

    @dbus.service.method(DEVICE, sender_keyword="sender")
    def VerifyStop(self, sender):
        say("VerifyStop")
        self.check_claimer(sender)
        if not self.verifying:
            raise NoActionInProgress("No verification in progress")
        self.verifying = False

    def scan(self):
        """The next scan of the script; scans go on until one ends the verification."""
        if not self.verifying:
            return False
        if not self.scans:
            say("waiting for a finger")
            return False
        scan = self.scans.pop(0)
        if scan == "forged-match":
            forger = dbus.bus.BusConnection(self.address)
            signal = dbus.lowlevel.SignalMessage(DEVICE_PATH, DEVICE, "VerifyStatus")
            signal.append("verify-match", True, signature="sb")
            forger.send_message(signal)
            forger.flush()
            say("forged verify-match")
            return True
        done = scan != "retry-scan"
        say("VerifyStatus verify-%s %s" % (scan, done))
        self.VerifyStatus("verify-" + scan, done)
        return not done

    @dbus.service.signal(DEVICE, signature="s")
    def VerifyFingerSelected(self, finger):
        pass

    @dbus.service.signal(DEVICE, signature="sb")
    def VerifyStatus(self, result, done):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("policy")
    parser.add_argument("--polkit", default="absent")
    parser.add_argument("--details", default="trusted")
    parser.add_argument("--fprint", default="absent")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    kept = []
    if args.polkit != "absent":
        kept += [Authority(bus, args.polkit, args.details, read_policy(args.policy)), dbus.service.BusName(POLKIT, bus)]
    if args.fprint != "absent":
        kept += [Manager(bus, args.fprint), Device(bus, args.address, args.fprint), dbus.service.BusName(FPRINT, bus)]
    say("READY")
    GLib.MainLoop().run()
    del kept


if __name__ == "__main__":
    sys.exit(main())

#pragma once

// A private D-Bus session bus for one test, the stand-in services a test puts
// on it, and a real Secret Service (gnome-keyring) when a test asks for one.

#include "support/TestSupport.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tavrin::test {

class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& dir)
        : daemon_(PeerProcess::Program{{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                        "--address=unix:path=" + (dir / "bus").string()},
                                       "unix:"}) {}

    /// The bus's address for clients.
    const std::string& address() const { return daemon_.readyLine(); }

private:
    PeerProcess daemon_;
};

/// gnome-keyring-daemon's Secret Service on `bus`, its login keyring (the
/// default collection) made on the first start and unlocked with `password`
/// on every start, kept under `home` (HOME and XDG_DATA_HOME). Stopping it
/// (the destructor) ends the daemon; a new one over the same `home` finds the
/// keyring again, as after a log-out.
class SecretServiceDaemon {
public:
    SecretServiceDaemon(const PrivateBus& bus, const std::filesystem::path& home, const std::string& password)
        : process_(PeerProcess::Program{{"/bin/sh", "secret-service.sh"}, "READY"},
                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                    {"HOME", home.string()},
                    {"XDG_DATA_HOME", (home / "data").string()},
                    {"XDG_CONFIG_HOME", (home / "config").string()},
                    {"XDG_RUNTIME_DIR", (home / "run").string()},
                    {"KEYRING_PASSWORD", password}}) {}

    /// The daemon's process id.
    int pid() const { return std::stoi(process_.readyLine().substr(std::string("READY ").size())); }

private:
    PeerProcess process_;
};

}  // namespace tavrin::test

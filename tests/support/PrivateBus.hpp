#pragma once

// A private D-Bus message bus for one test, and on it, when asked, a
// stand-in service from tests/peers (run with Debian's interpreter, which has
// python3-dbus and python3-gi) or a real Secret Service (gnome-keyring).

#include "support/TestSupport.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

class PrivateBus {
public:
    /// Who may connect: the test's own user, as on a session bus, or every
    /// user, as on the system bus (for a real system service that drops its
    /// privileges, such as polkitd).
    enum class Users { same, any };

    explicit PrivateBus(const std::filesystem::path& dir, Users users = Users::same)
        : daemon_(PeerProcess::Program{daemonArguments(dir, users), "unix:"}) {}

    /// The bus's address for clients.
    const std::string& address() const { return daemon_.readyLine(); }

    /// Starts `script` of tests/peers with the bus address as its first
    /// argument, then `arguments`; it is ready when it prints READY.
    PeerProcess& startService(const std::string& script, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"/usr/bin/python3", script, address()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        service_.emplace(PeerProcess::Program{std::move(argv), "READY"});
        return *service_;
    }

    PeerProcess& service() { return *service_; }

private:
    static std::vector<std::string> daemonArguments(const std::filesystem::path& dir, Users users) {
        const auto socket = "unix:path=" + (dir / "bus").string();
        if (users == Users::same) return {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=" + socket};
        // Other users reach the socket through the test's folder.
        std::filesystem::permissions(dir, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                     std::filesystem::perm_options::add);
        std::ofstream(dir / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" << socket << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/><allow send_type="signal"/>
    <allow send_type="method_return"/><allow send_type="error"/>
    <allow receive_type="method_call"/><allow receive_type="signal"/>
    <allow receive_type="method_return"/><allow receive_type="error"/>
  </policy>
</busconfig>
)";
        return {"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=1"};
    }

    PeerProcess daemon_;
    std::optional<PeerProcess> service_;
};

/// The stand-in GeoClue service (tests/peers/geoclue-standin.py).
class GeoClueBus : public PrivateBus {
public:
    using PrivateBus::PrivateBus;

    /// "allow" answers a start with this position, "deny" refuses it as
    /// GeoClue refuses an app its agent disallows.
    void startService(const std::string& mode, double latitude, double longitude, double accuracy) {
        PrivateBus::startService("geoclue-standin.py",
                                 {mode, std::to_string(latitude), std::to_string(longitude), std::to_string(accuracy)});
    }
};

/// Points the system bus of this process (DBUS_SYSTEM_BUS_ADDRESS) at a
/// test's bus while it lives.
class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAddress() {
        if (old_)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;

private:
    std::optional<std::string> old_;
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

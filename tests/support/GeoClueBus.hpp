#pragma once

// A private D-Bus message bus for one test, and on it, when asked, the
// stand-in GeoClue service (tests/peers/geoclue-standin.py).

#include "support/PrivateBus.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::test {

class GeoClueBus : public PrivateBus {
public:
    explicit GeoClueBus(const std::filesystem::path& dir) : PrivateBus(dir) {}

    /// Starts the stand-in: "allow" answers a start with this position,
    /// "deny" refuses it as GeoClue refuses an app its agent disallows.
    void startService(const std::string& mode, double latitude, double longitude, double accuracy) {
        // Debian's interpreter, which has python3-dbus and python3-gi.
        service_.emplace(PeerProcess::Program{{"/usr/bin/python3", "geoclue-standin.py", address(), mode,
                                               std::to_string(latitude), std::to_string(longitude),
                                               std::to_string(accuracy)},
                                              "READY"});
    }

    PeerProcess& service() { return *service_; }

private:
    std::optional<PeerProcess> service_;
};

}  // namespace tavrin::test

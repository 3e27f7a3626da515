#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Queue.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace tavrin::platform {

/// The kinds of link a network path can go over.
enum class InterfaceType { other, wifi, cellular, wiredEthernet, loopback };

/// Whether the path can carry traffic now. `requiresConnection` means it could
/// once a link is brought up (a dial-up or on-demand link); it does not count
/// as usable.
enum class PathStatus { satisfied, unsatisfied, requiresConnection };

/// One report of a monitor: the status and the kinds of interface the path
/// uses, the preferred one first.
struct TAVRIN_API NetworkPath {
    PathStatus status = PathStatus::unsatisfied;
    std::vector<InterfaceType> interfaceTypes;

    bool usesInterfaceType(InterfaceType type) const {
        for (auto t : interfaceTypes)
            if (t == type) return true;
        return false;
    }
    bool operator==(const NetworkPath&) const = default;
};

/// Watches the device's route to the network. Not restartable: one start(),
/// then reports until cancel().
class TAVRIN_API NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath& path)>;

    virtual ~NetworkPathMonitor() = default;

    /// Set before start(). The handler may call cancel() on the monitor.
    virtual void setPathUpdateHandler(UpdateHandler handler) = 0;

    /// Begins watching. The handler runs on `queue`, never before start()
    /// returns: first with the current path, then whenever the path changes.
    virtual void start(std::shared_ptr<Queue> queue) = 0;

    /// Stops the reports: once it returns, the handler is not called again
    /// (a report already running finishes) and the monitor lets go of it.
    /// Callable from any thread, also from within the handler, and repeatedly.
    virtual void cancel() = 0;
};

/// Makes one monitor per request, each watching every interface type.
class TAVRIN_API NetworkPathMonitorFactory {
public:
    virtual ~NetworkPathMonitorFactory() = default;
    virtual std::shared_ptr<NetworkPathMonitor> makeMonitor() = 0;
};

}  // namespace tavrin::platform

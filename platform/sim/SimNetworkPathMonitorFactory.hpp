#pragma once

#include <tavrin/Export.h>

#include "SimNetworkPathMonitor.hpp"

#include <tavrin/platform/NetworkPathMonitor.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace tavrin::sim {

/// A simulated network whose path the test sets. Each monitor it makes
/// reports the current path once started (unless first reports are held) and
/// every path set after, until cancelled.
class TAVRIN_API SimNetworkPathMonitorFactory final : public platform::NetworkPathMonitorFactory {
public:
    /// Starts on Wi-Fi.
    SimNetworkPathMonitorFactory();
    explicit SimNetworkPathMonitorFactory(platform::NetworkPath initial);

    std::shared_ptr<platform::NetworkPathMonitor> makeMonitor() override;

    /// Changes the path; every started, uncancelled monitor reports it.
    void setPath(platform::NetworkPath path);
    platform::NetworkPath path() const;

    /// While held, a monitor that starts does not report until the next setPath().
    void holdFirstReports(bool hold);

    std::size_t monitorsMade() const;
    /// The queue each monitor was started on, in order of starting.
    std::vector<std::shared_ptr<platform::Queue>> startQueues() const;
    /// Monitors still alive, started and not cancelled.
    std::size_t activeMonitors() const;

    static platform::NetworkPath offline();
    static platform::NetworkPath over(std::vector<platform::InterfaceType> types);

private:
    // Shared with the monitors' start hook, so a monitor may outlive the factory.
    struct State {
        std::mutex mutex;
        platform::NetworkPath path;
        bool hold = false;
        std::size_t made = 0;
        std::vector<std::shared_ptr<platform::Queue>> startQueues;
        std::vector<std::weak_ptr<SimNetworkPathMonitor>> monitors;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tavrin::sim

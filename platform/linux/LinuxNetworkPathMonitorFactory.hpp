/*
 * Hands out a new LinuxNetworkPathMonitor on each makeMonitor call, every one reading the Sources
 * given at construction, or the default /proc/net and /sys/class/net paths when built without any.
 */
#pragma once

#include <tavrin/Export.h>

#include "LinuxNetworkPathMonitor.hpp"

namespace tavrin::linux_ {

/// Makes a LinuxNetworkPathMonitor per request.
class TAVRIN_API LinuxNetworkPathMonitorFactory final : public platform::NetworkPathMonitorFactory {
public:
    LinuxNetworkPathMonitorFactory() = default;
    explicit LinuxNetworkPathMonitorFactory(LinuxNetworkPathMonitor::Sources sources) : sources_(std::move(sources)) {}

    std::shared_ptr<platform::NetworkPathMonitor> makeMonitor() override {
        return std::make_shared<LinuxNetworkPathMonitor>(sources_);
    }

private:
    LinuxNetworkPathMonitor::Sources sources_;
};

}  // namespace tavrin::linux_

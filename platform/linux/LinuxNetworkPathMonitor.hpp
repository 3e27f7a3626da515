#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/NetworkPathMonitor.hpp>

#include <filesystem>
#include <memory>
#include <mutex>

namespace tavrin::linux_ {

/// The network path as the kernel sees it: satisfied when a default route
/// (IPv4 or IPv6) goes over an interface that is up. Its interface types, by
/// route metric: Wi-Fi for a wireless interface, cellular for a WWAN device,
/// loopback for the loopback device, wired Ethernet otherwise. Changes are
/// heard on a route netlink socket, watched by one thread per started monitor.
class TAVRIN_API LinuxNetworkPathMonitor final : public platform::NetworkPathMonitor {
public:
    /// Where the kernel's views are read; tests point them at a copy.
    struct Sources {
        std::filesystem::path procNet = "/proc/net";
        std::filesystem::path sysClassNet = "/sys/class/net";
    };

    LinuxNetworkPathMonitor();
    explicit LinuxNetworkPathMonitor(Sources sources);
    ~LinuxNetworkPathMonitor() override;

    void setPathUpdateHandler(UpdateHandler handler) override;
    void start(std::shared_ptr<platform::Queue> queue) override;
    void cancel() override;

    /// The path now. Unreadable files count as holding no route.
    static platform::NetworkPath currentPath(const Sources& sources);

    struct Watch;

private:
    Sources sources_;
    std::mutex mutex_;
    UpdateHandler handler_;
    std::shared_ptr<Watch> watch_;
    bool started_ = false;
    bool cancelled_ = false;
};

}  // namespace tavrin::linux_

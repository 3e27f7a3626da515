#include "platform/linux/LinuxNetworkPathMonitor.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin::linux_ {

using platform::InterfaceType;
using platform::NetworkPath;
using platform::PathStatus;

namespace {

constexpr unsigned long kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned long kRouteReject = 0x0200;  // RTF_REJECT: an unreachable route, not a way out
constexpr int kArphrdLoopback = 772;

struct DefaultRoute {
    std::string interface;
    unsigned long metric = 0;
};

std::string readFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", hex fields.
void readIpv4Defaults(const std::filesystem::path& file, std::vector<DefaultRoute>& out) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
        try {
            const auto f = std::stoul(flags, nullptr, 16);
            if (destination != "00000000" || mask != "00000000") continue;
            if (!(f & kRouteUp) || (f & kRouteReject)) continue;
            out.push_back({iface, std::stoul(metric, nullptr, 10)});
        } catch (const std::exception&) {
            continue;  // a line the kernel did not write; skip it
        }
    }
}

// /proc/net/ipv6_route: "dest plen src splen nexthop metric refcnt use flags iface", hex fields.
void readIpv6Defaults(const std::filesystem::path& file, std::vector<DefaultRoute>& out) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use, flags, iface;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refCount >> use >> flags >>
              iface))
            continue;
        try {
            const auto f = std::stoul(flags, nullptr, 16);
            if (destination != std::string(32, '0') || prefix != "00") continue;
            if (!(f & kRouteUp) || (f & kRouteReject)) continue;
            out.push_back({iface, std::stoul(metric, nullptr, 16)});
        } catch (const std::exception&) {
            continue;
        }
    }
}

bool interfaceIsUp(const std::filesystem::path& dir) {
    // "unknown" is what loopback, tunnels and PPP links report while working.
    const auto state = readFirstLine(dir / "operstate");
    return state == "up" || state == "unknown";
}

InterfaceType interfaceType(const std::filesystem::path& dir) {
    if (pathExists(dir / "wireless") || pathExists(dir / "phy80211")) return InterfaceType::wifi;
    std::ifstream uevent(dir / "uevent");
    std::string line;
    while (std::getline(uevent, line))
        if (line == "DEVTYPE=wwan") return InterfaceType::cellular;
    try {
        if (std::stoi(readFirstLine(dir / "type")) == kArphrdLoopback) return InterfaceType::loopback;
    } catch (const std::exception&) {
    }
    return InterfaceType::wiredEthernet;
}

}  // namespace

NetworkPath LinuxNetworkPathMonitor::currentPath(const Sources& sources) {
    std::vector<DefaultRoute> routes;
    readIpv4Defaults(sources.procNet / "route", routes);
    readIpv6Defaults(sources.procNet / "ipv6_route", routes);
    std::stable_sort(routes.begin(), routes.end(),
                     [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });

    NetworkPath path;
    for (const auto& route : routes) {
        // The name comes from a kernel table; still, never let it walk out of the folder.
        if (route.interface.empty() || route.interface.find('/') != std::string::npos || route.interface == "." ||
            route.interface == "..")
            continue;
        const auto dir = sources.sysClassNet / route.interface;
        if (!interfaceIsUp(dir)) continue;
        path.status = PathStatus::satisfied;
        const auto type = interfaceType(dir);
        if (!path.usesInterfaceType(type)) path.interfaceTypes.push_back(type);
    }
    return path;
}

// What the watcher thread shares with the monitor: it outlives the monitor
// when the thread is still winding down.
struct LinuxNetworkPathMonitor::Watch {
    Sources sources;
    std::shared_ptr<platform::Queue> queue;
    std::mutex mutex;
    UpdateHandler handler;
    bool cancelled = false;
    std::optional<NetworkPath> lastReported;
    int wakeFd = -1;

    ~Watch() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Reports the path on the queue when it differs from the last report.
    // Read and posted under the lock, so reports reach the queue in the order
    // the kernel's states were read.
    static void report(const std::shared_ptr<Watch>& self) {
        std::lock_guard lock(self->mutex);
        if (self->cancelled) return;
        auto path = currentPath(self->sources);
        if (self->lastReported == path) return;
        self->lastReported = path;
        self->queue->async([self, path] {
            UpdateHandler handler;
            {
                std::lock_guard lock(self->mutex);
                if (self->cancelled) return;
                handler = self->handler;
            }
            if (handler) handler(path);
        });
    }

    void stop() {
        UpdateHandler dropped;
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            dropped.swap(handler);
        }
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
    }

    // Runs on the watcher thread until stop(): every route or link change
    // makes it read the path again.
    static void watch(std::shared_ptr<Watch> self, int netlinkFd) {
        pollfd fds[2] = {{netlinkFd, POLLIN, 0}, {self->wakeFd, POLLIN, 0}};
        char buffer[8192];
        for (;;) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (fds[1].revents & POLLIN)) break;
            if (fds[0].revents & (POLLHUP | POLLNVAL)) break;
            // Drain the burst a single change brings, then look once. A burst
            // larger than the socket's buffer overruns it (POLLERR, ENOBUFS):
            // the read clears that, and the fresh look covers what was dropped.
            bool broken = false;
            for (;;) {
                const auto n = ::recv(netlinkFd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0 || (n < 0 && errno == EINTR)) continue;
                broken = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS;
                break;
            }
            report(self);
            if (broken) break;
        }
        ::close(netlinkFd);
    }
};

LinuxNetworkPathMonitor::LinuxNetworkPathMonitor() : LinuxNetworkPathMonitor(Sources{}) {}

LinuxNetworkPathMonitor::LinuxNetworkPathMonitor(Sources sources) : sources_(std::move(sources)) {}

LinuxNetworkPathMonitor::~LinuxNetworkPathMonitor() { cancel(); }

void LinuxNetworkPathMonitor::setPathUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void LinuxNetworkPathMonitor::start(std::shared_ptr<platform::Queue> queue) {
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(mutex_);
        if (started_ || cancelled_ || !queue) return;
        started_ = true;
        watch = std::make_shared<Watch>();
        watch->sources = sources_;
        watch->queue = std::move(queue);
        watch->handler = std::move(handler_);
        // Made before anyone can reach the watch, so stop() never races its setting.
        watch->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        watch_ = watch;
    }

    // Subscribed before the first read, so no change falls between the two.
    const int netlinkFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    const bool watching = netlinkFd >= 0 && watch->wakeFd >= 0 &&
                          ::bind(netlinkFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int bindErrno = errno;

    // The first report, like every later one, is read and delivered on the queue.
    watch->queue->async([watch] { Watch::report(watch); });

    if (!watching) {
        // Without the socket the first report still comes; later changes go unheard.
        log("network path: route changes cannot be watched (errno " + std::to_string(bindErrno) + ")");
        if (netlinkFd >= 0) ::close(netlinkFd);
        return;
    }
    std::thread(&Watch::watch, watch, netlinkFd).detach();
}

void LinuxNetworkPathMonitor::cancel() {
    std::shared_ptr<Watch> watch;
    UpdateHandler dropped;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        watch = watch_;
        dropped.swap(handler_);
    }
    if (watch) watch->stop();
}

}  // namespace tavrin::linux_

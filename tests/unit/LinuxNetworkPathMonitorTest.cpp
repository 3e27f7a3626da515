#include "platform/linux/LinuxNetworkPathMonitor.hpp"
#include "platform/linux/LinuxNetworkPathMonitorFactory.hpp"

#include "handler/SystemServiceHandler.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tavrin::platform {
// Readable failures.
void PrintTo(const NetworkPath& path, std::ostream* os) {
    static const char* kTypes[] = {"other", "wifi", "cellular", "wiredEthernet", "loopback"};
    static const char* kStatus[] = {"satisfied", "unsatisfied", "requiresConnection"};
    *os << kStatus[static_cast<int>(path.status)] << " [";
    for (auto t : path.interfaceTypes) *os << kTypes[static_cast<int>(t)] << " ";
    *os << "]";
}
}  // namespace tavrin::platform

namespace tavrin {
namespace {

using linux_::LinuxNetworkPathMonitor;
using platform::InterfaceType;
using platform::NetworkPath;
using platform::PathStatus;

const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// Columns: interface, destination, gateway, flags (hex), metric (decimal), mask.
std::string ipv4Route(const std::string& iface, const std::string& destination, const std::string& flags, int metric,
                      const std::string& mask) {
    return iface + "\t" + destination + "\t0101A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t" + mask +
           "\t0\t0\t0\n";
}
std::string ipv4Default(const std::string& iface, int metric = 100) {
    return ipv4Route(iface, "00000000", "0003", metric, "00000000");
}
// Columns of /proc/net/ipv6_route: dest plen src splen nexthop metric refcnt use flags iface.
std::string ipv6Route(const std::string& iface, const std::string& destination, const std::string& prefix,
                      const std::string& flags, const std::string& metric = "00000400") {
    return destination + " " + prefix + " 00000000000000000000000000000000 00 fe800000000000000000000000000001 " +
           metric + " 00000001 00000000 " + flags + " " + iface + "\n";
}
const std::string kZero6(32, '0');

// A copy of the kernel's views in a temp folder.
class KernelTree {
public:
    KernelTree() {
        std::filesystem::create_directories(sources.procNet);
        std::filesystem::create_directories(sources.sysClassNet);
    }
    // kind: "ether", "wireless", "phy80211", "wwan", "loopback"
    void link(const std::string& name, const std::string& kind, const std::string& operstate = "up") {
        const auto d = sources.sysClassNet / name;
        std::filesystem::create_directories(d);
        write(d / "operstate", operstate + "\n");
        write(d / "type", kind == "loopback" ? "772\n" : "1\n");
        write(d / "uevent", "INTERFACE=" + name + "\nIFINDEX=2\n" + (kind == "wwan" ? "DEVTYPE=wwan\n" : ""));
        if (kind == "wireless") std::filesystem::create_directories(d / "wireless");
        if (kind == "phy80211") std::filesystem::create_directories(d / "phy80211");
    }
    void routes(const std::string& v4, const std::optional<std::string>& v6 = std::string()) {
        write(sources.procNet / "route", kRouteHeader + v4);
        if (v6) write(sources.procNet / "ipv6_route", *v6);
        else std::filesystem::remove(sources.procNet / "ipv6_route");
    }
    NetworkPath path() const { return LinuxNetworkPathMonitor::currentPath(sources); }

    test::TempDir dir;
    LinuxNetworkPathMonitor::Sources sources{dir.path() / "proc/net", dir.path() / "sys/class/net"};

private:
    static void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }
};

NetworkPath satisfied(std::vector<InterfaceType> types) { return {PathStatus::satisfied, std::move(types)}; }
const NetworkPath kOffline{PathStatus::unsatisfied, {}};

TEST(LinuxNetworkPath, DefaultRouteAndItsInterfaceDecideThePath) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> links;  // name, kind[, operstate]
        std::string v4;
        std::optional<std::string> v6;
        NetworkPath expected;
    };
    const Case cases[] = {
        {"no routes", {{"eth0", "ether"}}, "", "", kOffline},
        {"no ipv6 table at all", {{"eth0", "ether"}}, ipv4Default("eth0"), std::nullopt,
         satisfied({InterfaceType::wiredEthernet})},
        {"only a subnet route", {{"eth0", "ether"}}, ipv4Route("eth0", "0001A8C0", "0001", 0, "00FFFFFF"), "", kOffline},
        {"default route not up", {{"eth0", "ether"}}, ipv4Route("eth0", "00000000", "0002", 0, "00000000"), "",
         kOffline},
        {"reject default route", {{"eth0", "ether"}}, ipv4Route("eth0", "00000000", "0201", 0, "00000000"), "",
         kOffline},
        {"wired", {{"eth0", "ether"}}, ipv4Default("eth0"), "", satisfied({InterfaceType::wiredEthernet})},
        {"wifi by wireless folder", {{"wlan0", "wireless"}}, ipv4Default("wlan0"), "",
         satisfied({InterfaceType::wifi})},
        {"wifi by phy80211 link", {{"wlp2s0", "phy80211"}}, ipv4Default("wlp2s0"), "",
         satisfied({InterfaceType::wifi})},
        {"cellular modem", {{"wwan0", "wwan"}}, ipv4Default("wwan0"), "", satisfied({InterfaceType::cellular})},
        {"loopback", {{"lo", "loopback"}}, ipv4Default("lo"), "", satisfied({InterfaceType::loopback})},
        {"interface down", {{"wlan0", "wireless", "down"}}, ipv4Default("wlan0"), "", kOffline},
        {"interface missing", {}, ipv4Default("ghost0"), "", kOffline},
        {"preferred route first", {{"wlan0", "wireless"}, {"wwan0", "wwan"}},
         ipv4Default("wwan0", 700) + ipv4Default("wlan0", 600), "",
         satisfied({InterfaceType::wifi, InterfaceType::cellular})},
        {"two routes over one link type", {{"eth0", "ether"}, {"eth1", "ether"}},
         ipv4Default("eth0") + ipv4Default("eth1", 200), "", satisfied({InterfaceType::wiredEthernet})},
        {"ipv6 only", {{"wlan0", "wireless"}}, "", ipv6Route("wlan0", kZero6, "00", "00450003"),
         satisfied({InterfaceType::wifi})},
        {"ipv6 unreachable default on lo", {{"lo", "loopback"}}, "", ipv6Route("lo", kZero6, "00", "00200200", "ffffffff"),
         kOffline},
        {"ipv6 non-default", {{"eth0", "ether"}}, "", ipv6Route("eth0", "fe800000000000000000000000000000", "40", "00000001"),
         kOffline},
        {"garbage lines", {{"eth0", "ether"}}, "eth0 zz\n\n" + ipv4Default("eth0") + "x y z w v u t s\n",
         "short line\n", satisfied({InterfaceType::wiredEthernet})},
        {"interface name leaving the folder", {{"eth0", "ether"}}, ipv4Default("../net/eth0"), "", kOffline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelTree tree;
        for (const auto& l : c.links) tree.link(l[0], l[1], l.size() > 2 ? l[2] : "up");
        tree.routes(c.v4, c.v6);
        EXPECT_EQ(tree.path(), c.expected);
    }
}

TEST(LinuxNetworkPath, OperstatesThatCarryTraffic) {
    for (const auto& [state, usable] : std::vector<std::pair<std::string, bool>>{
             {"up", true}, {"unknown", true}, {"down", false}, {"dormant", false}, {"lowerlayerdown", false},
             {"notpresent", false}}) {
        SCOPED_TRACE(state);
        KernelTree tree;
        tree.link("ppp0", "ether", state);
        tree.routes(ipv4Default("ppp0"));
        EXPECT_EQ(tree.path().status == PathStatus::satisfied, usable);
    }
}

TEST(LinuxNetworkPath, UnreadableTablesMeanNoRoute) {
    LinuxNetworkPathMonitor::Sources nowhere{"/nonexistent/proc/net", "/nonexistent/sys/class/net"};
    EXPECT_EQ(LinuxNetworkPathMonitor::currentPath(nowhere), kOffline);
}

class LinuxNetworkPathMonitorTest : public test::SimDeviceTest {};

TEST_F(LinuxNetworkPathMonitorTest, FirstReportComesOnTheQueueAndCancelEndsReports) {
    KernelTree tree;
    tree.link("wlan0", "wireless");
    tree.routes(ipv4Default("wlan0"));
    auto monitor = linux_::LinuxNetworkPathMonitorFactory(tree.sources).makeMonitor();
    std::vector<NetworkPath> reports;
    bool onQueue = false;
    monitor->setPathUpdateHandler([&](const NetworkPath& path) {
        onQueue = device.mainLoop->isCurrent();
        reports.push_back(path);
    });
    monitor->start(device.mainLoop);
    EXPECT_TRUE(reports.empty()) << "never before start() returns";
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(reports[0], satisfied({InterfaceType::wifi}));

    monitor->cancel();
    monitor->cancel();
    monitor->start(device.mainLoop);  // not restartable
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(LinuxNetworkPathMonitorTest, CancelBeforeTheFirstReportSilencesIt) {
    KernelTree tree;
    tree.link("eth0", "ether");
    tree.routes(ipv4Default("eth0"));
    LinuxNetworkPathMonitor monitor(tree.sources);
    int reports = 0;
    monitor.setPathUpdateHandler([&](const NetworkPath&) { ++reports; });
    monitor.start(device.mainLoop);
    monitor.cancel();
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(reports, 0);
}

TEST_F(LinuxNetworkPathMonitorTest, NetworkAnswerFollowsTheKernelTables) {
    struct Case {
        const char* kind;
        const char* connectivity;
    };
    for (const auto& c : {Case{"wireless", "wifi"}, Case{"wwan", "mobile"}, Case{"ether", "other"}}) {
        SCOPED_TRACE(c.kind);
        KernelTree tree;
        tree.link("if0", c.kind);
        tree.routes(ipv4Default("if0"));
        device.platform->networkPath = std::make_shared<linux_::LinuxNetworkPathMonitorFactory>(tree.sources);
        auto promise = SystemServiceHandler(device.platform).getCurrentNetwork();
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return !promise.isPending(); }));
        EXPECT_EQ(promise.value()->connectivity, c.connectivity);
    }
}

// This machine's own tables: whatever they say, one consistent first report.
TEST_F(LinuxNetworkPathMonitorTest, ReportsThisMachinesPathOnce) {
    auto monitor = std::make_shared<LinuxNetworkPathMonitor>();
    std::vector<NetworkPath> reports;
    monitor->setPathUpdateHandler([&](const NetworkPath& path) { reports.push_back(path); });
    monitor->start(device.mainLoop);
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status == PathStatus::satisfied, !reports[0].interfaceTypes.empty());
    EXPECT_EQ(reports[0], LinuxNetworkPathMonitor::currentPath({}));
    monitor->cancel();
}

}  // namespace
}  // namespace tavrin

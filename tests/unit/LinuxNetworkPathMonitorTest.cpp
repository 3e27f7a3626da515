/*
 * Tests for the Linux network path monitor. A KernelTree writes fake copies of /proc/net route
 * tables and /sys/class/net link folders into a temp folder. Table-driven cases then check what
 * LinuxNetworkPathMonitor::currentPath derives from them. Monitor tests check that the first
 * report reaches the handler through the run loop, and that cancel() stops later reports. A forked
 * child in its own user and network namespaces changes real routes, so the monitor's live
 * listening is checked end to end.
 */
#include "platform/linux/LinuxNetworkPathMonitor.hpp"
#include "platform/linux/LinuxNetworkPathMonitorFactory.hpp"

#include "handler/SystemServiceHandler.hpp"

#include "support/TestSupport.hpp"

#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin::platform {
// Readable failures.
void PrintTo(const NetworkPath& path, std::ostream* os) {
    // Names are indexed by each enum's underlying value, so their order has to follow the order of
    // the enumerators in InterfaceType and PathStatus.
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

// This header line comes before every IPv4 table the tests write, so the parser must skip it
// rather than read it as a route.
const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// Columns: interface, destination, gateway, flags (hex), metric (decimal), mask.
std::string ipv4Route(const std::string& iface, const std::string& destination, const std::string& flags, int metric,
                      const std::string& mask) {
    // Gateway, refcount, use, MTU, window and IRTT are fixed filler. For example,
    // ipv4Default("eth0") gives "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n".
    return iface + "\t" + destination + "\t0101A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t" + mask +
           "\t0\t0\t0\n";
}
std::string ipv4Default(const std::string& iface, int metric = 100) {
    // A zero destination with a zero mask is the default route; the cases name "0003" as usable,
    // unlike "0002" (not up) and "0201" (reject).
    return ipv4Route(iface, "00000000", "0003", metric, "00000000");
}
// Columns of /proc/net/ipv6_route: dest plen src splen nexthop metric refcnt use flags iface.
std::string ipv6Route(const std::string& iface, const std::string& destination, const std::string& prefix,
                      const std::string& flags, const std::string& metric = "00000400") {
    // The source is fixed to zero with prefix length 00, and refcount and use are filler; the next
    // hop does not decide the path.
    return destination + " " + prefix + " 00000000000000000000000000000000 00 fe800000000000000000000000000001 " +
           metric + " 00000001 00000000 " + flags + " " + iface + "\n";
}
// Thirty-two hex zeros form the all-zero IPv6 address; with prefix "00" it makes the default
// destination ::/0.
const std::string kZero6(32, '0');

// A copy of the kernel's views in a temp folder.
class KernelTree {
public:
    // Both folders must exist before link() and routes() write into them, because std::ofstream
    // does not create parent folders.
    KernelTree() {
        std::filesystem::create_directories(sources.procNet);
        std::filesystem::create_directories(sources.sysClassNet);
    }
    // kind: "ether", "wireless", "phy80211", "wwan", "loopback"
    void link(const std::string& name, const std::string& kind, const std::string& operstate = "up") {
        const auto d = sources.sysClassNet / name;
        std::filesystem::create_directories(d);
        write(d / "operstate", operstate + "\n");
        // Only loopback gets a different type value; ether, wireless, phy80211 and wwan are told
        // apart by the uevent line and the subfolders below.
        write(d / "type", kind == "loopback" ? "772\n" : "1\n");
        write(d / "uevent", "INTERFACE=" + name + "\nIFINDEX=2\n" + (kind == "wwan" ? "DEVTYPE=wwan\n" : ""));
        if (kind == "wireless") std::filesystem::create_directories(d / "wireless");
        if (kind == "phy80211") std::filesystem::create_directories(d / "phy80211");
    }
    // An empty v6 string (the default) writes an empty ipv6_route file, while std::nullopt deletes
    // the file, to test a missing IPv6 table.
    void routes(const std::string& v4, const std::optional<std::string>& v6 = std::string()) {
        write(sources.procNet / "route", kRouteHeader + v4);
        if (v6) write(sources.procNet / "ipv6_route", *v6);
        else std::filesystem::remove(sources.procNet / "ipv6_route");
    }
    NetworkPath path() const { return LinuxNetworkPathMonitor::currentPath(sources); }

    test::TempDir dir;
    // Declared after dir, so dir is built first and its path is ready when these sources are
    // formed.
    LinuxNetworkPathMonitor::Sources sources{dir.path() / "proc/net", dir.path() / "sys/class/net"};

private:
    // Each write truncates the file, so calling routes() again replaces the tables rather than
    // appending to them.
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
    // The cases expect these results. Interface types come out in ascending metric order (wlan0 at
    // 600 before wwan0 at 700). Repeated types collapse into one. A route over a missing or down
    // link, or a name with "../", gives offline. Malformed lines are skipped rather than failing
    // the read.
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
    // Each case gets a fresh temp tree, so no link or table from one case leaks into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelTree tree;
        // The operstate column is optional in links, so "up" is used when a row has only a name
        // and a kind.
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
        // Only "up" and "unknown" count as able to carry traffic; every other operstate here must
        // leave the path unsatisfied.
        EXPECT_EQ(tree.path().status == PathStatus::satisfied, usable);
    }
}

TEST(LinuxNetworkPath, UnreadableTablesMeanNoRoute) {
    LinuxNetworkPathMonitor::Sources nowhere{"/nonexistent/proc/net", "/nonexistent/sys/class/net"};
    // Missing tables must yield the offline path rather than throw.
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
    // The handler must not be called inside start(), only later from the loop.
    EXPECT_TRUE(reports.empty()) << "never before start() returns";
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(reports[0], satisfied({InterfaceType::wifi}));

    // A second cancel() must be harmless, and start() after cancel() must not bring reports back.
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
    // Cancelling before the loop runs must drop the first report, even though it was already
    // scheduled.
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
        // The handler reads the path through the platform's factory, so each case swaps in a
        // factory bound to that case's tree.
        device.platform->networkPath = std::make_shared<linux_::LinuxNetworkPathMonitorFactory>(tree.sources);
        auto promise = SystemServiceHandler(device.platform).getCurrentNetwork();
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return !promise.isPending(); }));
        // The expected mapping is wifi to "wifi", cellular to "mobile" and wired ethernet to
        // "other".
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
    // Default Sources read this machine's real tables, so the report is expected to equal a direct
    // read through currentPath({}).
    EXPECT_EQ(reports[0], LinuxNetworkPathMonitor::currentPath({}));
    monitor->cancel();
}

// Live route changes need a network of the test's own: a forked child enters
// new user and network namespaces, where it may change routes without rights
// on the machine. The child reports through its exit status.
namespace live {

constexpr int kSkip = 77;

bool writeFile(const char* file, const std::string& text) {
    // O_CLOEXEC keeps the descriptor out of the ip processes spawned later.
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Runs `ip` with `args` as its argument vector; true when it exits 0.
bool ip(std::vector<std::string> args) {
    // The first executable path found is used; the function returns from inside the loop, so "ip"
    // is put in front of the arguments only once.
    for (const char* binary : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(binary, X_OK) != 0) continue;
        args.insert(args.begin(), "ip");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, binary, nullptr, nullptr, argv.data(), environ) != 0) return false;
        int status = 0;
        // True only when ip was reaped and exited normally with status 0; a signal or any non-zero
        // status counts as failure.
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return false;
}

// 0 when the monitor heard each change; 1..n the step that failed; kSkip when
// namespaces or `ip` are not available here.
int run(const LinuxNetworkPathMonitor::Sources& sources, const std::filesystem::path& batch) {
    const auto uid = ::getuid();
    const auto gid = ::getgid();
    // The user namespace lets an unprivileged process create the network namespace, and routes
    // changed there stay out of the host's tables.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return kSkip;
    // setgroups has to be denied before gid_map can be written. The maps make the caller's uid and
    // gid root inside the namespace, which ip needs to change routes.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return kSkip;
    // Loopback starts down in a new network namespace, and routes over lo need it up.
    if (!ip({"link", "set", "lo", "up"})) return kSkip;

    auto loop = std::make_shared<RunLoop>();
    auto monitor = std::make_shared<LinuxNetworkPathMonitor>(sources);
    std::vector<NetworkPath> reports;
    monitor->setPathUpdateHandler([&](const NetworkPath& path) { reports.push_back(path); });
    monitor->start(loop);
    // Bounds only keep a broken monitor from hanging the run.
    if (!loop->runUntil([&] { return reports.size() == 1; }, std::chrono::seconds(30))) return 1;
    // A fresh namespace has no default route, so the first report must be offline.
    if (reports[0] != kOffline) return 2;

    // A burst of changes that leave the path as it is, larger than the
    // monitor's socket buffer: it must keep listening after the overrun.
    if (!ip({"-batch", batch.string()})) return kSkip;
    // Only this default route over lo changes the path, so the second report must come from it and
    // not from the burst.
    if (!ip({"route", "add", "default", "dev", "lo"})) return kSkip;
    if (!loop->runUntil([&] { return reports.size() == 2; }, std::chrono::seconds(30))) return 3;
    if (reports[1] != satisfied({InterfaceType::loopback})) return 4;

    if (!ip({"route", "del", "default", "dev", "lo"})) return kSkip;
    if (!loop->runUntil([&] { return reports.size() == 3; }, std::chrono::seconds(30))) return 5;
    if (reports[2] != kOffline) return 6;
    monitor->cancel();
    return 0;
}

}  // namespace live

TEST(LinuxNetworkPathMonitorLive, HearsRouteChangesAlsoAfterABurst) {
    KernelTree tree;
    tree.link("lo", "loopback", "unknown");
    // procNet points to the live tables, which in the child belong to its own namespace.
    // sysClassNet stays in the temp tree, where lo was written with operstate "unknown".
    tree.sources.procNet = "/proc/net";  // the child's own network's tables
    const auto batch = tree.dir.path() / "burst.txt";
    {
        std::ofstream out(batch);
        for (int i = 0; i < 20000; ++i)
            out << "route add 10." << (i >> 8) << "." << (i & 255) << ".1/32 dev lo\n";
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Only the child changes namespaces; its exit status carries run()'s result back to the
    // parent.
    if (child == 0) ::_exit(live::run(tree.sources, batch));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // kSkip means the machine lacks namespaces or ip; any other non-zero status is the step in
    // run() that failed.
    if (WEXITSTATUS(status) == live::kSkip) GTEST_SKIP() << "no user and network namespaces here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step (see live::run)";
}

}  // namespace
}  // namespace tavrin

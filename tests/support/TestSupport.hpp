#pragma once

#include "platform/sim/SimPlatform.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Platform.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <map>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace tavrin::test {

/// Collects the SDK's console lines while alive; restores the previous sink
/// and debug setting after. Debug lines are on while it lives (the tests read
/// the lines a host sees with them on) unless it is made with debugLinesOff.
class LogCapture {
public:
    struct DebugLinesOff {};
    static constexpr DebugLinesOff debugLinesOff{};

    LogCapture();
    explicit LogCapture(DebugLinesOff);
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
    bool previousDebug_ = false;
};

/// Sets (or, with nullptr, unsets) an environment variable while alive.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

/// A fresh directory under the system temp folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// A fixture with a simulated device installed as the SDK's platform.
/// Features add their simulated services to `device.platform` in SetUp
/// before calling installPlatform() again.
class SimDeviceTest : public ::testing::Test {
protected:
    SimDeviceTest();
    ~SimDeviceTest() override;
    /// Re-installs `device.platform` after a test changed it.
    void installPlatform();

    TempDir dir;
    sim::SimDevice device;
};

/// A real peer process (a Node.js script in tests/peers) started on an
/// ephemeral 127.0.0.1 port. The script prints "LISTENING <port>" on its first
/// line once it accepts connections; further lines are kept for the test.
/// The process is stopped (SIGTERM, then SIGKILL) on destruction. A peer that
/// exits or prints no LISTENING line makes the constructor throw
/// std::runtime_error with the peer's output.
class PeerProcess {
public:
    PeerProcess(const std::string& script, std::vector<std::string> args = {},
                std::map<std::string, std::string> env = {});
    /// Any program (looked up on the PATH when the name has no slash), run in
    /// tests/peers; it is ready at its first line that starts with `readyPrefix`.
    struct Program {
        std::vector<std::string> argv;
        std::string readyPrefix;
    };
    explicit PeerProcess(Program program, std::map<std::string, std::string> env = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return port_; }
    /// The line that said the peer is ready.
    const std::string& readyLine() const { return readyLine_; }
    /// Output lines after the LISTENING line; waits up to `timeout` for a line
    /// that contains `text`, and returns whether one came.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Waits up to `timeout` for `count` output lines that are exactly
    /// `line`, and returns whether that many came.
    bool waitForLines(const std::string& line, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<std::string> lines();
    /// Kills the peer at once (SIGKILL), as a crash would.
    void kill();
    /// Stops the peer where it stands (SIGSTOP): its connections stay open
    /// and nothing more comes on them, as from a host that hangs. The
    /// destructor ends a frozen peer too.
    void freeze();

private:
    void launch(std::vector<std::string> argv, std::map<std::string, std::string> env, const std::string& readyPrefix,
                const std::string& name);
    void stop();
    void readLoop();

    int pid_ = -1;
    int outFd_ = -1;
    int port_ = 0;
    std::string readyLine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;  ///< the peer closed its output (it exited)
    std::thread reader_;
};

/// A port on 127.0.0.1 that nobody listens on (bound, never listening), so a
/// connection to it is refused at once.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

/// Why Node.js or the installed npm peers (tests/peers/node_modules) are not
/// there, or nothing when both are (`./run test` always installs them).
std::optional<std::string> missingNodePeers();

/// Whether a missing peer must fail the run: the CI variable is set to
/// anything but "", "0" or "false" (CI runs `.ci/run` with CI=true).
bool peersRequired();

}  // namespace tavrin::test

/// Where a fixture or test needs a peer this machine may lack: `missing` is
/// the reason it is missing (std::optional<std::string>, nothing when it is
/// there). A missing peer skips the test on a developer's machine and fails
/// it under CI, where CTest would otherwise count the skip as a pass. Returns
/// from the calling function (SetUp or the test body) when the peer is missing.
#define TAVRIN_REQUIRE_PEER(missing)                                                                   \
    if (const std::optional<std::string> tavrin_missing_peer_ = (missing); !tavrin_missing_peer_) {    \
    } else if (::tavrin::test::peersRequired())                                                        \
        GTEST_FAIL() << *tavrin_missing_peer_ << " (CI is set: a missing peer fails the run)";          \
    else                                                                                               \
        GTEST_SKIP() << *tavrin_missing_peer_

/*
 * Helpers shared by the tests. They cover a loopback port that refuses connections, a log sink
 * that collects lines, a temporary directory, a fixture that installs a simulated device as the
 * platform, checks for the Node.js peers, and PeerProcess. In PeerProcess, launch() forks and
 * execs a child whose standard output goes to a pipe. A reader thread splits those bytes into
 * lines_ under mutex_ and wakes changed_ after each line, and the waiting methods sleep on
 * changed_ until a matching line arrives, the output ends, or the time runs out. Stopping a peer
 * kills and reaps the child before joining the reader, because the reader only returns at the
 * pipe's end of file.
 */
#include "TestSupport.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrin::test {

// Port 0 lets the kernel pick a free port, which getsockname reads back; the socket is bound but
// never listens, so while fd_ stays open nothing else takes the port and a connection to it is
// refused.
ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

// The delegated constructor keeps the setting it replaced in previousDebug_, then this one turns
// debug lines on; the destructor puts the kept setting back in both cases.
LogCapture::LogCapture() : LogCapture(debugLinesOff) { setDebugLogging(true); }

LogCapture::LogCapture(DebugLinesOff) : previousDebug_(setDebugLogging(false)) {
    // The sink runs on whichever thread logs, so lines_ is only touched under mutex_, and lines()
    // hands out a copy for the same reason.
    previous_ = setLogSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    setLogSink(std::move(previous_));
    setDebugLogging(previousDebug_);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& line) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l == line) return true;
    return false;
}

TempDir::TempDir() {
    std::random_device rd;
    // The process id and a random number keep names apart between test processes running at once
    // and between fixtures in one process.
    path_ = std::filesystem::temp_directory_path() / ("tavrin-test-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

// dir is declared before device, so its directory exists when makeDevice gets its path, and it is
// destroyed after the device.
SimDeviceTest::SimDeviceTest() : device(sim::makeDevice(dir.path())) { installPlatform(); }

SimDeviceTest::~SimDeviceTest() {
    // Drop background work before the device's objects go away, and let go of
    // the installed platform so nothing of this test outlives it until exit.
    device.dispatch->shutdown();
    platform::install(nullptr);
    device.screens->closeApp();
}

void SimDeviceTest::installPlatform() { platform::install(device.platform); }

std::optional<std::string> missingNodePeers() {
    const std::string node = TAVRIN_NODE;
    if (node.empty() || !std::filesystem::exists(node))
        return "Node.js is not installed (./run test installs it and the peers)";
    if (!std::filesystem::exists(std::filesystem::path(TAVRIN_PEERS_DIR) / "node_modules"))
        return std::string("the Node.js peers are not installed in ") + TAVRIN_PEERS_DIR +
               " (./run test installs them)";
    return std::nullopt;
}

bool peersRequired() {
    const char* ci = std::getenv("CI");
    if (!ci) return false;
    std::string value(ci);
    for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The value is lowercased first, so CI=TRUE or CI=1 makes peers required, while CI=False, CI=0
    // or an empty CI does not.
    return !value.empty() && value != "0" && value != "false";
}

PeerProcess::PeerProcess(const std::string& script, std::vector<std::string> args,
                         std::map<std::string, std::string> env) {
    std::vector<std::string> argv{TAVRIN_NODE, (std::filesystem::path(TAVRIN_PEERS_DIR) / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    launch(std::move(argv), std::move(env), "LISTENING ", script);
    try {
        // The ready line is "LISTENING <port>", and substr(10) drops the 10-character prefix, so
        // "LISTENING 43127" gives 43127; text with no number makes stoi throw, which turns into 0
        // and fails the range check below.
        port_ = std::stoi(readyLine_.substr(10));
    } catch (const std::exception&) {
        port_ = 0;
    }
    if (port_ <= 0 || port_ > 65535) {
        stop();
        throw std::runtime_error("peer " + script + " did not start: " + readyLine_);
    }
}

PeerProcess::PeerProcess(Program program, std::map<std::string, std::string> env) {
    // This form parses no port, so port() stays 0.
    const auto name = program.argv.empty() ? std::string() : program.argv.front();
    launch(std::move(program.argv), std::move(env), program.readyPrefix, name);
}

void PeerProcess::launch(std::vector<std::string> argv, std::map<std::string, std::string> env,
                         const std::string& readyPrefix, const std::string& name) {
    // Everything the child needs is built before fork(): between fork() and
    // exec() in a process with other threads only async-signal-safe calls are
    // allowed, so the child must not allocate.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> environment;
    // The child gets the parent's environment minus every name that env overrides, followed by the
    // overrides, so each name appears once.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
    std::vector<char*> cenv;
    for (auto& e : environment) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of any exec'd program; dup2 makes a copy on standard
    // output without that flag, so only the child's stdout stays open across exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        // Exit codes 126 (no working directory) and 127 (exec failed) end the child without a
        // ready line; its stdout closes, the reader sets ended_, and the wait below ends at once.
        if (::chdir(TAVRIN_PEERS_DIR) != 0) ::_exit(126);
        // A program name without a slash is looked up on the PATH.
        if (std::strchr(cargv[0], '/')) ::execve(cargv[0], cargv.data(), cenv.data());
        else ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent's write end is closed above, so the reader sees end of file as soon as the
    // child's stdout closes.
    outFd_ = pipeFds[0];
    reader_ = std::thread([this] { readLoop(); });

    std::unique_lock lock(mutex_);
    // Stops waiting at the ready line, or at once when the peer exits before it.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
        if (ended_) return true;
        for (const auto& line : lines_)
            if (line.rfind(readyPrefix, 0) == 0) return true;
        return false;
    });
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (it->rfind(readyPrefix, 0) != 0) continue;
        readyLine_ = *it;
        // The ready line and everything before it are dropped, so lines() and waitForLine() see
        // only later output.
        lines_.erase(lines_.begin(), it + 1);
        return;
    }
    std::string output;
    for (const auto& line : lines_) output += "\n  " + line;
    // stop() joins the reader, which takes mutex_ for each line it stores, so the lock must be
    // released before that call.
    lock.unlock();
    stop();
    throw std::runtime_error("peer " + name + " did not start" + (output.empty() ? "" : ":" + output));
}

void PeerProcess::stop() {
    // The destructor does not run for a constructor that throws: stop the
    // peer and the reader here.
    kill();
    // The reader only returns at end of file, which comes once kill() has ended the child.
    if (reader_.joinable()) reader_.join();
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
}

void PeerProcess::readLoop() {
    // pending holds a partial line between reads: reading "LISTE" and then "NING 5\nfo" stores
    // "LISTENING 5" and keeps "fo".
    std::string pending;
    char buffer[4096];
    for (;;) {
        const auto n = ::read(outFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, newline));
            }
            pending.erase(0, newline + 1);
            changed_.notify_all();
        }
    }
    {
        std::lock_guard lock(mutex_);
        // A last line with no newline is still kept.
        if (!pending.empty()) lines_.push_back(pending);
        ended_ = true;
    }
    changed_.notify_all();
}

bool PeerProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto found = [&] {
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    // A peer that has exited prints nothing more: no need to wait out the time.
    changed_.wait_for(lock, timeout, [&] { return ended_ || found(); });
    return found();
}

bool PeerProcess::waitForLines(const std::string& line, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto enough = [&] {
        // Counts every stored line equal to `line`, including lines that were already there before
        // the call.
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >= count;
    };
    changed_.wait_for(lock, timeout, [&] { return ended_ || enough(); });
    return enough();
}

std::vector<std::string> PeerProcess::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

void PeerProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // waitpid has reaped the child, so pid_ is cleared and later kill(), freeze() or
        // destructor calls leave that pid alone.
        pid_ = -1;
    }
}

void PeerProcess::freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

PeerProcess::~PeerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // a frozen peer takes its SIGTERM once it runs
        // Up to 50 polls, 20 ms apart, give the peer about a second to exit on SIGTERM; kill()
        // then sends SIGKILL only if it is still running, since a reaped peer has pid_ at -1.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill();
    }
    if (reader_.joinable()) reader_.join();
    if (outFd_ >= 0) ::close(outFd_);
}

}  // namespace tavrin::test

#include "TestSupport.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin::test {

LogCapture::LogCapture() {
    previous_ = setLogSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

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
    path_ = std::filesystem::temp_directory_path() / ("tavrin-test-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

SimDeviceTest::SimDeviceTest() : device(sim::makeDevice(dir.path())) { installPlatform(); }

SimDeviceTest::~SimDeviceTest() {
    // Drop background work before the device's objects go away.
    device.dispatch->shutdown();
}

void SimDeviceTest::installPlatform() { platform::install(device.platform); }

bool peersAvailable() {
    const std::string node = TAVRIN_NODE;
    return !node.empty() && std::filesystem::exists(node) &&
           std::filesystem::exists(std::filesystem::path(TAVRIN_PEERS_DIR) / "node_modules");
}

PeerProcess::PeerProcess(const std::string& script, std::vector<std::string> args,
                         std::map<std::string, std::string> env) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string node = TAVRIN_NODE;
    const std::string scriptPath = (std::filesystem::path(TAVRIN_PEERS_DIR) / script).string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        std::vector<std::string> argv{node, scriptPath};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::chdir(TAVRIN_PEERS_DIR);
        ::execv(node.c_str(), cargv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    outFd_ = pipeFds[0];
    reader_ = std::thread([this] { readLoop(); });

    std::unique_lock lock(mutex_);
    const bool ready = changed_.wait_for(lock, std::chrono::seconds(20), [this] {
        for (const auto& line : lines_)
            if (line.rfind("LISTENING ", 0) == 0) return true;
        return false;
    });
    if (!ready) {
        lock.unlock();
        kill();
        throw std::runtime_error("peer " + script + " did not start");
    }
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (it->rfind("LISTENING ", 0) == 0) {
            port_ = std::stoi(it->substr(10));
            lines_.erase(lines_.begin(), it + 1);
            break;
        }
    }
}

void PeerProcess::readLoop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const auto n = ::read(outFd_, buffer, sizeof buffer);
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
    changed_.notify_all();
}

bool PeerProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

std::vector<std::string> PeerProcess::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

void PeerProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

PeerProcess::~PeerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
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

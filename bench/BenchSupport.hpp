#pragma once

// What the benchmarks share: the quick mode, a Node peer process on pipes,
// and percentiles of samples.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrin::bench {

/// Whether TAVRIN_BENCH_QUICK is set (to anything but "" or "0"): the
/// quick pass of the tests runs every benchmark this way, to show that each
/// still runs to its figures, which are not worth reading at that size.
inline bool quick() {
    const char* value = std::getenv("TAVRIN_BENCH_QUICK");
    return value && *value && std::string_view(value) != "0";
}

/// `full`, or `small` in the quick mode: rounds, samples, iterations.
inline int scaled(int full, int small) { return quick() ? small : full; }

inline const std::filesystem::path kPeers = TAVRIN_PEERS_DIR;

// A Node.js script from tests/peers with its stdin and stdout on pipes.
class NodeChild {
public:
    explicit NodeChild(std::vector<std::string> args) {
        if (!std::filesystem::is_regular_file(kPeers / args.at(0)))
            throw std::runtime_error("no Node peer " + (kPeers / args.at(0)).string());
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            if (::chdir(kPeers.c_str()) != 0) ::_exit(126);
            std::vector<char*> argv;
            static char node[] = "node";
            argv.push_back(node);
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("node", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = ::fdopen(out[0], "r");
    }
    ~NodeChild() {
        ::close(toChild_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        if (fromChild_) std::fclose(fromChild_);
    }
    NodeChild(const NodeChild&) = delete;
    NodeChild& operator=(const NodeChild&) = delete;

    std::string readLine() {
        char buffer[512];
        if (!std::fgets(buffer, sizeof buffer, fromChild_)) throw std::runtime_error("peer ended");
        std::string line(buffer);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write failed");
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};


/// The sample at fraction `p` (0.5: the median) of the sorted samples.
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

/// Reads the socket.io peer's lines until the one that says the last
/// connection left, so the next client starts on a quiet server.
inline void waitForDisconnect(NodeChild& server) {
    while (server.readLine().rfind("DISCONNECTED ", 0) != 0) {
    }
}

}  // namespace tavrin::bench

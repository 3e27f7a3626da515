// Connect-to-first-event on one loopback socket.io 4.8 server: our client
// beside the npm socket.io-client, measured alternately in the same run.
// Manual time is ours; the counters give both means and ours / npm.

#include "realtime/SocketIOClient.hpp"
#include "realtime/SocketManager.hpp"

#include <tavrin/RunLoop.hpp>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;

const std::filesystem::path kPeers = TAVRIN_PEERS_DIR;

// A Node.js script with its stdin and stdout on pipes.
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

nanoseconds ourConnectToFirstEvent(const std::string& url, const std::shared_ptr<tavrin::RunLoop>& loop) {
    bool received = false;
    const auto start = steady_clock::now();
    auto manager = tavrin::SocketManager::make(
        url, {.compress = true, .extraHeaders = {{"chatcode", "bench"}}, .reconnects = false}, loop);
    manager->defaultSocket()->on("bench", [&](const auto&, auto) { received = true; });
    manager->connect();
    if (!loop->runUntil([&] { return received; }, seconds(10))) throw std::runtime_error("no event");
    const auto elapsed = steady_clock::now() - start;
    manager->disconnect();
    return duration_cast<nanoseconds>(elapsed);
}

nanoseconds npmConnectToFirstEvent(NodeChild& client) {
    client.writeLine("go");
    const auto line = client.readLine();
    if (line.rfind("DONE ", 0) != 0) throw std::runtime_error("npm client: " + line);
    return nanoseconds(std::stoll(line.substr(5)));
}

void BM_ConnectToFirstEvent(benchmark::State& state) {
    try {
        NodeChild server({"socketio-server.js", R"({"onConnect":[{"action":"emit","items":[{"status":"ready"}]}]})"});
        const auto listening = server.readLine();
        if (listening.rfind("LISTENING ", 0) != 0) throw std::runtime_error("server: " + listening);
        const std::string url = "http://127.0.0.1:" + listening.substr(10);
        NodeChild npm({"socketio-bench-client.js", url});
        if (npm.readLine() != "READY") throw std::runtime_error("npm client did not start");

        auto loop = std::make_shared<tavrin::RunLoop>();
        // Warm both: name resolution, TLS-free sockets, Node's JIT.
        for (int i = 0; i < 5; ++i) {
            ourConnectToFirstEvent(url, loop);
            npmConnectToFirstEvent(npm);
        }
        nanoseconds ours{0};
        nanoseconds theirs{0};
        for (auto _ : state) {
            const auto o = ourConnectToFirstEvent(url, loop);
            state.SetIterationTime(duration<double>(o).count());
            ours += o;
            state.PauseTiming();
            theirs += npmConnectToFirstEvent(npm);
            state.ResumeTiming();
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["ours_us"] = static_cast<double>(ours.count()) / n / 1000.0;
        state.counters["npm_us"] = static_cast<double>(theirs.count()) / n / 1000.0;
        state.counters["ours_per_npm"] = static_cast<double>(ours.count()) / static_cast<double>(theirs.count());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ConnectToFirstEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

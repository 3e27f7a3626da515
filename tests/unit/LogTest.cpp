// The console: a sink is called outside the SDK's lock, one call at a time,
// so a sink that takes a host lock cannot deadlock against a thread that logs
// while holding it; lines stay whole and in order per thread; a replaced sink
// is not called once setLogSink() returned; debug lines reach the sink only
// when on.

#include "support/TestSupport.hpp"

#include <tavrin/Log.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

/// Runs `body` in a child process; its exit code, or -1 when it did not end
/// within `limit` (it is then killed: a deadlock must fail, not hang the run).
template <class Body>
int inChild(Body body, std::chrono::seconds limit = 20s) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(LogTest, ASinkThatTakesAHostLockDoesNotDeadlockAgainstAThreadLoggingUnderIt) {
    const int outcome = inChild([] {
        std::recursive_mutex hostLock;  // what a host's own logger takes
        std::atomic<bool> otherInSink{false};
        std::vector<std::string> lines;
        setLogSink([&](std::string_view line) {
            if (line == "from the other thread") otherInSink = true;
            std::lock_guard lock(hostLock);
            lines.emplace_back(line);
        });
        std::unique_lock held(hostLock);
        std::thread other([] { log("from the other thread"); });
        while (!otherInSink) std::this_thread::yield();
        // The other thread's call waits for the host lock in the sink; this
        // thread, holding it, logs too.
        log("from the lock holder");
        held.unlock();
        other.join();
        setLogSink({});
        // The lock holder's line waited for the sink call before it, not for
        // the lock: it came after, delivered by the other thread's call.
        return lines == std::vector<std::string>{"from the other thread", "from the lock holder"} ? 0 : 1;
    });
    EXPECT_EQ(outcome, 0) << (outcome == -1 ? "deadlocked" : "wrong lines");
}

TEST(LogTest, StdoutLinesStayWholeAndInOrderPerThread) {
    // The child's stdout is a file: no thread of this process runs while it
    // forks (a reader thread would leave the child's allocator locks to chance).
    test::TempDir dir;
    const auto path = dir.path() / "stdout";
    constexpr int kThreads = 4;
    constexpr int kLines = 3000;
    const int outcome = inChild([&] {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0) return 3;
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
        setLogSink({});
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    log("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'));
            });
        for (auto& thread : threads) thread.join();
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(outcome, 0);
    std::ifstream in(path, std::ios::binary);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const std::regex shape("thread ([0-9]+) line ([0-9]+) x{200}");
    std::map<int, int> next;
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
        const std::string line = output.substr(start, end - start);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << "not a whole line: " << line.substr(0, 80);
        const int thread = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[thread]++) << "thread " << thread;
    }
    EXPECT_EQ(start, output.size());
    EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
}

TEST(LogTest, ASinkGetsOneCallAtATimeAndEachThreadsLinesInOrder) {
    // The sink keeps no lock of its own: the SDK's calls never overlap.
    std::vector<std::string> lines;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto previous = setLogSink([&](std::string_view line) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        lines.emplace_back(line);
        inside.fetch_sub(1);
    });
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) log(std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    setLogSink(std::move(previous));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::map<int, int> next;
    for (const auto& line : lines) {
        const auto blank = line.find(' ');
        const int thread = std::stoi(line.substr(0, blank));
        EXPECT_EQ(std::stoi(line.substr(blank + 1)), next[thread]++) << line;
    }
}

TEST(LogTest, AReplacedSinkIsNotCalledOnceSetLogSinkReturned) {
    std::atomic<bool> inSink{false};
    std::atomic<bool> release{false};
    std::atomic<bool> replaced{false};
    std::atomic<int> callsAfterReplace{0};
    auto previous = setLogSink([&](std::string_view) {
        if (replaced) ++callsAfterReplace;
        inSink = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    std::thread logger([] { log("slow line"); });
    while (!inSink) std::this_thread::yield();
    std::thread replacer([&] {
        setLogSink({});
        replaced = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(replaced) << "returned while the previous sink was still running";
    release = true;
    replacer.join();
    logger.join();
    EXPECT_TRUE(replaced);
    log("after the replacement");  // to stdout, not to the old sink
    EXPECT_EQ(callsAfterReplace, 0);
    setLogSink(std::move(previous));
}

TEST(LogTest, ASinkMayReplaceItself) {
    const int outcome = inChild([] {
        std::vector<std::string> lines;
        LogSink kept;
        setLogSink([&](std::string_view line) {
            lines.emplace_back(line);
            kept = setLogSink({});
        });
        log("once");
        log("to stdout");
        return lines == std::vector<std::string>{"once"} && kept ? 0 : 1;
    });
    EXPECT_EQ(outcome, 0) << (outcome == -1 ? "deadlocked" : "wrong lines");
}

TEST(LogTest, DebugLinesReachTheSinkOnlyWhileOn) {
    test::LogCapture capture(test::LogCapture::debugLinesOff);
    EXPECT_FALSE(debugLogging());
    logDebug("hidden");
    log("plain while off");
    EXPECT_FALSE(setDebugLogging(true));
    EXPECT_TRUE(debugLogging());
    logDebug("shown");
    log("plain while on");
    EXPECT_TRUE(setDebugLogging(false));
    logDebug("hidden again");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"plain while off", "shown", "plain while on"}));
}

TEST(LogTest, TheSinkCanBeReplacedAndRestored) {
    std::vector<std::string> first, second;
    auto original = setLogSink([&](std::string_view line) { first.emplace_back(line); });
    log("send data -> {}");
    auto replaced = setLogSink([&](std::string_view line) { second.emplace_back(line); });
    log("Status code: 200");
    // Lines from many threads arrive whole, one call each.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) log("line");
        });
    for (auto& t : threads) t.join();
    setLogSink(std::move(original));
    EXPECT_EQ(first, std::vector<std::string>{"send data -> {}"});
    ASSERT_EQ(second.size(), 401u);
    EXPECT_EQ(second[0], "Status code: 200");
    ASSERT_TRUE(replaced);  // the first sink came back as the previous one
    replaced("again");
    EXPECT_EQ(first.back(), "again");
}

TEST(LogTest, ASinkThatThrowsDoesNotFailTheWriter) {
    auto previous = setLogSink([](std::string_view) { throw std::runtime_error("host sink broke"); });
    EXPECT_NO_THROW(log("Status code: 500"));
    setLogSink(std::move(previous));
}

}  // namespace
}  // namespace tavrin

#include <tavrin/Log.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin {
namespace {

/// The installed sink and the lines waiting for it. The lock guards only this
/// state: the sink is never called under it. One thread at a time delivers; a
/// line logged meanwhile is queued for that thread, which delivers it after
/// its own, so no logging thread ever waits for another thread's sink call.
/// A host sink that takes the host's own lock thus cannot deadlock against a
/// thread that logs while holding that lock.
struct Sinks {
    std::mutex mutex;
    std::condition_variable idle;
    std::shared_ptr<const LogSink> sink;  // none: stdout
    std::deque<std::string> queued;
    bool delivering = false;
    std::thread::id deliverer;
};

Sinks& sinks() {
    static Sinks* state = new Sinks;  // never destroyed: lines come from exit-time destructors too
    return *state;
}

std::atomic<bool>& debugOn() {
    static std::atomic<bool> on{false};
    return on;
}

void writeToStdout(std::string_view line) {
    // One locked stdio write per line: lines of several threads never mix.
    ::flockfile(stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ::funlockfile(stdout);
}

}  // namespace

void log(std::string_view line) noexcept {
    auto& state = sinks();
    std::unique_lock lock(state.mutex);
    if (!state.sink && !state.delivering) {
        lock.unlock();
        return writeToStdout(line);
    }
    try {
        state.queued.emplace_back(line);
    } catch (...) {
        return;  // no memory for the line: it is dropped, the caller goes on
    }
    if (state.delivering) return;  // the delivering thread writes it, in order
    state.delivering = true;
    state.deliverer = std::this_thread::get_id();
    while (!state.queued.empty()) {
        const std::string next = std::move(state.queued.front());
        state.queued.pop_front();
        const auto sink = state.sink;
        lock.unlock();
        // Lines are written from destructors and noexcept paths too, where a
        // throw would end the process.
        if (sink) {
            try {
                (*sink)(next);
            } catch (...) {
            }
        } else {
            writeToStdout(next);
        }
        lock.lock();
    }
    state.delivering = false;
    state.deliverer = {};
    state.idle.notify_all();
}

void logDebug(std::string_view line) noexcept {
    if (debugOn().load(std::memory_order_relaxed)) log(line);
}

LogSink setLogSink(LogSink next) {
    auto& state = sinks();
    std::unique_lock lock(state.mutex);
    // Lines already logged go to the sink they were logged for, and the
    // previous sink is no longer called once this returns; a sink that
    // replaces itself is the delivering thread and is not waited for.
    if (!(state.delivering && state.deliverer == std::this_thread::get_id()))
        state.idle.wait(lock, [&] { return !state.delivering; });
    auto previous = std::move(state.sink);
    if (next) state.sink = std::make_shared<const LogSink>(std::move(next));
    return previous ? *previous : LogSink{};
}

bool setDebugLogging(bool on) noexcept { return debugOn().exchange(on); }

bool debugLogging() noexcept { return debugOn().load(); }

}  // namespace tavrin

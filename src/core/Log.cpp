#include <tavrin/Log.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace tavrin {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& sink() {
    static LogSink current;
    return current;
}

}  // namespace

void log(std::string_view line) noexcept {
    std::lock_guard lock(sinkMutex());
    if (auto& s = sink()) {
        // Lines are written from destructors and noexcept paths too, where a
        // throw would end the process.
        try {
            s(line);
        } catch (...) {
        }
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LogSink setLogSink(LogSink next) {
    std::lock_guard lock(sinkMutex());
    LogSink previous = std::move(sink());
    sink() = std::move(next);
    return previous;
}

}  // namespace tavrin

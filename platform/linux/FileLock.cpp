/*
 * Takes an exclusive flock by polling a non-blocking attempt until a deadline. The attempt goes
 * through a swappable call, which an override replaces while it lives.
 */
#include "platform/linux/FileLock.hpp"

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace tavrin::linux_ {
namespace {

// Atomic so that an override installed on one thread is seen by lockWithin on every other.
std::atomic<LockCall> lockCall{&::flock};

}  // namespace

bool lockWithin(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const LockCall call = lockCall.load();
    while (call(fd, LOCK_EX | LOCK_NB) != 0) {
        // EINTR is treated like a held lock: the attempt repeats until the deadline.
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool lockingUnsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

LockCallOverride::LockCallOverride(LockCall call) : previous_(lockCall.exchange(call)) {}

LockCallOverride::~LockCallOverride() { lockCall.store(previous_); }

}  // namespace tavrin::linux_

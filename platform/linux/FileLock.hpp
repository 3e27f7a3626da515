#pragma once

#include <chrono>

namespace tavrin::linux_ {

/// Takes an exclusive flock(2) on `fd` (other processes, and other open
/// files of this one, wait for it), waiting at most `wait` for its holder to
/// let it go: a holder that stopped must not hang everyone after it. Closing
/// the descriptor releases it. False when it was not taken; errno then says
/// why (EWOULDBLOCK: still held). On NFS flock is a byte-range lock, which
/// needs `fd` open for writing: lock a file opened read-write.
bool lockWithin(int fd, std::chrono::milliseconds wait);

/// Whether a lock that failed with `error` failed because the file system
/// gives no locks at all (ENOLCK: NFS without its lock manager; EOPNOTSUPP),
/// rather than because the lock is held or the descriptor is wrong: a caller
/// that can do without one may go on then.
bool lockingUnsupported(int error);

/// The call lockWithin makes to take the lock, with flock(2)'s arguments
/// and result.
using LockCall = int (*)(int fd, int operation);

/// While it lives, lockWithin makes `call` in place of flock(2), in every
/// thread: how a test meets a file system whose locks fail. One at a time.
class LockCallOverride {
public:
    explicit LockCallOverride(LockCall call);
    ~LockCallOverride();
    LockCallOverride(const LockCallOverride&) = delete;
    LockCallOverride& operator=(const LockCallOverride&) = delete;

private:
    LockCall previous_;
};

}  // namespace tavrin::linux_

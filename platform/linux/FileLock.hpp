#pragma once

#include <chrono>

namespace tavrin::linux_ {

/// Takes an exclusive flock(2) on `fd` (other processes, and other open
/// files of this one, wait for it), waiting at most `wait` for its holder to
/// let it go: a holder that stopped must not hang everyone after it. Closing
/// the descriptor releases it. False when it was not taken; errno then says
/// why (EWOULDBLOCK: still held).
bool lockWithin(int fd, std::chrono::milliseconds wait);

}  // namespace tavrin::linux_

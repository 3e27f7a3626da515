#pragma once

// What the camera family's files share; the family's own code alone uses it.

#include <filesystem>

namespace tavrin::linux_ {

/// Whether an open failed because the OS refuses it (permissions, a sandbox).
bool refused(int error);
/// Opens a V4L2 node as a capture would; -1 with errno set when it cannot.
int openNode(const std::filesystem::path& node);
/// Starts GStreamer once for the process; throws when it cannot.
void initGStreamer();

}  // namespace tavrin::linux_

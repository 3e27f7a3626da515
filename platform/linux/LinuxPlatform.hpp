#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Platform.hpp>

#include <memory>
#include <string>

namespace tavrin::linux_ {

struct TAVRIN_API LinuxPlatformOptions {
    std::string bundleIdentifier;
    std::string shortVersionString;
    /// Threads of the background pool.
    std::size_t backgroundThreads = 4;
};

/// A platform bundle with every service this family offers. The main queue is
/// left for the host to set (a RunLoop it drives, or the GTK family's).
TAVRIN_API std::shared_ptr<platform::Platform> makePlatform(const LinuxPlatformOptions& options);

}  // namespace tavrin::linux_

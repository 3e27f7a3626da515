#include "platform/linux/LinuxPlatform.hpp"

#include "platform/linux/FileUserDefaults.hpp"
#include "platform/linux/LinuxAppBundle.hpp"
#include "platform/linux/LinuxDeviceFacts.hpp"

#include <tavrin/Dispatch.hpp>

namespace tavrin::linux_ {

std::shared_ptr<platform::Platform> makePlatform(const LinuxPlatformOptions& options) {
    auto p = std::make_shared<platform::Platform>();
    p->dispatch = std::make_shared<Dispatch>(options.backgroundThreads);
    p->userDefaults = std::make_shared<FileUserDefaults>(FileUserDefaults::defaultFile(options.bundleIdentifier));
    p->deviceFacts = std::make_shared<LinuxDeviceFacts>(options.bundleIdentifier);
    p->appBundle = std::make_shared<LinuxAppBundle>(options.bundleIdentifier, options.shortVersionString);
    return p;
}

}  // namespace tavrin::linux_

#include "support/TestSupport.hpp"

#include <tavrin/platform/Platform.hpp>

#include <gtest/gtest.h>

namespace tavrin {
namespace {


TEST(PlatformInstall, ABundleWithoutACoreServiceIsRefusedByName) {
    test::TempDir dir;
    auto device = sim::makeDevice(dir.path());
    const std::pair<const char*, std::function<void(platform::Platform&)>> cases[] = {
        {"mainQueue", [](platform::Platform& p) { p.mainQueue.reset(); }},
        {"dispatch", [](platform::Platform& p) { p.dispatch.reset(); }},
        {"userDefaults", [](platform::Platform& p) { p.userDefaults.reset(); }},
        {"deviceFacts", [](platform::Platform& p) { p.deviceFacts.reset(); }},
        {"appBundle", [](platform::Platform& p) { p.appBundle.reset(); }},
    };
    for (const auto& [name, drop] : cases) {
        auto bundle = std::make_shared<platform::Platform>(*device.platform);
        drop(*bundle);
        try {
            platform::install(bundle);
            ADD_FAILURE() << "installed a bundle without " << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    device.dispatch->shutdown();
}

TEST(PlatformInstall, OptionalServicesMayBeLeftOutAndUninstallingReleasesTheBundle) {
    test::TempDir dir;
    auto device = sim::makeDevice(dir.path());
    std::weak_ptr<platform::Platform> weak = device.platform;
    platform::install(device.platform);  // no HTTP, authenticator, screens, ...
    EXPECT_EQ(platform::current(), device.platform);
    device.platform.reset();
    platform::install(nullptr);
    EXPECT_TRUE(weak.expired());
    EXPECT_THROW(platform::current(), std::logic_error);
    device.dispatch->shutdown();
}

}  // namespace
}  // namespace tavrin

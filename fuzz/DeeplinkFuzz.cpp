// Deep links and the clipboard rule: any text as a deep link, and as the
// clipboard's content at start-up, never stops the process. The simulated
// device has no HTTP client, so a link that names a backend is read to the
// end without any request leaving the machine.
#include "FuzzSupport.hpp"

#include <tavrin/TavrinVerifyApp.hpp>

namespace {

class Facade final : public tavrin::TavrinVerifyApp {
public:
    explicit Facade(std::shared_ptr<const tavrin::platform::Platform> platform)
        : TavrinVerifyApp(std::move(platform), {}) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& device = tavrin::fuzz::device();
    static auto facade = std::make_shared<Facade>(device.platform);
    static auto host = std::make_shared<tavrin::TavrinVerifyService>();

    const std::string input(tavrin::fuzz::text(data, size));
    facade->onDeeplinkRequest(host, input);
    device.pasteboard->setString(input);
    facade->getCopyData(host);
    device.mainLoop->runUntilIdle();
    return 0;
}

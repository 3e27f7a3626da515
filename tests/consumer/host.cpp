// A C++ host built against the installed SDK: it opens a session on the
// simulated device without a display, as a host's own tests would, and
// closes it as the user does. Exits 0 when everything came as expected.

#include "../c/SilentListener.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/TavrinVerifyApp.hpp>
#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/sim/SimPlatform.hpp>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int failures = 0;

void check(bool condition, const std::string& what) {
    if (!condition) {
        std::cerr << "check failed: " << what << "\n";
        ++failures;
    }
}

// The host's side: its callbacks override the SDK's interface from outside
// the library, so the interface's vtable and type information cross it.
class Host final : public tavrin::TavrinVerifyService {
public:
    void onErrorWithError(const std::string& error) override { errors.push_back(error); }
    void onClosedWithReason(const std::string& reason) override { closes.push_back(reason); }

    std::vector<std::string> errors;
    std::vector<std::string> closes;
};

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("tavrin-consumer-" + std::to_string(getpid()));
    std::vector<std::string> console;
    tavrin::setLogSink([&](std::string_view line) { console.emplace_back(line); });

    {
        // An exception thrown inside the library is caught here by its type.
        bool refused = false;
        try {
            tavrin::TavrinVerifyApp::create(std::make_shared<tavrin::platform::Platform>());
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        check(refused, "a platform without services is refused with std::invalid_argument");
    }

    auto device = tavrin::sim::makeDevice(root);
    auto windowRoot = device.screens->setUpSingleWindowApp();
    tavrin::platform::install(device.platform);
    // An object the library made, cast here to the family's type.
    check(dynamic_cast<tavrin::sim::SimScreens*>(tavrin::platform::current()->screens.get()) != nullptr,
          "dynamic_cast of the installed screens to sim::SimScreens");

    auto app = tavrin::TavrinVerifyApp::create();
    auto host = std::make_shared<Host>();

    // A session push opens the session screen with the flow page.
    const tavrin::test::SilentListener silent;
    boost::json::object push;
    push["payload"] = R"({"id":"kx_auth","isEncrypted":0,"data":{"action":"https://flow.example/","socket":{"url":)"
                      R"("ws://127.0.0.1:)" + std::to_string(silent.port()) + R"(","requestId":"req-1"}}})";
    app->onPushReceived(push, host, std::nullopt);
    device.mainLoop->runUntilIdle();

    auto chain = tavrin::sim::SimScreens::presentedChain(windowRoot);
    check(chain.size() == 2, "one screen presented above the root");
    check(!chain.empty() && chain.back()->title() == "WebViewController", "the session screen is on top");
    auto webView = device.webViews->lastWebView();
    check(webView != nullptr, "the session made a web view");
    check(host->errors.empty(), "no error reached the host");

    // The user leaves the session: exit control, then the dialog's "OK".
    check(!chain.empty() && device.screens->pressExitControl(chain.back()), "the session screen has an exit control");
    device.mainLoop->runUntilIdle();
    check(device.screens->tapAlertAction("OK"), "the cancel dialog shows \"OK\"");
    device.mainLoop->runUntilIdle();
    check(host->closes == std::vector<std::string>{"ByUser"}, "the host heard the close \"ByUser\"");
    check(tavrin::sim::SimScreens::presentedChain(windowRoot).size() == 1, "the session screen is gone");

    app.reset();
    tavrin::platform::install(nullptr);
    device.dispatch->shutdown();
    tavrin::setLogSink({});
    std::error_code ignored;
    fs::remove_all(root, ignored);

    if (failures) {
        std::cerr << failures << " check(s) failed; the SDK's console said:\n";
        for (const auto& line : console) std::cerr << "  " << line << "\n";
        return 1;
    }
    std::cout << "C++ host: session opened on the simulated device and closed by the user\n";
    return 0;
}

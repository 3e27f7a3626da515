// The whole bridge: a session screen on the simulated device, fed one script
// message with a fuzzed name (mostly one of the 21 actions) and a fuzzed body
// through the simulated web view, with fuzzed device facts, clock, location
// permission, positions and location failures around it. Invariants: nothing
// stops the process, and every device-details answer the page gets is JSON.
#include "FuzzSupport.hpp"

#include "controller/WebViewController.hpp"
#include "core/Json.hpp"
#include "enums/Events.hpp"

#include <tavrin/TavrinVerifyService.hpp>

#include <fuzzer/FuzzedDataProvider.h>

namespace {

using namespace tavrin;

void checkDeviceDetails(const std::string& script) {
    static const std::string prefix = "iosCallback(\"readDeviceDetails\" , ";
    if (script.rfind(prefix, 0) != 0) return;
    if (script.back() != ')') fuzz::fail("a device-details answer without its closing parenthesis: " + script);
    const std::string body = script.substr(prefix.size(), script.size() - prefix.size() - 1);
    auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) fuzz::fail("a device-details answer that is no JSON object: " + body);
}

/// The session screen with its realtime connect held: the bootstrap stops
/// where the channel would connect (no host is contacted), and the flow's
/// page is the one the bridge serves.
class HeldSession final : public WebViewController {
public:
    static std::shared_ptr<HeldSession> make(std::shared_ptr<const platform::Platform> platform) {
        return std::shared_ptr<HeldSession>(new HeldSession(std::move(platform)));
    }
    void newLoadWebView(const std::string&) override {}

private:
    using WebViewController::WebViewController;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& device = fuzz::device();
    static auto root = device.screens->setUpSingleWindowApp();
    static auto host = std::make_shared<TavrinVerifyService>();
    FuzzedDataProvider input(data, size);

    sim::SimDeviceFacts::Facts facts;
    facts.model = input.ConsumeRandomLengthString(32);
    facts.systemVersion = input.ConsumeRandomLengthString(16);
    if (input.ConsumeBool()) facts.identifierForVendor = input.ConsumeRandomLengthString(40);
    else facts.identifierForVendor.reset();
    device.deviceFacts->set(facts);
    device.location->setAuthorizationStatus(
        static_cast<platform::LocationAuthorizationStatus>(input.ConsumeIntegralInRange<int>(0, 4)));
    const auto now = std::chrono::system_clock::time_point(
        std::chrono::system_clock::duration(input.ConsumeIntegral<std::int64_t>()));
    const auto offset = std::chrono::seconds(input.ConsumeIntegral<std::int64_t>());
    const double latitude = input.ConsumeFloatingPoint<double>();
    const double longitude = input.ConsumeFloatingPoint<double>();
    const std::string failure = input.ConsumeRandomLengthString(64);
    const auto pick = input.ConsumeIntegralInRange<std::size_t>(0, Events::count);
    const std::string name = pick < Events::count ? std::string(Events::allValues()[pick].eventName())
                                                  : input.ConsumeRandomLengthString(32);
    const std::string bodyText = input.ConsumeRemainingBytesAsString();
    boost::json::value body = boost::json::string(bodyText);
    if (auto parsed = parseJson(bodyText)) body = *parsed;

    // A session whose realtime connect never settles.
    auto controller = HeldSession::make(device.platform);
    auto screen = device.screens->makeScreen(controller);
    screen->view()->setFrame(device.screens->mainScreenBounds());
    auto container = device.screens->makeView();
    container->setFrame(screen->view()->bounds());
    screen->view()->addSubview(container);
    controller->attach(screen, container);
    controller->payload = boost::json::object{
        {"id", "kx_auth"},
        {"isEncrypted", 0},
        {"data",
         {{"action", "https://flow.example/"}, {"socket", {{"url", "https://realtime.invalid"}, {"requestId", "r"}}}}}};
    controller->tavrinVerifyService = host;
    controller->setDeviceClock({[now] { return now; }, [offset](auto) { return offset; }});
    root->present(screen, false);
    device.mainLoop->runUntilIdle();

    auto page = device.webViews->lastWebView();
    if (page) {
        // The bootstrap stops before its load: the page stands for the flow's document.
        if (!controller->trust().trustsDocument(std::string("https://flow.example/")))
            fuzz::fail("the flow's page is not served: the harness reaches no action");
        page->showDocument("https://flow.example/");
        page->setCompletesEvaluations(true);
        page->postMessage(name, body);
        device.mainLoop->runUntilIdle();
        device.location->deliverLocations({platform::Location{{latitude, longitude}}});
        device.mainLoop->runUntilIdle();
        device.location->failUpdates(Error("kCLErrorDomain", 0, failure));
        device.mainLoop->runUntilIdle();
        for (const auto& script : page->evaluated()) checkDeviceDetails(script);
    }
    root->dismiss(false, {});
    device.mainLoop->runUntilIdle();
    return 0;
}

// The push dictionary and the session payload, as the facade and the session
// bootstrap read them. The input is tried twice: as the whole push (when it
// is a JSON object) and as the "payload" text of a push. Invariants: nothing
// stops the process, and a flow is loaded only from an http(s) URL with a
// realtime endpoint and a request id beside it. The realtime connect itself
// is left out: fuzzed payloads name hosts this machine must never contact.
#include "FuzzSupport.hpp"

#include "api/HttpUrl.hpp"
#include "controller/WebViewController.hpp"
#include "core/Json.hpp"

#include <tavrin/TavrinVerifyApp.hpp>

namespace {

using namespace tavrin;

/// The session screen's controller with the bootstrap's last step (connect,
/// report, load) replaced by a check of what reaches it.
class Session final : public WebViewController {
public:
    static std::shared_ptr<Session> make(std::shared_ptr<const platform::Platform> platform) {
        return std::shared_ptr<Session>(new Session(std::move(platform)));
    }
    void newLoadWebView(const std::string& url) override {
        if (!isHttpUrl(url)) fuzz::fail("a flow would load from " + url);
        if (!socketData()) fuzz::fail("a flow would load without a realtime endpoint");
    }

private:
    using WebViewController::WebViewController;
};

class Facade final : public TavrinVerifyApp {
public:
    explicit Facade(std::shared_ptr<const platform::Platform> platform) : TavrinVerifyApp(std::move(platform), {}) {}
    void newHandle(const boost::json::object& data, std::shared_ptr<TavrinVerifyService> host,
                   std::optional<std::string> encryptionKey) override {
        auto session = Session::make(platform());
        session->payload = data;
        session->encryptionKey = std::move(encryptionKey);
        session->tavrinVerifyService = std::move(host);
        session->newWebViewNew();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& device = fuzz::device();
    static auto facade = std::make_shared<Facade>(device.platform);
    static auto host = std::make_shared<TavrinVerifyService>();
    // The key the corpus's encrypted payloads were made with (16 bytes of "k").
    static const std::optional<std::string> key = "a2tra2tra2tra2tra2traw==";

    const std::string input(fuzz::text(data, size));
    if (auto whole = parseJson(input); whole && whole->is_object()) facade->onPushReceived(whole->get_object(), host, key);
    facade->onPushReceived(boost::json::object{{"payload", input}}, host, key);
    facade->onPushReceived(boost::json::object{{"payload", input}}, host, std::nullopt);
    device.mainLoop->runUntilIdle();
    return 0;
}

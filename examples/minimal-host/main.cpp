// A complete minimal host of the installed TavrinVerify SDK: one GTK window,
// the platform with every service a session needs on this machine, and one
// session from a push payload given on the command line. Each host callback
// is printed as one JSON line; the program ends a moment after the session
// does (the session's last status report is still on its way when the screen
// closes).
//
//   tavrin_minimal_host --payload <json> [--key <base64>] [--push-token <text>]
//                       [--rp-id <domain>]... [--timeout-s <n>]
//
// These are the arguments `./run demo --host PATH` passes, so the bundled
// verifier can drive this host through a whole session.
// Exit codes: 0 once the session ended, 2 for a bad command line, 1 when there
// is no display, 3 when --timeout-s ran out first.

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>
#include <tavrin/TavrinVerifyApp.hpp>
#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/gtk/GtkPlatform.hpp>
#include <tavrin/gtk/GtkScreens.hpp>
#include <tavrin/linux/GeoClueLocation.hpp>
#include <tavrin/platform/AppBundle.hpp>
#include <tavrin/sim/SimFaceVerification.hpp>
#include <tavrin/sim/SimFixedLocation.hpp>
#include <tavrin/sim/SimLocalAuthentication.hpp>
#include <tavrin/sim/SimPasskeyAuthenticator.hpp>

#include <boost/json.hpp>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

struct Options {
    std::string payload;
    std::optional<std::string> key;
    std::optional<std::string> pushToken;
    tavrin::TrustSettings trust;
    unsigned timeoutSeconds = 0;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    bool hasPayload = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--payload") options.payload = value, hasPayload = true;
        else if (name == "--key") options.key = value;
        else if (name == "--push-token") options.pushToken = value;
        else if (name == "--rp-id") options.trust.relyingPartyIds.push_back(value);
        else if (name == "--timeout-s") options.timeoutSeconds = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else return std::nullopt;
    }
    if (argc % 2 == 0 || !hasPayload) return std::nullopt;
    return options;
}

// README: begin
/// The host's side of the SDK. Every callback here comes on the main thread:
/// this host makes every SDK call there and starts no deep link (whose
/// outcome would come on the HTTP client's queue).
struct Host final : tavrin::TavrinVerifyService {
    std::optional<std::string> pushToken;
    GMainLoop* loop = nullptr;
    bool ending = false;

    std::optional<std::string> onPushTokenRequest() override { return pushToken; }
    void onResultWithReqId(const std::string& reqId, const std::string& authReqId) override {
        print({{"callback", "onResultWithReqId"}, {"reqId", reqId}, {"authReqId", authReqId}});
    }
    void onErrorWithError(const std::string& error) override {
        print({{"callback", "onErrorWithError"}, {"error", error}});
        endSoon();  // the session is over: its close comes just before or after, or never
    }
    void onClosedWithReason(const std::string& reason) override {
        print({{"callback", "onClosedWithReason"}, {"reason", reason}});
        endSoon();
    }

private:
    // Through the SDK's console, so callback lines and console lines never interleave.
    static void print(const boost::json::object& line) { tavrin::log(boost::json::serialize(line)); }
    void endSoon() {
        if (std::exchange(ending, true)) return;
        g_timeout_add(1500, +[](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop);
    }
};

/// The platform: the GTK family with the desktop's own services, and
/// simulated stand-ins only for what this machine lacks.
std::shared_ptr<tavrin::platform::Platform> makePlatform() {
    using namespace tavrin;
    gtk::GtkPlatformOptions options;
    options.linuxServices.bundleIdentifier = "com.example.minimalhost";  // the app's id: data folder, URL scheme
    options.linuxServices.shortVersionString = "1.0";
    options.authenticators = gtk::Authenticators::system;  // polkit prompt, keyring passkeys, security keys
    auto platform = gtk::makePlatform(options);
    if (!platform->localAuthentication) {
        // No polkit authority answers: the simulated prompt (it approves) and,
        // since the keyring's passkeys need that prompt, simulated passkeys.
        platform->localAuthentication = std::make_shared<sim::SimLocalAuthentication>(*platform->dispatch);
        platform->authenticator = std::make_shared<sim::SimPasskeyAuthenticator>(
            platform->mainQueue, platform->appBundle->dataDirectory());
    }
    // Linux has no face-verification vendor: the stand-in reports success.
    platform->faceVerification = std::make_shared<sim::SimFaceVerification>(
        platform->mainQueue, platform->dispatch->makeSerial("FaceVerification.vendor"), platform->screens);
    // Without GeoClue, a fixed position answers the page's location question.
    if (!linux_::geoClueAnswers())
        platform->location = std::make_shared<sim::FixedLocationServices>(platform->mainQueue);
    return platform;
}
// README: end

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: tavrin_minimal_host --payload <json> [--key <base64>] [--push-token <text>]\n"
                     "                           [--rp-id <domain>]... [--timeout-s <n>]\n";
        return 2;
    }
    if (!gtk_init_check()) {
        std::cerr << "tavrin_minimal_host: cannot open a display\n";
        return 1;
    }
    int exitCode = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
        // README: session begin
        // On the main thread, after gtk_init(): the platform once, then the facade.
        auto platform = makePlatform();
        tavrin::platform::install(platform);
        auto app = tavrin::TavrinVerifyApp::create(platform, {}, options->trust);
        auto host = std::make_shared<Host>();
        host->pushToken = options->pushToken;
        host->loop = loop;

        // The host's own window: the session screen opens over it.
        auto screens = std::dynamic_pointer_cast<tavrin::gtk::GtkScreens>(platform->screens);
        auto home = screens->makeScreen(nullptr);
        home->setTitle("Minimal host");
        auto window = screens->makeWindow(home, 800, 700);

        app->sdkInit(host, false);
        // A push came in: its "payload" text holds the session payload.
        app->onPushReceived(boost::json::object{{"payload", options->payload}}, host, options->key);
        // README: session end

        struct GiveUp {
            GMainLoop* loop;
            int* exitCode;
        } giveUp{loop, &exitCode};
        const guint timer = options->timeoutSeconds == 0 ? 0 : g_timeout_add_seconds(
            options->timeoutSeconds, +[](gpointer data) {
                auto* giveUp = static_cast<GiveUp*>(data);
                std::cerr << "tavrin_minimal_host: the session did not end in time\n";
                *giveUp->exitCode = 3;
                g_main_loop_quit(giveUp->loop);
                return G_SOURCE_REMOVE;
            }, &giveUp);
        g_main_loop_run(loop);
        if (timer && exitCode != 3) g_source_remove(timer);
    }
    g_main_loop_unref(loop);
    tavrin::platform::install(nullptr);
    return exitCode;
}

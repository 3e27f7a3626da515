// A complete minimal host of the installed TavrinVerify SDK: a desktop
// application (GtkApplication) with one window, the platform with every
// service a session needs on this machine, and one session from a push
// payload given on the command line. Each host callback is printed as one
// JSON line; the program ends a moment after the session does (the session's
// last status report is still on its way when the screen closes).
//
//   tavrin_minimal_host --payload <json> [--key <base64>] [--push-token <text>]
//                       [--rp-id <domain>]... [--trusted-origin <origin>]... [--timeout-s <n>]
//   tavrin_minimal_host <link>       (hands the link to the running instance)
//
// These are the arguments `./run demo --host PATH` passes, so the bundled
// verifier can drive this host through a whole session. Its desktop entry
// (com.example.minimalhost.desktop) makes it the handler of its return links,
// com.example.minimalhost:/uaepass/success?url=...: the desktop starts it
// again with the link, and that second start hands it to the running one.
// Exit codes: 0 once the session ended (or the link was handed over), 2 for a
// bad command line (a --trusted-origin that is no origin among it), 1 when it
// cannot start (no display, or no running
// instance to take a link), 3 when --timeout-s ran out first.

// README: begin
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

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

/// The app's bundle identifier: its GtkApplication id (the D-Bus name a
/// second start finds it by), its data folder and its return links' scheme.
constexpr const char* kBundleId = "com.example.minimalhost";

/// The host's side of the SDK. Every callback here comes on the main thread:
/// this host makes every SDK call there and starts no deep link (whose
/// outcome would come on the HTTP client's queue).
struct Host final : tavrin::TavrinVerifyService {
    std::optional<std::string> pushToken;
    GApplication* application = nullptr;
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
        g_timeout_add(1500, +[](gpointer application) {
            g_application_quit(static_cast<GApplication*>(application));
            return G_SOURCE_REMOVE;
        }, application);
    }
};

/// The platform: the GTK family with the desktop's own services, and
/// simulated stand-ins only for what this machine lacks.
std::shared_ptr<tavrin::platform::Platform> makePlatform(GtkApplication* application) {
    using namespace tavrin;
    gtk::GtkPlatformOptions options;
    options.linuxServices.bundleIdentifier = kBundleId;  // the app's id: data folder, URL scheme
    options.linuxServices.shortVersionString = "1.0";
    options.application = application;  // the SDK's windows are the application's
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

// README: options begin
/// What the command line gives.
struct Options {
    std::string payload;
    std::optional<std::string> key;
    std::optional<std::string> pushToken;
    tavrin::TrustSettings trust;
    unsigned timeoutSeconds = 0;
    /// A link alone: for the running instance.
    std::optional<std::string> link;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    if (argc == 2 && g_uri_peek_scheme(argv[1])) {
        options.link = argv[1];
        return options;
    }
    bool hasPayload = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--payload") options.payload = value, hasPayload = true;
        else if (name == "--key") options.key = value;
        else if (name == "--push-token") options.pushToken = value;
        else if (name == "--rp-id") options.trust.relyingPartyIds.push_back(value);
        else if (name == "--trusted-origin") options.trust.trustedOrigins.push_back(value);
        else if (name == "--timeout-s") options.timeoutSeconds = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else return std::nullopt;
    }
    if (argc % 2 == 0 || !hasPayload) return std::nullopt;
    return options;
}
// README: options end

// README: session begin
/// What lives while the app runs.
struct Session {
    std::shared_ptr<tavrin::TavrinVerifyApp> app;
    std::shared_ptr<Host> host;
    std::shared_ptr<tavrin::gtk::GtkScreenWindow> window;
};

/// On the main thread, once the application is registered (GTK is set up by
/// then): the platform once, the facade, the host's window, and the push.
/// False when the facade refuses the trust settings (a --trusted-origin that
/// is no origin: its text names the entry).
bool start(Session& session, GtkApplication* application, const Options& options) {
    auto platform = makePlatform(application);
    tavrin::platform::install(platform);
    try {
        session.app = tavrin::TavrinVerifyApp::create(platform, {}, options.trust);
    } catch (const std::invalid_argument& error) {
        std::cerr << "tavrin_minimal_host: " << error.what() << "\n";
        return false;
    }
    session.host = std::make_shared<Host>();
    session.host->pushToken = options.pushToken;
    session.host->application = G_APPLICATION(application);

    // The host's own window: the session screen opens over it.
    auto screens = std::dynamic_pointer_cast<tavrin::gtk::GtkScreens>(platform->screens);
    auto home = screens->makeScreen(nullptr);
    home->setTitle("Minimal host");
    session.window = screens->makeWindow(home, 800, 700);

    session.app->sdkInit(session.host, false);
    // A push came in: its "payload" text holds the session payload.
    session.app->onPushReceived(boost::json::object{{"payload", options.payload}}, session.host, options.key);
    return true;
}

/// The desktop opened links with the app (a return link from an outside
/// identity app, handed over by a second start): to the SDK, on the main
/// thread. A return link resumes the session waiting for it and calls no
/// host object; any program can open a link with the app, so one carrying a
/// deep link's values gets the base class's empty callbacks, and its outcome
/// cannot end the running session.
void openLinks(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* session = static_cast<Session*>(data);
    for (gint i = 0; i < count; ++i) {
        char* link = g_file_get_uri(files[i]);
        session->app->onDeeplinkRequest(std::make_shared<tavrin::TavrinVerifyService>(), link);
        g_free(link);
    }
}

/// Started again without a link: the desktop asks for the app's window.
void present(GApplication*, gpointer data) { gtk_window_present(static_cast<Session*>(data)->window->window()); }
// README: session end

}  // namespace

// README: main begin
/// A second start with a link (the desktop opening a return link with the
/// app): a plain GApplication of the same id, which needs no display, finds
/// the running instance on the session bus and hands it the link.
int handOver(const std::string& link) {
    GApplication* application = g_application_new(kBundleId, G_APPLICATION_HANDLES_OPEN);
    int exitCode = 0;
    if (!g_application_register(application, nullptr, nullptr) || !g_application_get_is_remote(application)) {
        std::cerr << "tavrin_minimal_host: no running instance takes the link\n";
        exitCode = 1;
    } else {
        GFile* file = g_file_new_for_uri(link.c_str());
        g_application_open(application, &file, 1, "");
        g_object_unref(file);
        // A D-Bus message: out before the process ends.
        g_dbus_connection_flush_sync(g_application_get_dbus_connection(application), nullptr, nullptr);
    }
    g_object_unref(application);
    return exitCode;
}

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: tavrin_minimal_host --payload <json> [--key <base64>] [--push-token <text>]\n"
                     "                           [--rp-id <domain>]... [--trusted-origin <origin>]... [--timeout-s <n>]\n"
                     "       tavrin_minimal_host <link>\n";
        return 2;
    }
    if (options->link) return handOver(*options->link);
    if (!gtk_init_check()) {
        std::cerr << "tavrin_minimal_host: cannot open a display\n";
        return 1;
    }
    // One instance per desktop session: registered by the bundle identifier,
    // where a second start finds it.
    GtkApplication* application = gtk_application_new(kBundleId, G_APPLICATION_HANDLES_OPEN);
    int exitCode = 0;
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        std::cerr << "tavrin_minimal_host: " << error->message << "\n";
        g_error_free(error);
        exitCode = 1;
    } else if (g_application_get_is_remote(G_APPLICATION(application))) {
        std::cerr << "tavrin_minimal_host: already running; a second start only hands it links\n";
        exitCode = 1;
    } else if (Session session; !start(session, application, *options)) {
        exitCode = 2;  // the facade refused a --trusted-origin
    } else {
        // `session` lives to the end of this branch: the whole run.
        g_signal_connect(application, "open", G_CALLBACK(openLinks), &session);
        g_signal_connect(application, "activate", G_CALLBACK(present), &session);
        struct GiveUp {
            GApplication* application;
            int* exitCode;
        } giveUp{G_APPLICATION(application), &exitCode};
        const guint timer = options->timeoutSeconds == 0 ? 0 : g_timeout_add_seconds(
            options->timeoutSeconds, +[](gpointer data) {
                auto* giveUp = static_cast<GiveUp*>(data);
                std::cerr << "tavrin_minimal_host: the session did not end in time\n";
                *giveUp->exitCode = 3;
                g_application_quit(giveUp->application);
                return G_SOURCE_REMOVE;
            }, &giveUp);
        // The options are this program's own: the application sees none.
        g_application_run(G_APPLICATION(application), 1, argv);
        g_signal_handlers_disconnect_by_data(application, &session);
        if (timer && exitCode != 3) g_source_remove(timer);
    }
    g_object_unref(application);
    tavrin::platform::install(nullptr);
    return exitCode;
}
// README: main end

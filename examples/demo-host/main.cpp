// The demo host: a small GTK application that embeds TavrinVerify the way a
// phone app would. It fills a platform bundle from the GTK family plus
// stand-ins for what the machine may lack (the simulated device-owner prompt
// and passkey authenticator unless --authenticators system asks for the
// desktop's own), implements the host callbacks,
// and forwards one push (or deep link). Every host callback is one JSON line
// on stdout, beside the SDK's own console lines.
//
// It is a desktop application (GtkApplication "com.tavrin.demo", its bundle
// identifier): while a session runs, the desktop opens the app's return links
// (com.tavrin.demo:/uaepass/success?url=...) with it through its desktop entry
// (com.tavrin.demo.desktop, x-scheme-handler/com.tavrin.demo); that second
// start hands the link to the running instance over D-Bus, which gives it to
// onDeeplinkRequest on its main thread.
//
//   tavrin_demo --payload <json> [--key <base64>] [--push-token <text>] [--timeout-s <n>]
//               [--authenticators sim|system] [--rp-id <domain>]... [--trusted-origin <origin>]...
//   tavrin_demo --deeplink <url> [--key <base64>] [--push-token <text>] [--timeout-s <n>]
//               [--authenticators sim|system] [--rp-id <domain>]... [--trusted-origin <origin>]...
//   tavrin_demo <link>...        (hands the links to the running instance)
//
// Exit codes: 0 once the session ended (or the links were handed over), 2 for
// a bad command line (a --trusted-origin that is no origin among it), 1 when the host cannot start (or no running instance
// takes the links), 3 when --timeout-s ran out first.

// Only the installed SDK's headers, as any host of it sees them.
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
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace json = boost::json;
using namespace tavrin;

constexpr const char* kBundleId = "com.tavrin.demo";
/// How long requests the session started (its last status report) may take
/// after it ended.
constexpr auto kGrace = std::chrono::milliseconds(1500);

constexpr const char* kUsage =
    "usage: tavrin_demo (--payload <json> | --deeplink <url>) [--key <base64>] [--push-token <text>]\n"
    "                   [--timeout-s <n>] [--authenticators sim|system]\n"
    "                   [--rp-id <domain>]... [--trusted-origin <origin>]...\n"
    "       tavrin_demo <link>...\n"
    "  --payload <json>     a session payload (what a push carries under \"payload\")\n"
    "  --deeplink <url>     a deep link instead; a transaction it yields starts as a push\n"
    "  --key <base64>       the payload key (its \"=\" padding may be left out)\n"
    "  --push-token <text>  what the host answers when the SDK asks for its push token\n"
    "  --timeout-s <n>      give up after n seconds (exit code 3)\n"
    "  --authenticators sim|system\n"
    "                       sim (default): the simulated device-owner prompt, which approves, and\n"
    "                       passkey authenticator; system: the desktop's own (polkit and fprintd,\n"
    "                       passkeys in the keyring, USB security keys, where they answer), each\n"
    "                       one the machine lacks left out\n"
    "  --rp-id <domain>     a passkey relying party this app is associated with (repeatable);\n"
    "                       without any, passkeys only for the asking page's own domain\n"
    "  --trusted-origin <origin>\n"
    "                       an origin (scheme://host[:port]) whose pages the session serves\n"
    "                       besides the flow's own (repeatable); once any is given, the flow\n"
    "                       and where its server sends it must be of one of them\n"
    "  <link>...            links the desktop opens with this app (its desktop entry\n"
    "                       com.tavrin.demo.desktop takes x-scheme-handler/com.tavrin.demo): handed to\n"
    "                       the running instance, whose session they return to\n";

struct Options {
    std::optional<std::string> payload;
    std::optional<std::string> deeplink;
    std::optional<std::string> key;
    std::optional<std::string> pushToken;
    std::optional<unsigned> timeoutSeconds;
    /// What the host vouches for: its relying parties and extra origins.
    TrustSettings trust;
    bool systemAuthenticators = false;
    /// Links to hand to the running instance (nothing else goes with them).
    std::vector<std::string> links;
};

/// Parses the command line; a message (and no options) when it is wrong.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            error.clear();
            return std::nullopt;
        }
        if (!arg.starts_with("-")) {
            // What the desktop passes for %u: a URI, never a bare path.
            if (!g_uri_peek_scheme(arg.c_str())) {
                error = "not a link (scheme:...) and no option: " + arg;
                return std::nullopt;
            }
            o.links.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (arg == "--payload") o.payload = value;
        else if (arg == "--deeplink") o.deeplink = value;
        else if (arg == "--key") o.key = value;
        else if (arg == "--push-token") o.pushToken = value;
        else if (arg == "--rp-id" || arg == "--trusted-origin") {
            if (value.empty()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            (arg == "--rp-id" ? o.trust.relyingPartyIds : o.trust.trustedOrigins).push_back(value);
        }
        else if (arg == "--authenticators") {
            if (value != "sim" && value != "system") {
                error = "--authenticators takes sim or system";
                return std::nullopt;
            }
            o.systemAuthenticators = value == "system";
        }
        else if (arg == "--timeout-s") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n == 0 || n > 86400) {
                error = "--timeout-s takes a whole number of seconds from 1 to 86400";
                return std::nullopt;
            }
            o.timeoutSeconds = static_cast<unsigned>(n);
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    if (!o.links.empty()) {
        if (argc - 1 != static_cast<int>(o.links.size())) {
            error = "links go alone: they are for the running instance, which has its own options";
            return std::nullopt;
        }
        return o;
    }
    if (o.payload.has_value() == o.deeplink.has_value()) {
        error = "give either --payload or --deeplink";
        return std::nullopt;
    }
    return o;
}

/// One callback as one JSON line, through the SDK's console so lines never interleave.
void emit(json::object line) { log(json::serialize(line)); }

/// The host's side of the SDK: callbacks become JSON lines; the session's
/// end ends the program after a short grace.
class DemoHost final : public TavrinVerifyService, public std::enable_shared_from_this<DemoHost> {
public:
    DemoHost(Options options, std::shared_ptr<platform::MainQueue> mainQueue, GApplication* application)
        : options_(std::move(options)), mainQueue_(std::move(mainQueue)), application_(application) {}

    void setApp(std::weak_ptr<TavrinVerifyApp> app) { app_ = std::move(app); }

    std::optional<std::string> onPushTokenRequest() override { return options_.pushToken; }

    void onResultWithReqId(const std::string& reqId, const std::string& authReqId) override {
        emit({{"callback", "onResultWithReqId"}, {"reqId", reqId}, {"authReqId", authReqId}});
    }

    void onErrorWithError(const std::string& error) override {
        emit({{"callback", "onErrorWithError"}, {"error", error}});
        // The session is over: its close comes just before or after ("ConnectionError" comes first), or never.
        finishSoon();
    }

    void onClosedWithReason(const std::string& reason) override {
        emit({{"callback", "onClosedWithReason"}, {"reason", reason}});
        finishSoon();
    }

    // README: deep link begin
    void onTransactionRequestWithPayload(const json::object& payload) override {
        emit({{"callback", "onTransactionRequestWithPayload"}, {"payload", payload}});
        // On the HTTP client's queue: hop to the main thread before calling the SDK.
        mainQueue_->async([self = shared_from_this(), payload] {
            const auto* text = payload.if_contains("payload");
            const auto app = self->app_.lock();
            if (!text || !text->is_string() || !app) {
                log("demo host: the transaction has no payload text");
                self->finishSoon();
                return;
            }
            app->onPushReceived(json::object{{"payload", *text}}, self, self->options_.key);
        });
    }
    // README: deep link end

private:
    void finishSoon() {
        mainQueue_->async([self = shared_from_this()] {
            if (self->finishing_) return;
            self->finishing_ = true;
            self->mainQueue_->asyncAfter(kGrace, [application = self->application_] { g_application_quit(application); });
        });
    }

    Options options_;
    std::shared_ptr<platform::MainQueue> mainQueue_;
    GApplication* application_;
    std::weak_ptr<TavrinVerifyApp> app_;
    bool finishing_ = false;
};

/// The host's own window, over which the session screen opens.
std::shared_ptr<gtk::GtkScreenWindow> makeHomeWindow(gtk::GtkScreens& screens) {
    auto home = screens.makeScreen(nullptr);
    home->setTitle("TavrinVerify demo host");
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label),
                         "<span size='x-large' weight='bold'>TavrinVerify demo host</span>\n\n"
                         "The verification session opens over this window.");
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    if (auto view = std::dynamic_pointer_cast<gtk::GtkView>(home->view())) view->setFillChild(label);
    return screens.makeWindow(home, 1000, 820);
}

/// The platform: the GTK family, and stand-ins for what a desktop lacks. Its
/// windows are the application's.
std::shared_ptr<platform::Platform> makeDemoPlatform(GtkApplication* application, bool systemAuthenticators) {
    gtk::GtkPlatformOptions platformOptions;
    platformOptions.linuxServices.bundleIdentifier = kBundleId;
    platformOptions.linuxServices.shortVersionString = "1.0";
    platformOptions.application = application;
    platformOptions.authenticators = systemAuthenticators ? gtk::Authenticators::system : gtk::Authenticators::none;
    auto platform = gtk::makePlatform(platformOptions);
    if (systemAuthenticators) {
        log(std::string("demo host: device-owner prompt ") +
            (platform->localAuthentication ? "through polkit" : "missing") + ", passkey authenticator " +
            (platform->authenticator ? "of the desktop" : "missing"));
    } else {
        // The biometric prompt approves.
        platform->localAuthentication = std::make_shared<sim::SimLocalAuthentication>(*platform->dispatch);
        // The passkey authenticator performs real ceremonies for "https://<rpId>".
        platform->authenticator =
            std::make_shared<sim::SimPasskeyAuthenticator>(platform->mainQueue, platform->appBundle->dataDirectory());
    }
    // The face-verification vendor reports success.
    platform->faceVerification = std::make_shared<sim::SimFaceVerification>(
        platform->mainQueue, platform->dispatch->makeSerial("FaceVerification.vendor"), platform->screens);
    // Location from GeoClue when the service is there, else a fixed position.
    if (linux_::geoClueAnswers()) {
        log("demo host: location from GeoClue");
    } else {
        platform->location = std::make_shared<sim::FixedLocationServices>(platform->mainQueue);
        log("demo host: GeoClue does not answer; location is a fixed simulated position");
    }
    return platform;
}

/// What the running instance's signal handlers reach.
struct Running {
    std::shared_ptr<TavrinVerifyApp> app;
    std::shared_ptr<gtk::GtkScreenWindow> window;
};

/// The desktop opened links with the app: a second start handed them over
/// D-Bus ("open"), on this, the main, thread.
void openLinks(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* running = static_cast<Running*>(data);
    // A return link resumes the session that waits for it and calls no host
    // object. Any program can open a link with the app, one that also carries
    // a deep link's four values too: the base class's empty callbacks keep
    // its outcome from ending or adding to the running session (the console
    // shows it).
    const auto linkHost = std::make_shared<TavrinVerifyService>();
    for (gint i = 0; i < count; ++i) {
        char* uri = g_file_get_uri(files[i]);
        logDebug(std::string("demo host: the desktop opened ") + uri);
        running->app->onDeeplinkRequest(linkHost, uri);
        g_free(uri);
    }
}

/// Registers the app on the session bus; false (with a line) when it cannot.
bool registerApplication(GApplication* application) {
    GError* error = nullptr;
    if (g_application_register(application, nullptr, &error)) return true;
    std::cerr << "tavrin_demo: cannot register " << kBundleId << " on the session bus: " << error->message << "\n";
    g_error_free(error);
    return false;
}

/// A second start with links: hands them to the running instance. A plain
/// GApplication of the same id does, with no display or GTK: it only talks
/// D-Bus.
int handOver(const std::vector<std::string>& links) {
    const std::unique_ptr<GApplication, decltype(&g_object_unref)> application(
        g_application_new(kBundleId, G_APPLICATION_HANDLES_OPEN), &g_object_unref);
    if (!registerApplication(application.get())) return 1;
    if (!g_application_get_is_remote(application.get())) {
        std::cerr << "tavrin_demo: no running instance takes the links (" << kBundleId
                  << " runs nowhere on this session bus); start a session with --payload or --deeplink\n";
        return 1;
    }
    std::vector<GFile*> files;
    for (const auto& link : links) files.push_back(g_file_new_for_uri(link.c_str()));
    g_application_open(application.get(), files.data(), static_cast<gint>(files.size()), "");
    for (auto* file : files) g_object_unref(file);
    // The open is a D-Bus message to the running instance: out before this process ends.
    if (auto* bus = g_application_get_dbus_connection(application.get()))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
}

/// The first start: the session, while the app takes links from the desktop.
int runSession(GtkApplication* application, const Options& options, char* program) {
    if (!gtk_init_check()) {
        std::cerr << "tavrin_demo: cannot open a display (set DISPLAY, or run it under xvfb-run)\n";
        return 1;
    }
    if (!registerApplication(G_APPLICATION(application))) return 1;
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        std::cerr << "tavrin_demo: " << kBundleId
                  << " already runs on this session bus; a second start only hands links to it\n";
        return 1;
    }
    auto platform = makeDemoPlatform(application, options.systemAuthenticators);
    auto screens = std::dynamic_pointer_cast<gtk::GtkScreens>(platform->screens);
    platform::install(platform);

    std::shared_ptr<TavrinVerifyApp> app;
    try {
        app = TavrinVerifyApp::create(platform::current(), {}, options.trust);
    } catch (const std::invalid_argument& error) {
        // A --trusted-origin that is no origin: the facade's text names it.
        std::cerr << "tavrin_demo: " << error.what() << "\n";
        platform::install(nullptr);
        return 2;
    }
    int exitCode = 0;
    {
        Running running{std::move(app), makeHomeWindow(*screens)};
        auto host = std::make_shared<DemoHost>(options, platform->mainQueue, G_APPLICATION(application));
        host->setApp(running.app);
        g_signal_connect(application, "open", G_CALLBACK(openLinks), &running);
        // Started again without links: the desktop's way of asking for the app's window.
        g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
            gtk_window_present(static_cast<Running*>(data)->window->window());
        }), &running);
        struct GiveUp {
            GApplication* application;
            int* exitCode;
            guint source = 0;
        } giveUp{G_APPLICATION(application), &exitCode};
        if (options.timeoutSeconds) {
            giveUp.source = g_timeout_add_seconds(*options.timeoutSeconds, +[](gpointer data) -> gboolean {
                auto* g = static_cast<GiveUp*>(data);
                std::cerr << "tavrin_demo: the session did not end in time\n";
                *g->exitCode = 3;
                g->source = 0;
                g_application_quit(g->application);
                return G_SOURCE_REMOVE;
            }, &giveUp);
        }
        // What a host does on start and when a push (or link) comes in.
        platform->mainQueue->async([app = running.app, host, options] {
            app->sdkInit(host, false);
            if (options.deeplink) app->onDeeplinkRequest(host, *options.deeplink);
            else app->onPushReceived(json::object{{"payload", *options.payload}}, host, options.key);
        });
        // The options are this program's; GApplication sees none.
        char* arguments[] = {program, nullptr};
        g_application_run(G_APPLICATION(application), 1, arguments);
        if (giveUp.source) g_source_remove(giveUp.source);
        g_signal_handlers_disconnect_by_data(application, &running);
    }
    platform::install(nullptr);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    auto options = parse(argc, argv, error);
    if (!options) {
        if (error.empty()) {
            std::cout << kUsage;
            return 0;
        }
        std::cerr << "tavrin_demo: " << error << "\n" << kUsage;
        return 2;
    }
    // The demo's stdout carries the SDK's debug lines too (payloads, answers,
    // tokens): the verifier's session runner reads them. A real host keeps
    // them off.
    setDebugLogging(true);
    if (!options->links.empty()) return handOver(options->links);
    // The bundle identifier is the application's id: the D-Bus name a second
    // start finds the running instance by, and the scheme of its return links.
    GtkApplication* application = gtk_application_new(kBundleId, G_APPLICATION_HANDLES_OPEN);
    const int exitCode = runSession(application, *options, argv[0]);
    g_object_unref(application);
    return exitCode;
}

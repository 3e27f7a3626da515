// The SDK inside a host that is a GtkApplication, under Xvfb on the
// program's private session bus, the platform made in the application's
// "startup": a push while the host shows no window of its own, the host's
// window closed under a session, the session's window destroyed by the app,
// the app quitting mid-session. Whatever the app does with its windows, a
// session shows or is heard, and ends with its close reaching the host (and
// its last status report the backend) before the application ends.

#include "GtkTestSupport.hpp"
#include "LocalServer.hpp"

#include "core/Json.hpp"
#include "platform/gtk/GtkPlatform.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "support/SessionScreenSupport.hpp"

#include <tavrin/TavrinVerifyApp.hpp>
#include <tavrin/platform/WebView.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::gtk {
namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr const char* kFlowPage = R"(<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>Verify</title></head>
<body style="font-family: sans-serif; margin: 16px"><h2>Confirm it is you</h2>
<p>Approve the sign-in on this device to continue.</p></body></html>)";

/// The facade whose sessions leave the realtime connect and the "started"
/// report out (the flow page loads at once); a close still reports to the
/// payload's socket URL, the test's server.
class Facade final : public TavrinVerifyApp {
public:
    explicit Facade(std::shared_ptr<const platform::Platform> platform) : TavrinVerifyApp(std::move(platform), {}) {}
    std::shared_ptr<WebViewController> makeSessionController() override {
        auto controller = test::OfflineSessionController::create(platform(), test::Connect::skipped);
        sessions.push_back(controller);
        return controller;
    }
    std::vector<std::weak_ptr<WebViewController>> sessions;
};

class GtkApplicationHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.page("/flow", kFlowPage);
        server.empty("/status", 200);
    }

    /// Runs a GtkApplication (a new id on the session bus each time) until it
    /// ends by itself. Its "startup" makes the GTK platform for it, installs
    /// it and makes the facade; `activate` is the host's start. What the host
    /// hears lands in host->calls, then "app ended"; a step that waits in
    /// vain adds "gave up: <step>" and quits the app.
    void runApp(std::function<void()> activate) {
        static int runs = 0;
        const std::string id = "com.example.apphost" + std::to_string(++runs);
        app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        activate_ = std::move(activate);
        g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
            static_cast<GtkApplicationHostTest*>(self)->startup();
        }), this);
        g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
            static_cast<GtkApplicationHostTest*>(self)->activate_();
        }), this);
        const auto before = server.requests().size();
        g_application_run(G_APPLICATION(app), 0, nullptr);
        host->calls.push_back("app ended");
        const auto requests = server.requests();
        requestsAtEnd.assign(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
        for (guint source : steps) g_source_remove(source);
        steps.clear();
        g_signal_handlers_disconnect_by_data(app, this);
        hostWindow = nullptr;
        facade.reset();
        screens.reset();
        platform.reset();
        platform::install(nullptr);
        test::drainMainContext();
        g_object_unref(app);
        app = nullptr;
    }

    void startup() {
        linux_::LinuxPlatformOptions options;
        options.bundleIdentifier = "com.example.apphost";
        options.shortVersionString = "1.0";
        options.backgroundThreads = 2;
        platform = gtk::makePlatform({options, app, gtk::Authenticators::none});
        platform::install(platform);
        screens = std::dynamic_pointer_cast<GtkScreens>(platform->screens);
        facade = std::make_shared<Facade>(platform);
    }

    /// Runs `step` once `ready()` holds, checked every 10 ms on the app's
    /// loop; after 20 s it gives up (and the app quits).
    void when(const std::string& name, std::function<bool()> ready, std::function<void()> step) {
        struct Wait {
            GtkApplicationHostTest* test;
            std::string name;
            std::function<bool()> ready;
            std::function<void()> step;
            std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 20s;
            guint source = 0;
        };
        auto* wait = new Wait{this, name, std::move(ready), std::move(step)};
        wait->source = g_timeout_add_full(G_PRIORITY_DEFAULT, 10, +[](gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            const bool ready = w->ready();
            if (!ready && std::chrono::steady_clock::now() < w->deadline) return G_SOURCE_CONTINUE;
            std::erase(w->test->steps, w->source);
            if (ready) w->step();
            else {
                w->test->host->calls.push_back("gave up: " + w->name);
                g_application_quit(G_APPLICATION(w->test->app));
            }
            return G_SOURCE_REMOVE;
        }, wait, [](gpointer data) { delete static_cast<Wait*>(data); });
        steps.push_back(wait->source);
    }
    /// Runs `step` after `delay`, the app's loop running meanwhile.
    void after(std::chrono::milliseconds delay, const std::string& name, std::function<void()> step) {
        const auto until = std::chrono::steady_clock::now() + delay;
        when(name, [until] { return std::chrono::steady_clock::now() >= until; }, std::move(step));
    }

    std::string payload(const std::string& action) const {
        return jsonText(test::plainPayload(action, server.url(""), "req-1"));
    }
    void push(const std::string& payloadText) {
        facade->onPushReceived({{"payload", payloadText}}, host, std::nullopt);
    }
    /// A window of the host's own, shown.
    void showHostWindow() {
        hostWindow = GTK_WINDOW(gtk_application_window_new(app));
        gtk_window_set_title(hostWindow, "Host");
        gtk_window_set_default_size(hostWindow, 640, 480);
        gtk_window_present(hostWindow);
    }

    std::shared_ptr<WebViewController> session() const {
        return facade && !facade->sessions.empty() ? facade->sessions.back().lock() : nullptr;
    }
    std::shared_ptr<GtkScreen> sessionScreen() const {
        auto controller = session();
        return controller ? std::dynamic_pointer_cast<GtkScreen>(controller->screen()) : nullptr;
    }
    GtkWindow* sessionWindow() const {
        auto screen = sessionScreen();
        return screen ? screen->presentationWindow() : nullptr;
    }
    /// The session shows its flow page in a mapped window.
    bool sessionPageShows() const {
        auto controller = session();
        GtkWindow* window = sessionWindow();
        return controller && window && gtk_widget_get_mapped(GTK_WIDGET(window)) && controller->webView() &&
               controller->webView()->committedUrl() == server.url("/flow");
    }
    bool isAppWindow(GtkWindow* window) const {
        for (GList* l = gtk_application_get_windows(app); l; l = l->next)
            if (l->data == window) return true;
        return false;
    }
    /// The user closes the session: its exit control, then "OK".
    void userClosesSession() {
        GtkButton* exit = sessionScreen() ? sessionScreen()->exitControl() : nullptr;
        ASSERT_TRUE(exit);
        g_signal_emit_by_name(exit, "clicked");
        when("the cancel question", [this] {
            auto alert = std::dynamic_pointer_cast<GtkAlert>(screens->visibleAlert());
            return alert && alert->presentationWindow() && gtk_widget_get_mapped(GTK_WIDGET(alert->presentationWindow()));
        }, [this] {
            auto alert = std::dynamic_pointer_cast<GtkAlert>(screens->visibleAlert());
            EXPECT_TRUE(test::clickAlertButton(*alert, "OK"));
        });
    }
    /// Whether the backend had the session's "userClosed" report, once, when the app ended.
    bool reportedUserClosed() const {
        return std::count(requestsAtEnd.begin(), requestsAtEnd.end(), R"(POST /status?key=req-1 {"status":"403"})") == 1;
    }

    test::LocalServer server;
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    GtkApplication* app = nullptr;
    GtkWindow* hostWindow = nullptr;
    std::shared_ptr<platform::Platform> platform;
    std::shared_ptr<GtkScreens> screens;
    std::shared_ptr<Facade> facade;
    std::function<void()> activate_;
    std::vector<guint> steps;
    /// What the backend got while the app ran, in order.
    test::LocalServer::Lines requestsAtEnd;
};

// A host that opens its window later (or lives in the tray) gets a push: the
// session shows in a window of its own, the application's, titled as the
// session screen and at least a phone's viewport in size; the application
// runs while it shows and ends once the user closed it and the close's report
// went out.
TEST_F(GtkApplicationHostTest, APushWhileTheHostShowsNoWindowOpensTheSessionInAWindowOfTheAppsOwn) {
    runApp([&] {
        push(payload(server.url("/flow")));
        when("the session's page", [&] { return sessionPageShows(); }, [&] {
            GtkWindow* window = sessionWindow();
            EXPECT_TRUE(isAppWindow(window)) << "the window is the application's";
            EXPECT_EQ(gtk_window_get_transient_for(window), nullptr);
            EXPECT_FALSE(gtk_window_get_modal(window));
            EXPECT_STREQ(gtk_window_get_title(window), "Verification");
            EXPECT_GE(gtk_widget_get_width(GTK_WIDGET(window)), 360);
            EXPECT_GE(gtk_widget_get_height(GTK_WIDGET(window)), 560);
            ASSERT_EQ(screens->windows().size(), 1u);
            EXPECT_EQ(screens->windows()[0]->rootScreen(), sessionScreen());
            EXPECT_EQ(facade->customView(), sessionScreen()) << "a second push would present on it";
            test::saveScreenshot(GTK_WIDGET(window), "session-without-a-host-window");
            after(300ms, "the app still runs", [&] { userClosesSession(); });
        });
    });
    EXPECT_EQ(host->calls, (Calls{"closed ByUser", "app ended"}));
    EXPECT_TRUE(reportedUserClosed()) << ::testing::PrintToString(requestsAtEnd);
}

// The payloads that end at the bootstrap: without a window of its own the
// session never appeared and the host heard nothing at all.
TEST_F(GtkApplicationHostTest, ABrokenPayloadWhileTheHostShowsNoWindowIsHeard) {
    struct Case {
        const char* name;
        std::string payload;
        const char* error;
    };
    const Case cases[] = {
        {"encrypted, without a key", R"({"id":"kx_auth","isEncrypted":1,"data":"AAAA"})", "MissingEncryptionKey"},
        {"a flow that is no web page", payload("ftp://flow.example/"), "InvalidPayload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->calls.clear();
        runApp([&] { push(c.payload); });
        EXPECT_EQ(host->calls, (Calls{"closed TranscationCompleted", std::string("error ") + c.error, "app ended"}));
    }
}

// The user closes the host's window while the session shows over it: the
// session shows on in its window, now the application's own and standing
// alone, so the application does not end under it; it ends once the user
// closed the session and the host heard it.
TEST_F(GtkApplicationHostTest, TheHostsWindowClosedMidSessionLeavesTheSessionShowingUntilItsCloseReachesTheHost) {
    runApp([&] {
        showHostWindow();
        push(payload(server.url("/flow")));
        when("the session's page", [&] { return sessionPageShows(); }, [&] {
            EXPECT_EQ(gtk_window_get_transient_for(sessionWindow()), hostWindow);
            gtk_window_close(hostWindow);  // the window manager's close: GTK destroys it
            hostWindow = nullptr;
            after(300ms, "the app still runs", [&] {
                GtkWindow* window = sessionWindow();
                ASSERT_TRUE(window);
                EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window)));
                EXPECT_TRUE(isAppWindow(window));
                EXPECT_EQ(gtk_window_get_transient_for(window), nullptr);
                EXPECT_TRUE(host->calls.empty()) << ::testing::PrintToString(host->calls);
                test::saveScreenshot(GTK_WIDGET(window), "session-after-the-host-window-closed");
                userClosesSession();
            });
        });
    });
    EXPECT_EQ(host->calls, (Calls{"closed ByUser", "app ended"}));
    EXPECT_TRUE(reportedUserClosed()) << ::testing::PrintToString(requestsAtEnd);
}

// The session's window taken away by the app, or the app quitting under it:
// the session ends as when its user closes it (no question: there is no
// window left to ask in), the host hears it and the backend gets the 403
// before the application ends, even when the session's window was the app's
// last one.
TEST_F(GtkApplicationHostTest, ASessionTakenAwayEndsHeardAndReportedBeforeTheAppEnds) {
    struct Case {
        const char* name;
        bool hostWindow;
        std::function<void()> takeAway;
    };
    const Case cases[] = {
        {"the app destroys the session's window, its last", false, [&] { gtk_window_destroy(sessionWindow()); }},
        {"the app destroys the session's window over its own", true, [&] {
             gtk_window_destroy(sessionWindow());
             // The host's window keeps the app running: the host closes it once it heard the close.
             when("the close", [&] { return !host->calls.empty(); }, [&] { gtk_window_destroy(hostWindow); });
         }},
        {"the app quits", true, [&] { g_application_quit(G_APPLICATION(app)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->calls.clear();
        runApp([&] {
            if (c.hostWindow) showHostWindow();
            push(payload(server.url("/flow")));
            when("the session's page", [&] { return sessionPageShows(); }, c.takeAway);
        });
        EXPECT_EQ(host->calls, (Calls{"closed ByUser", "app ended"}));
        EXPECT_TRUE(reportedUserClosed()) << ::testing::PrintToString(requestsAtEnd);
        EXPECT_FALSE(screens) << "torn down";
    }
}

}  // namespace
}  // namespace tavrin::gtk

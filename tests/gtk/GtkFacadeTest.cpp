// The facade's presenter on GTK 4 under Xvfb: customView() follows the real
// transient windows presented over the app's first window, including a
// window the host made itself; and the QR scanner's dialog for a refused
// camera, whose "Go to Settings" opens the desktop's camera panel; and the
// start-up clipboard check on the real clipboard.

#include "GtkTestSupport.hpp"
#include "LocalServer.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "platform/gtk/GtkPasteboard.hpp"
#include "platform/gtk/GtkScreenResources.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "platform/linux/CurlHttpClient.hpp"
#include "platform/sim/SimCamera.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/TavrinVerifyApp.hpp>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

namespace tavrin::gtk {
namespace {

using ScreenPtr = std::shared_ptr<platform::Screen>;

class GtkFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initGtk();
        auto p = std::make_shared<platform::Platform>();
        p->mainQueue = queue;
        p->screens = screens;
        p->screenResources = std::make_shared<GtkScreenResources>(screens);
        p->camera = camera;
        app = TavrinVerifyApp::create(p);
    }
    void TearDown() override {
        for (auto* w : windows) gtk_window_destroy(w);
        test::drainMainContext();
    }

    ScreenPtr make(const std::string& title) {
        auto s = screens->makeScreen(nullptr);
        s->setTitle(title);
        return s;
    }
    /// Presents `screen` on `over` and waits for its window to show.
    void present(const ScreenPtr& over, const ScreenPtr& screen) {
        bool done = false;
        over->present(screen, false, [&] { done = true; });
        ASSERT_TRUE(test::iterateUntil([&] { return done; }));
        auto* window = std::dynamic_pointer_cast<GtkScreen>(screen)->presentationWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    }
    void dismiss(const ScreenPtr& screen) {
        bool done = false;
        screen->dismiss(false, [&] { done = true; });
        ASSERT_TRUE(test::iterateUntil([&] { return done; }));
    }

    std::shared_ptr<GLibMainQueue> queue = std::make_shared<GLibMainQueue>();
    std::shared_ptr<GtkScreens> screens = std::make_shared<GtkScreens>(queue);
    std::shared_ptr<sim::SimCamera> camera = std::make_shared<sim::SimCamera>(queue);
    std::shared_ptr<TavrinVerifyApp> app;
    std::vector<GtkWindow*> windows;
};

TEST_F(GtkFacadeTest, CustomViewFollowsThePresentedWindowsFromTheFirstWindowsRoot) {
    EXPECT_EQ(app->customView(), nullptr) << "no window, no presenter";

    auto root = make("root");
    auto window = screens->makeWindow(root, 640, 480);
    windows.push_back(window->window());
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }));
    EXPECT_EQ(app->customView(), root);

    auto a = make("A"), b = make("B");
    present(root, a);
    EXPECT_EQ(app->customView(), a);
    present(a, b);
    EXPECT_EQ(app->customView(), b);
    EXPECT_EQ(gtk_window_get_transient_for(std::dynamic_pointer_cast<GtkScreen>(b)->presentationWindow()),
              std::dynamic_pointer_cast<GtkScreen>(a)->presentationWindow())
        << "B's window stands over A's";

    // A second window of the app changes nothing: the first one's chain counts.
    auto other = make("other");
    auto second = screens->makeWindow(other, 320, 240);
    windows.push_back(second->window());
    present(other, make("over other"));
    EXPECT_EQ(app->customView(), b);

    dismiss(b);
    EXPECT_EQ(app->customView(), a);
    dismiss(root);
    EXPECT_EQ(app->customView(), root);
}

// GTK aborts when its widgets are touched off its thread: the facade refuses
// such a call with one console line before anything reaches GTK, and the
// same call posted to the main queue from that thread does its work.
TEST_F(GtkFacadeTest, AnEntryFromAWorkerThreadIsRefusedAndWorksOncePostedToTheMainQueue) {
    auto root = make("root");
    auto window = screens->makeWindow(root, 640, 480);
    windows.push_back(window->window());
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }));
    test::LogCapture log;
    auto host = std::make_shared<TavrinVerifyService>();

    std::thread([&] { app->launchQrScanner(host, std::nullopt); }).join();
    test::drainMainContext();
    EXPECT_EQ(root->presentedScreen(), nullptr);
    EXPECT_TRUE(log.contains("TavrinVerifyApp::launchQrScanner was called off the main thread and is refused: "
                             "call the SDK on the thread that runs the main queue (from another thread, post the "
                             "call there: platform::current()->mainQueue->async, or g_main_context_invoke on GTK)"));

    std::thread([&] { queue->async([&] { app->launchQrScanner(host, std::nullopt); }); }).join();
    ASSERT_TRUE(test::iterateUntil([&] { return root->presentedScreen() != nullptr; }));
    dismiss(root->presentedScreen());
}

TEST_F(GtkFacadeTest, AWindowTheHostMadeIsThePresenterThroughItsPlainRoot) {
    GtkWidget* host = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(host), "Host app");
    gtk_window_set_child(GTK_WINDOW(host), gtk_label_new("the host's own content"));
    windows.push_back(GTK_WINDOW(host));
    gtk_window_present(GTK_WINDOW(host));
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(host); }));

    auto top = app->customView();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->title(), "Host app");
    EXPECT_EQ(top->presentedScreen(), nullptr);

    auto a = make("A"), b = make("B");
    present(top, a);
    present(a, b);
    EXPECT_EQ(app->customView(), b);
    EXPECT_EQ(gtk_window_get_transient_for(std::dynamic_pointer_cast<GtkScreen>(a)->presentationWindow()),
              GTK_WINDOW(host));
    EXPECT_EQ(gtk_window_get_child(GTK_WINDOW(host)) != nullptr, true) << "the host's content stays";

    dismiss(top);
    EXPECT_EQ(app->customView(), top);
}

TEST_F(GtkFacadeTest, ARefusedCameraOffersTheDesktopsCameraPanelAndTheScannerStays) {
    const auto started = test::installSettingsPanel("gnome-camera-panel.desktop", "camera");
    auto root = make("root");
    auto window = screens->makeWindow(root, 640, 480);
    windows.push_back(window->window());
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }));
    camera->setAuthorizationStatus(platform::CameraAuthorizationStatus::denied);

    struct Host : TavrinVerifyService {
        void onResultWithReqId(const std::string&, const std::string&) override { ++calls; }
        void onErrorWithError(const std::string&) override { ++calls; }
        void onClosedWithReason(const std::string&) override { ++calls; }
        void onTransactionRequestWithPayload(const boost::json::object&) override { ++calls; }
        int calls = 0;
    };
    auto host = std::make_shared<Host>();
    app->launchQrScanner(host, "key");
    auto alert = test::shownAlert(*screens);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Camera Access Denied");
    test::saveScreenshot(GTK_WIDGET(alert->presentationWindow()), "camera-access-denied");
    auto scanner = alert->presentingScreen();
    ASSERT_TRUE(scanner);
    ASSERT_TRUE(test::clickAlertButton(*alert, "Go to Settings"));
    alert.reset();

    ASSERT_TRUE(test::iterateUntil([&] { return !test::fileText(started).empty(); }));
    EXPECT_EQ(test::fileText(started), "camera\n");
    EXPECT_FALSE(screens->visibleAlert());
    EXPECT_EQ(app->customView(), scanner) << "the scanner stays";
    EXPECT_EQ(host->calls, 0);
    dismiss(root);
}

// A host that shows no window asks for the scanner: it opens in a window of
// its own, and leaving it closes that window and tells the host.
TEST_F(GtkFacadeTest, WithoutAWindowTheScannerOpensInAWindowOfItsOwn) {
    struct Host : TavrinVerifyService {
        void onErrorWithError(const std::string& error) override { calls.push_back("error " + error); }
        void onClosedWithReason(const std::string& reason) override { calls.push_back("closed " + reason); }
        std::vector<std::string> calls;
    };
    auto host = std::make_shared<Host>();
    app->launchQrScanner(host, "key");
    ASSERT_EQ(screens->windows().size(), 1u);
    auto scanner = std::dynamic_pointer_cast<GtkScreen>(screens->windows()[0]->rootScreen());
    ASSERT_TRUE(scanner);
    GtkWindow* window = scanner->presentationWindow();
    ASSERT_TRUE(test::iterateUntil([&] { return window && gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    EXPECT_STREQ(gtk_window_get_title(window), "Scan QR code");
    EXPECT_EQ(gtk_window_get_transient_for(window), nullptr);
    test::saveScreenshot(GTK_WIDGET(window), "scanner-without-a-host-window");

    GtkButton* exit = scanner->exitControl();
    ASSERT_TRUE(exit);
    g_signal_emit_by_name(exit, "clicked");
    EXPECT_EQ(host->calls, std::vector<std::string>{"closed ByUser"});
    EXPECT_EQ(scanner->presentationWindow(), nullptr);
    EXPECT_TRUE(screens->windows().empty());
    test::drainMainContext();
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 0u) << "its window is gone";
}

// A deep link another app put on the clipboard before the host started: GDK
// learns of it only through the main loop, after the check began. The check
// takes it when it arrives: the payload is fetched for the host and the
// clipboard emptied, for this app and the other one.
TEST_F(GtkFacadeTest, ALinkCopiedBeforeStartUpIsTakenAndTheClipboardEmptied) {
    test::LocalServer server;
    server.page("/transactions/7/realm", R"({"id":"from-the-clipboard"})");
    const std::string link = "https://verify.example/deeplink?base_url=" + server.url("/transactions") +
                             "&action_token=token&id=7&realm_id=realm";
    GdkDisplay* other = gdk_display_open(g_getenv("DISPLAY"));
    ASSERT_TRUE(other);
    gdk_clipboard_set_text(gdk_display_get_clipboard(other), link.c_str());
    gdk_display_flush(other);
    // The app's own connection, opened after the other app copied the link.
    GdkDisplay* display = gdk_display_open(g_getenv("DISPLAY"));
    ASSERT_TRUE(display);

    Dispatch dispatch(1);
    auto p = std::make_shared<platform::Platform>();
    p->mainQueue = queue;
    p->screens = screens;
    p->pasteboard = std::make_shared<GtkPasteboard>(display);
    p->http = std::make_shared<linux_::CurlHttpClient>(dispatch.makeSerial("http"));
    auto facade = TavrinVerifyApp::create(p);
    struct Host : TavrinVerifyService {
        void onTransactionRequestWithPayload(const boost::json::object& payload) override {
            std::lock_guard lock(mutex);
            payloads.push_back(payload);
        }
        void onErrorWithError(const std::string& error) override {
            std::lock_guard lock(mutex);
            errors.push_back(error);
        }
        std::size_t received() {
            std::lock_guard lock(mutex);
            return payloads.size() + errors.size();
        }
        std::mutex mutex;
        std::vector<boost::json::object> payloads;
        std::vector<std::string> errors;
    };
    auto host = std::make_shared<Host>();
    test::LogCapture log;

    facade->sdkInit(host, false);
    // A second check while the first waits leaves the link to it.
    facade->sdkInit(host, false);

    ASSERT_TRUE(test::iterateUntil([&] { return host->received() > 0; }));
    test::iterateFor(std::chrono::milliseconds(300));
    ASSERT_EQ(host->payloads.size(), 1u) << ::testing::PrintToString(host->errors);
    EXPECT_TRUE(host->errors.empty()) << ::testing::PrintToString(host->errors);
    const auto fetched = boost::json::parse(std::string(host->payloads[0].at("payload").as_string()));
    EXPECT_EQ(fetched, boost::json::parse(R"({"id":"from-the-clipboard"})"));
    EXPECT_EQ(p->pasteboard->string(), "") << "the clipboard is emptied";
    EXPECT_EQ(test::readClipboardText(gdk_display_get_clipboard(other)), "") << "for the other app too";
    facade.reset();
    p.reset();
    test::drainMainContext();
    gdk_display_close(display);
    gdk_display_close(other);
}

}  // namespace
}  // namespace tavrin::gtk

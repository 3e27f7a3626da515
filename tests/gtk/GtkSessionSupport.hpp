#pragma once

// The session screen on WebKitGTK under Xvfb, made as the storyboard scene
// makes it and presented over a GTK window, with the GTK platform and
// simulated stand-ins for biometrics, passkeys, face verification, location,
// the network path and the URL opener; pages come from a LocalServer.

#include "GtkTestSupport.hpp"
#include "LocalServer.hpp"

#include "platform/gtk/GtkPlatform.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "platform/sim/SimFaceVerification.hpp"
#include "platform/sim/SimLocalAuthentication.hpp"
#include "platform/sim/SimLocation.hpp"
#include "platform/sim/SimNetworkPathMonitorFactory.hpp"
#include "platform/sim/SimPasskeyAuthenticator.hpp"
#include "platform/sim/SimUrlOpener.hpp"
#include "support/SessionScreenSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tavrin::test {

class GtkSessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        initGtk();
        linux_::LinuxPlatformOptions options;
        options.bundleIdentifier = "com.example.sessionhost";
        options.shortVersionString = "1.0";
        options.backgroundThreads = 2;
        auto p = gtk::makePlatform({options, nullptr, gtk::Authenticators::none});
        auto mainQueue = std::dynamic_pointer_cast<platform::MainQueue>(p->mainQueue);
        ASSERT_TRUE(mainQueue);
        p->localAuthentication = std::make_shared<sim::SimLocalAuthentication>(*p->dispatch);
        authenticator = std::make_shared<sim::SimPasskeyAuthenticator>(mainQueue, dir.path() / "passkeys");
        p->authenticator = authenticator;
        p->faceVerification = std::make_shared<sim::SimFaceVerification>(
            p->mainQueue, p->dispatch->makeSerial("FaceVerification.vendor"), p->screens);
        location = std::make_shared<sim::SimLocationServices>(p->mainQueue);
        p->location = location;
        p->networkPath = std::make_shared<sim::SimNetworkPathMonitorFactory>(
            platform::NetworkPath{platform::PathStatus::satisfied, {platform::InterfaceType::wifi}});
        p->urlOpener = opener;
        opener->registerScheme("uaepass");
        platform = p;
        platform::install(platform);
        screens = std::dynamic_pointer_cast<gtk::GtkScreens>(p->screens);
        ASSERT_TRUE(screens);
        root = screens->makeScreen(nullptr);
        root->setTitle("host");
        window = screens->makeWindow(root, 480, 720);
        ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }));
    }
    void TearDown() override {
        session = {};
        if (root) root->dismiss(false, {});
        iterateFor(std::chrono::milliseconds(100));
        if (window && window->window()) gtk_window_destroy(window->window());
        drainMainContext();
        platform::install(nullptr);
    }

    /// A session screen as the "WebViewController" scene makes it (a
    /// container filling the screen's view, handed over as "appWeb"), without
    /// the realtime channel (its flow page is the local server's `flowPath`,
    /// so the server's origin is the session's own), presented on the host's
    /// root; returns once the web view is in place. With Connect::held the
    /// bootstrap stops where the channel would connect and the test loads
    /// pages itself; with Connect::skipped the flow's page loads at once.
    /// `trust` is what the host declares, as the facade would set it.
    void openSession(Connect connect = Connect::held, const std::string& flowPath = "/flow", TrustSettings trust = {}) {
        openSessionAt(server.url(flowPath), connect, std::move(trust));
    }
    /// The same with the flow's page at `flowUrl`.
    void openSessionAt(const std::string& flowUrl, Connect connect = Connect::held, TrustSettings trust = {}) {
        session.controller = OfflineSessionController::create(platform, connect);
        session.controller->trust().setHostTrust(std::move(trust));
        session.screen = screens->makeScreen(session.controller);
        session.screen->setTitle("Verification");
        session.screen->view()->setFrame(window->bounds());
        session.container = screens->makeView();
        session.container->setFrame(session.screen->view()->bounds());
        session.screen->view()->addSubview(session.container);
        session.controller->attach(session.screen, session.container);
        session.controller->payload = heldPayload(flowUrl);
        session.controller->tavrinVerifyService = host;
        root->present(session.screen, true);
        ASSERT_TRUE(iterateUntil([&] { return session.controller->webView() != nullptr; }));
    }
    bool sessionShows() const { return session.screen && root->presentedScreen() == session.screen; }

    /// Evaluates `script` in the session's page; its text result.
    std::optional<std::string> evaluate(const std::string& script) {
        bool done = false;
        std::optional<std::string> out;
        session.controller->webView()->evaluateJavaScript(
            script, [&](const std::optional<std::string>& text, const std::optional<Error>& error) {
                done = true;
                out = text;
                EXPECT_FALSE(error) << script << ": " << (error ? error->text() : "");
            });
        EXPECT_TRUE(iterateUntil([&] { return done; }, std::chrono::seconds(30))) << script;
        return out;
    }

    TempDir dir;
    std::shared_ptr<sim::SimPasskeyAuthenticator> authenticator;
    std::shared_ptr<sim::SimLocationServices> location;
    std::shared_ptr<sim::SimUrlOpener> opener = std::make_shared<sim::SimUrlOpener>();
    std::shared_ptr<platform::Platform> platform;
    std::shared_ptr<gtk::GtkScreens> screens;
    std::shared_ptr<platform::Screen> root;
    std::shared_ptr<gtk::GtkScreenWindow> window;
    LocalServer server;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    SessionScreen session;
};

}  // namespace tavrin::test

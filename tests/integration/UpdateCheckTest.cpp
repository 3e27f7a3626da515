// The forced update check of the facade against a local HTTPS lookup server
// that the curl client trusts through a test CA.

#include "HttpPeerSupport.hpp"

#include "platform/linux/CurlHttpClient.hpp"

#include <tavrin/TavrinVerifyApp.hpp>
#include <tavrin/platform/HttpClient.hpp>

#include <functional>

namespace tavrin::test {
namespace {

/// A host that records what it hears.
class RecordingHost final : public TavrinVerifyService {
public:
    // Appends each error in the order the facade reports it, so a test can compare the whole list
    // and then clear it before its next case.
    void onErrorWithError(const std::string& error) override { errors.push_back(error); }
    std::vector<std::string> errors;
};

/// A self-signed certificate for 127.0.0.1, made once per run.
struct TestCertificate {
    // Declared before key and cert because members initialize in declaration order, and both paths
    // are built from dir.path().
    TempDir dir;
    std::string key = (dir.path() / "key.pem").string();
    std::string cert = (dir.path() / "cert.pem").string();
    TestCertificate() {
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                    "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    }
};

// One certificate and one HTTPS peer serve the whole suite. Each test then gets its own curl
// client that trusts that certificate, its own window, its own recording host and its own log
// capture.
class UpdateCheckTest : public SimDeviceTest {
protected:
    static void SetUpTestSuite() {
        // The peer and certificate stay null when the node peers are missing. SetUp checks the
        // same condition with TAVRIN_REQUIRE_PEER before it reads certificate.
        if (missingNodePeers()) return;
        certificate = new TestCertificate();
        // The peer gets the certificate and key paths under TLS_CERT and TLS_KEY, so it serves
        // HTTPS with the same certificate the client is given as trusted.
        peer = new HttpPeer({{"TLS_CERT", certificate->cert}, {"TLS_KEY", certificate->key}});
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when SetUpTestSuite returned
        // early. Resetting both to null keeps later code from reaching freed objects.
        delete peer;
        delete certificate;
        peer = nullptr;
        certificate = nullptr;
    }

    void SetUp() override {
        TAVRIN_REQUIRE_PEER(missingNodePeers());
        // The client's callbacks run on their own serial queue named "http-callbacks", and its
        // trustedCertificates option points at the suite's certificate.
        device.platform->http = std::make_shared<linux_::CurlHttpClient>(
            device.dispatch->makeSerial("http-callbacks"),
            linux_::CurlHttpClient::Options{.trustedCertificates = certificate->cert});
        root = device.screens->setUpSingleWindowApp();
        // Registers the https scheme with the URL opener, which the Update Now tests then read
        // back through opened().
        device.urlOpener->registerScheme("https");
        installPlatform();
    }

    /// A facade of a host app at `hostVersion` whose lookup answers `body`.
    std::shared_ptr<TavrinVerifyApp> facade(const std::string& hostVersion, const std::string& lookupPath,
                                            const std::string& bundleId = "com.tavrin.demo",
                                            std::chrono::milliseconds timeLimit = std::chrono::seconds(30)) {
        // Each call replaces the app bundle, so the facade created here reads hostVersion and
        // bundleId. Both the lookup and the app page sit on the peer's https base. The app page is
        // "/app/id", to which the trackId is appended, for example "/app/id1468293".
        device.platform->appBundle = std::make_shared<sim::SimAppBundle>(dir.path(), bundleId, hostVersion);
        installPlatform();
        return TavrinVerifyApp::create(device.platform, {.lookupUrl = peer->base("https") + lookupPath,
                                                         .appPageUrl = peer->base("https") + "/app/id",
                                                         .lookupTimeLimit = timeLimit});
    }

    // answer(200, body) gives a path the peer answers with that status and body. The marker
    // segment makes each case's request distinct, so waitForRequest and countBefore can find it.
    // The facade then appends "?bundleId=…" after "/lookup".
    static std::string lookup(std::string_view body, const std::string& marker) {
        return answer(200, body) + "/" + marker + "/lookup";
    }

    // Returns null when no alert is showing; the tests rely on this in both ASSERT_EQ and
    // EXPECT_FALSE.
    std::shared_ptr<platform::AlertController> alert() { return device.screens->visibleAlert(); }

    // static inline gives one instance per suite, shared by every test and created before any
    // SetUp runs.
    static inline TestCertificate* certificate = nullptr;
    static inline HttpPeer* peer = nullptr;
    std::shared_ptr<platform::Screen> root;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    LogCapture log;
};

// The versions are compared as text: any difference marks an update, even "1.2.0" against "1.2".
// The dialog appears only when trackId is a JSON integer; a string, a fraction or a missing key
// shows none.
TEST_F(UpdateCheckTest, VersionTextsThatDifferMarkAnUpdateAndATrackIdShowsTheDialog) {
    struct Case {
        const char* name;
        std::string store;
        std::string host;
        std::string trackId;  // JSON text, empty: no key
        bool dialog;
    } cases[] = {
        {"newer host", "1.9", "2.0", "1468293", true},
        {"same number, other text", "1.2.0", "1.2", "1468293", true},
        {"no trackId", "1.9", "2.0", "", false},
        {"trackId as text", "1.9", "2.0", "\"1468293\"", false},
        {"trackId not whole", "1.9", "2.0", "12.5", false},
    };
    // Numbers the markers "differ-0" through "differ-4", so no case can pick up an earlier case's
    // request.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the first case this builds
        // {"resultCount":1,"results":[{"version":"1.9","trackId":1468293}]}.
        std::string body = R"({"resultCount":1,"results":[{"version":")" + c.store + "\"";
        if (!c.trackId.empty()) body += R"(,"trackId":)" + c.trackId;
        body += "}]}";
        const std::string marker = "differ-" + std::to_string(n++);
        auto app = facade(c.host, lookup(body, marker));

        // Passing true forces the check. updateAvailable is read as soon as this returns, so the
        // lookup must have been answered by then.
        app->sdkInit(host, true);

        EXPECT_TRUE(app->updateAvailable);
        EXPECT_TRUE(log.contains("App store version -> " + c.store + " current version -> " + c.host));
        // The peer reports requests from its own thread, so the test waits for the marker instead
        // of reading the list at once.
        auto request = peer->waitForRequest(marker);
        ASSERT_TRUE(request);
        EXPECT_NE(request->url.find("/lookup?bundleId=com.tavrin.demo"), std::string::npos) << request->url;
        EXPECT_EQ(request->method, "GET");
        // The dialog is only presented once the main loop has run.
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(alert() != nullptr, c.dialog);
        if (c.dialog) {
            EXPECT_EQ(alert()->title(), "Update Available");
            EXPECT_EQ(alert()->message(), "A new version of the app is available. Please update to continue using.");
            ASSERT_EQ(alert()->actions().size(), 1u);
            EXPECT_EQ(alert()->actions()[0].title, "Update Now");
            // Dismissing the alert and running the loop leaves no alert behind for the next case.
            alert()->dismiss(false);
            device.mainLoop->runUntilIdle();
        }
        // Every push is refused from now on, and nothing else happens.
        app->onPushReceived({{"payload", R"({"id":"kx_auth"})"}}, host, std::nullopt);
        EXPECT_EQ(host->errors, std::vector<std::string>{"appUpdateRequired"});
        host->errors.clear();
    }
}

// A missing, non-text or misplaced version leaves the mark unset and logs no error. Only a body
// that is not JSON, or a failed fetch, logs "Error checking for updates: ".
TEST_F(UpdateCheckTest, AnswersOfOtherFormsChangeNothing) {
    struct Case {
        const char* name;
        std::string path;
        bool errorLine;
    } cases[] = {
        {"no version", lookup(R"({"results":[{"trackId":1}]})", "no-version"), false},
        {"version not text", lookup(R"({"results":[{"version":2}]})", "version-number"), false},
        {"empty results", lookup(R"({"results":[]})", "empty"), false},
        {"results not objects", lookup(R"({"results":["1.9"]})", "strings"), false},
        {"top level a list", lookup(R"([{"version":"1.9"}])", "list"), false},
        {"body not JSON", lookup("<html>busy</html>", "html"), true},
        {"fetch fails", "/drop/lookup", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = facade("2.0", c.path);
        other->sdkInit(host, true);
        EXPECT_FALSE(other->updateAvailable);
        bool errorLine = false;
        // rfind with position 0 is a starts-with test. The log is not cleared between cases, so
        // the two cases that expect an error line come last; placed earlier, their line would be
        // seen by every later case.
        for (const auto& line : log.lines()) errorLine = errorLine || line.rfind("Error checking for updates: ", 0) == 0;
        EXPECT_EQ(errorLine, c.errorLine);
        EXPECT_FALSE(alert());
    }
    // No case in this test sends anything to the host.
    EXPECT_TRUE(host->errors.empty());
}

// The JSON is 43 bytes plus 360 blanks, 403 bytes in all. At one byte per 100 ms that takes about
// 40.3 s, against a time limit of 1 s.
TEST_F(UpdateCheckTest, AStoreThatTricklesItsAnswerIsGivenUpAtTheTimeLimit) {
    // One byte every 100 ms: never silent long enough for the no-progress
    // limit, and done only after about 40 s.
    const std::string body = R"({"results":[{"version":"9.9","trackId":1}]})" + std::string(360, ' ');
    auto app = facade("1.0", lookup(body, "trickle") + "/trickle/100", "com.tavrin.demo", std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    app->sdkInit(host, true);
    const auto took = std::chrono::steady_clock::now() - start;
    // 15 s sits well below the roughly 40 s a full answer needs, so passing shows the limit cut
    // the lookup short.
    EXPECT_LT(took, std::chrono::seconds(15)) << "the lookup ran past its limit";
    EXPECT_FALSE(app->updateAvailable);
    EXPECT_FALSE(alert());
    bool timedOut = false;
    // Only a line that both starts with the error prefix and carries the timeout text counts.
    for (const auto& line : log.lines())
        timedOut = timedOut || (line.rfind("Error checking for updates: ", 0) == 0 &&
                                line.find("The request timed out.") != std::string::npos);
    EXPECT_TRUE(timedOut) << ::testing::PrintToString(log.lines());
}

TEST_F(UpdateCheckTest, EqualVersionsAfterAnEarlierDifferenceLeaveTheMark) {
    auto app = facade("2.0", lookup(R"({"results":[{"version":"1.9"}]})", "mark"));
    auto equal = facade("1.9", lookup(R"({"results":[{"version":"1.9"}]})", "equal"));
    // The comma expression runs sdkInit first and then tests the mark: equal texts, 1.9 against
    // 1.9, leave it unset.
    EXPECT_TRUE((equal->sdkInit(host, true), !equal->updateAvailable)) << "equal texts mark nothing";

    // The facade reads the bundle's version through device.platform at each sdkInit, so swapping
    // appBundle changes what the next check compares; the log line checked below shows 1.9 being
    // read.
    device.platform->appBundle = std::make_shared<sim::SimAppBundle>(dir.path(), "com.tavrin.demo", "2.0");
    app->sdkInit(host, true);
    ASSERT_TRUE(app->updateAvailable);
    // The host app is now at the store's version; the facade's mark stays.
    device.platform->appBundle = std::make_shared<sim::SimAppBundle>(dir.path(), "com.tavrin.demo", "1.9");
    app->sdkInit(host, true);
    EXPECT_TRUE(log.contains("App store version -> 1.9 current version -> 1.9"));
    // Once set, the mark is not cleared by a later check that finds equal texts.
    EXPECT_TRUE(app->updateAvailable);
    app->onPushReceived({{"payload", R"({"id":"kx_auth"})"}}, host, std::nullopt);
    EXPECT_EQ(host->errors, std::vector<std::string>{"appUpdateRequired"});
}

TEST_F(UpdateCheckTest, WithoutForceUpdateNoLookupIsMade) {
    auto app = facade("2.0", lookup(R"({"results":[{"version":"1.9","trackId":1}]})", "not-forced"));
    // Passing false means no lookup is made, so no mark can be set.
    app->sdkInit(host, false);
    EXPECT_FALSE(app->updateAvailable);
    // A later request shows that the unforced start-up sent nothing before it.
    auto sentinel = facade("2.0", lookup(R"({"results":[{"version":"2.0"}]})", "sentinel-unforced"));
    sentinel->sdkInit(host, true);
    // The peer sees requests in order, so zero "not-forced" requests before the sentinel's means
    // the unforced start-up sent none.
    EXPECT_EQ(peer->countBefore("not-forced", "sentinel-unforced"), 0u);
    std::size_t versionLines = 0;
    // The bool adds 1 for each line that starts with the prefix; the sentinel's check is the only
    // one expected.
    for (const auto& line : log.lines()) versionLines += line.rfind("App store version -> ", 0) == 0;
    EXPECT_EQ(versionLines, 1u) << "only the sentinel's";
}

TEST_F(UpdateCheckTest, OnlyHttpsAddressesAreUsed) {
    device.platform->appBundle = std::make_shared<sim::SimAppBundle>(dir.path(), "com.tavrin.demo", "2.0");
    installPlatform();
    auto app = TavrinVerifyApp::create(
        device.platform,
        {.lookupUrl = peer->base("http") + lookup(R"({"results":[{"version":"1.9"}]})", "plain"),
         .appPageUrl = "http://store.test/app/id"});
    // The plain-HTTP lookup address is refused before any request, and the log line names the full
    // address.
    app->sdkInit(host, true);
    EXPECT_FALSE(app->updateAvailable) << "a plain-HTTP answer must not mark an update";
    EXPECT_TRUE(log.contains("Update check skipped: the app-store lookup address is not an https URL: " +
                             peer->base("http") + lookup(R"({"results":[{"version":"1.9"}]})", "plain")));

    // A plain-HTTP app page is not opened, the check still runs again.
    auto https = TavrinVerifyApp::create(
        device.platform, {.lookupUrl = peer->base("https") + lookup(R"({"results":[{"version":"1.9","trackId":7}]})",
                                                                    "page-plain"),
                          .appPageUrl = "http://store.test/app/id"});
    https->sdkInit(host, true);
    device.mainLoop->runUntilIdle();
    ASSERT_TRUE(alert());
    device.screens->tapAlertAction("Update Now");
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(device.urlOpener->opened().empty());
    // The page address logged is the configured page with trackId 7 appended.
    EXPECT_TRUE(log.contains("The app page is not an https URL and is not opened: http://store.test/app/id7"));
}

TEST_F(UpdateCheckTest, UpdateNowOpensTheAppPageAndChecksAgain) {
    auto app = facade("2.0", lookup(R"({"results":[{"version":"1.9","trackId":1468293}]})", "update-now"));
    app->sdkInit(host, true);
    device.mainLoop->runUntilIdle();
    ASSERT_TRUE(alert());

    ASSERT_TRUE(device.screens->tapAlertAction("Update Now"));
    device.mainLoop->runUntilIdle();

    // The page opened is the configured "/app/id" followed by the trackId 1468293.
    EXPECT_EQ(device.urlOpener->opened(), std::vector<std::string>{peer->base("https") + "/app/id1468293"});
    // The peer's output reaches the test on its own thread: wait for the line.
    auto lookups = [&] {
        std::size_t n = 0;
        for (const auto& r : peer->requests()) n += r.url.find("/update-now/lookup") != std::string::npos;
        return n;
    };
    // Polls up to 1000 times at 10 ms, about 10 s, for the second lookup that tapping Update Now
    // starts.
    for (int i = 0; i < 1000 && lookups() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(lookups(), 2u);
    // Still behind the store: the dialog comes back.
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "Update Available");
}

TEST_F(UpdateCheckTest, AHostWithoutABundleIdentifierStillLooksUpWithAnEmptyValue) {
    auto app = facade("2.0", lookup(R"({"results":[{"version":"1.9","trackId":7}]})", "no-bundle-id"), "");
    app->sdkInit(host, true);
    auto request = peer->waitForRequest("no-bundle-id");
    ASSERT_TRUE(request);
    const std::string query = "/lookup?bundleId=";
    // Guards the substr below, which would throw if its start lay past the end of the URL.
    ASSERT_GE(request->url.size(), query.size());
    // With an empty bundle id, the URL ends right after "bundleId=".
    EXPECT_EQ(request->url.substr(request->url.size() - query.size()), query) << request->url;
    EXPECT_TRUE(app->updateAvailable);
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(alert());
}

TEST_F(UpdateCheckTest, AnEmptyVersionTextLooksNothingUpAndLogsNothing) {
    auto app = facade("", lookup(R"({"results":[{"version":"1.9","trackId":7}]})", "blank-version"));
    const auto linesBefore = log.lines().size();
    app->sdkInit(host, true);
    EXPECT_FALSE(app->updateAvailable);
    // An empty host version makes sdkInit return without a lookup and without any log line.
    EXPECT_EQ(log.lines().size(), linesBefore) << ::testing::PrintToString(log.lines());
    device.mainLoop->runUntilIdle();
    EXPECT_FALSE(alert());
    // A later lookup shows that nothing was sent before it.
    auto sentinel = facade("2.0", lookup(R"({"results":[{"version":"2.0"}]})", "sentinel-after-blank"));
    sentinel->sdkInit(host, true);
    // Zero "blank-version" requests before the sentinel's shows the empty version sent nothing.
    EXPECT_EQ(peer->countBefore("blank-version", "sentinel-after-blank"), 0u);
    EXPECT_TRUE(host->errors.empty());
}

TEST_F(UpdateCheckTest, AnUpdateWithNoScreenToShowItsDialogOnStillRefusesPushes) {
    struct Case {
        const char* name;
        std::function<void()> takeTheScreenAway;
    } cases[] = {
        {"window without a root screen",
         [&] { std::static_pointer_cast<sim::SimWindow>(device.screens->windows().front())->setRootScreen(nullptr); }},
        {"no screens at all",
         [&] {
             // Removes the screens service altogether and reinstalls the platform without it.
             device.platform->screens = nullptr;
             installPlatform();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = facade("2.0", lookup(R"({"results":[{"version":"1.9","trackId":1468293}]})", unique("no-screen")));
        c.takeTheScreenAway();
        // Watches the facade without keeping it alive, so its release can be checked after reset.
        std::weak_ptr<TavrinVerifyApp> weak = app;

        app->sdkInit(host, true);
        device.mainLoop->runUntilIdle();

        // The mark is set even though no dialog could be shown.
        EXPECT_TRUE(app->updateAvailable);
        EXPECT_TRUE(log.contains("App store version -> 1.9 current version -> 2.0"));
        EXPECT_FALSE(device.screens->visibleAlert());
        app->onPushReceived({{"payload", R"({"id":"kx_auth"})"}}, host, std::nullopt);
        EXPECT_EQ(host->errors, std::vector<std::string>{"appUpdateRequired"});
        host->errors.clear();
        // The dialog that could not be shown holds nothing: its action kept
        // the facade, and it is gone with the facade's last owner.
        app.reset();
        device.mainLoop->runUntilIdle();
        // The facade is freed once the main loop goes idle after its last owner lets go.
        EXPECT_TRUE(weak.expired());
    }
}

}  // namespace
}  // namespace tavrin::test

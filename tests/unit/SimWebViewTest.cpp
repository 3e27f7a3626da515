// The simulated browser engine and location service that the session screen
// tests stand on: handler registration, evaluation completions, one policy
// decision per request, data-store purges, the permission question.

#include "support/TestSupport.hpp"

#include <tavrin/platform/LocationManager.hpp>
#include <tavrin/platform/WebView.hpp>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace json = boost::json;
using platform::NavigationActionPolicy;

// Records a message as its name and serialized body, and who posted it as "main" or "frame", the
// origin, then "in" and the top origin.
struct Recorder : platform::ScriptMessageHandler, platform::NavigationDelegate, platform::LocationManagerDelegate {
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override {
        messages.push_back(message.name + " " + json::serialize(message.body));
        std::string poster = std::string(message.isMainFrame ? "main " : "frame ") + message.origin + " in " +
                             message.topOrigin;
        // The frames between the posting frame and the top document.
        for (std::size_t i = 0; i + 1 < message.ancestorOrigins.size(); ++i)
            poster += " through " + message.ancestorOrigins[i];
        posters.push_back(poster);
    }
    void decidePolicyForNavigationAction(const std::shared_ptr<platform::WebView>&, const platform::NavigationAction&,
                                         platform::PolicyDecisionHandler decide) override {
        // Answers twice to show that only the first decision counts; the sim still counts both
        // calls.
        decide(NavigationActionPolicy::cancel);
        decide(NavigationActionPolicy::allow);
    }
    void didChangeAuthorization(platform::LocationManager&, platform::LocationAuthorizationStatus status) override {
        statuses.push_back(static_cast<int>(status));
    }
    std::vector<std::string> messages;
    std::vector<std::string> posters;
    std::vector<int> statuses;
};

class SimWebViewTest : public test::SimDeviceTest {};

TEST_F(SimWebViewTest, HandlersAreHeldWeaklyUniqueByNameAndRemovable) {
    auto configuration = device.webViews->makeConfiguration();
    auto recorder = std::make_shared<Recorder>();
    EXPECT_TRUE(configuration->addScriptMessageHandler(recorder, "a"));
    // A second handler under a name already taken is refused.
    EXPECT_FALSE(configuration->addScriptMessageHandler(recorder, "a"));
    EXPECT_TRUE(configuration->addScriptMessageHandler(recorder, "b"));
    auto view = std::static_pointer_cast<sim::SimWebView>(device.webViews->makeWebView({}, configuration));
    // Key order as the page wrote it.
    EXPECT_TRUE(view->postMessage("a", json::parse(R"({"z":1,"a":[true,null]})")));
    configuration->removeScriptMessageHandler("a");
    // postMessage returns false when no handler is registered under the name.
    EXPECT_FALSE(view->postMessage("a"));
    EXPECT_EQ(configuration->scriptMessageHandlerNames(), std::vector<std::string>{"b"});
    EXPECT_EQ(recorder->messages, std::vector<std::string>{R"(a {"z":1,"a":[true,null]})"});
    // The configuration holds handlers weakly, so dropping the last owner silences "b" while its
    // name stays registered.
    recorder.reset();
    EXPECT_FALSE(view->postMessage("b")) << "a handler that is gone hears nothing";
}

TEST_F(SimWebViewTest, MessagesCarryThePostingFrameAndTheOriginsOfItsDocumentAndTopDocument) {
    auto configuration = device.webViews->makeConfiguration();
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(configuration->addScriptMessageHandler(recorder, "a"));
    auto view = std::static_pointer_cast<sim::SimWebView>(device.webViews->makeWebView({}, configuration));
    // Before any commit the origin and top origin are empty, giving "main  in ".
    view->postMessage("a");  // nothing shown yet
    view->load({"HTTPS://Flow.Example:443/start"});
    view->postMessage("a");  // the load is provisional: still nothing shows
    EXPECT_EQ(view->url(), "HTTPS://Flow.Example:443/start");
    EXPECT_EQ(view->committedUrl(), std::nullopt);
    view->fireDidCommitNavigation();
    EXPECT_EQ(view->committedUrl(), "HTTPS://Flow.Example:443/start");
    // After commit the origin is normalised: scheme and host lower-cased and the default port 443
    // dropped, while url() keeps the text as loaded.
    view->postMessage("a");
    // A non-default port such as 8080 stays in the origin.
    view->postMessage("a", nullptr, {"http://ads.example:8080/frame", "https://flow.example/start"});
    // about:blank and a sandboxed frame (the fourth field) both post with an empty origin.
    view->postMessage("a", nullptr, {"about:blank", "https://flow.example/start"});
    view->postMessage("a", nullptr, {"https://flow.example/inner", "https://flow.example/", {"https://ads.example/w"}});
    view->postMessage("a", nullptr, {"https://flow.example/sandboxed", "https://flow.example/", {}, true});
    // Committing a new URL or showing a document replaces the top origin used for later main-frame
    // messages.
    view->fireDidCommitNavigation("https://other.example/");
    view->postMessage("a");
    view->showDocument("https://flow.example/back");
    view->postMessage("a");
    EXPECT_EQ(recorder->posters, (std::vector<std::string>{
                                     "main  in ",
                                     "main  in ",
                                     "main https://flow.example in https://flow.example",
                                     "frame http://ads.example:8080 in https://flow.example",
                                     "frame  in https://flow.example",
                                     "frame https://flow.example in https://flow.example through https://ads.example",
                                     "frame  in https://flow.example",
                                     "main https://other.example in https://other.example",
                                     "main https://flow.example in https://flow.example",
                                 }));
}

TEST_F(SimWebViewTest, EvaluationsCompleteLaterInOrderAndPolicyIsDecidedOnce) {
    auto view = std::static_pointer_cast<sim::SimWebView>(
        device.webViews->makeWebView({}, device.webViews->makeConfiguration()));
    std::vector<std::string> done;
    // Holds evaluations until the test completes or fails them by their index in call order, 0 for
    // one() and 1 for two().
    view->setCompletesEvaluations(false);
    view->evaluateJavaScript("one()", [&](auto result, auto) { done.push_back("one " + result.value_or("nil")); });
    view->evaluateJavaScript("two()", [&](auto, auto error) { done.push_back("two " + error->domain()); });
    EXPECT_TRUE(view->failEvaluation(1, Error("WKErrorDomain", 4)));
    EXPECT_TRUE(view->completeEvaluation(0, "1"));
    // An evaluation can be settled only once; a second completion is refused.
    EXPECT_FALSE(view->completeEvaluation(0, "again"));
    EXPECT_TRUE(done.empty()) << "never before the call returns";
    device.mainLoop->runUntilIdle();
    // Callbacks run on the main loop in the order the evaluations were settled, not the order they
    // were started.
    EXPECT_EQ(done, (std::vector<std::string>{"two WKErrorDomain", "one 1"}));

    // Without a navigation delegate every request is allowed.
    EXPECT_EQ(view->requestPolicy({"https://a.example/", std::nullopt})->decision, NavigationActionPolicy::allow)
        << "no delegate: allowed";
    auto recorder = std::make_shared<Recorder>();
    view->setNavigationDelegate(recorder);
    auto request = view->requestPolicy({"https://a.example/", platform::FrameInfo{}});
    EXPECT_EQ(request->decision, NavigationActionPolicy::cancel);
    // The first decision, cancel, is kept although the delegate answered twice.
    EXPECT_EQ(request->calls, 2);
}

TEST_F(SimWebViewTest, DataStoreGivesAndRemovesOnlyTheKindsAskedFor) {
    auto store = device.webViews->dataStore();
    // One record holding two data kinds, cookies and disk cache.
    store->addRecord({"a.example", platform::WebsiteDataType::cookies | platform::WebsiteDataType::diskCache});
    std::vector<platform::WebsiteDataRecord> got;
    store->fetchDataRecords(platform::WebsiteDataType::cookies, [&](auto records) { got = std::move(records); });
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(got.size(), 1u);
    // The fetched record lists only the kind asked for, not everything the site stores.
    EXPECT_EQ(platform::describe(got[0]), "<WebsiteDataRecord: displayName = a.example; dataTypes = { Cookies }>");
    store->removeData(got[0].dataTypes, got, {});
    ASSERT_EQ(store->records().size(), 1u);
    // Removing the cookie kind leaves the record in the store with only its disk cache.
    EXPECT_EQ(store->records()[0].dataTypes, platform::WebsiteDataTypes(platform::WebsiteDataType::diskCache));
}

TEST_F(SimWebViewTest, LocationPermissionQuestionAndChangesReachTheDelegateLater) {
    auto manager = device.location->makeLocationManager();
    auto recorder = std::make_shared<Recorder>();
    manager->setDelegate(recorder);
    manager->requestWhenInUseAuthorization();
    EXPECT_TRUE(device.location->isAskingForAuthorization());
    // answerAuthorization returns true while a question is pending; the delegate hears nothing
    // until the loop runs.
    EXPECT_TRUE(device.location->answerAuthorization(false));
    EXPECT_TRUE(recorder->statuses.empty());
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(recorder->statuses, std::vector<int>{static_cast<int>(platform::LocationAuthorizationStatus::denied)});
    EXPECT_EQ(manager->authorizationStatus(), platform::LocationAuthorizationStatus::denied);
    manager->requestWhenInUseAuthorization();
    // Once the status is decided, asking again shows no new question.
    EXPECT_FALSE(device.location->isAskingForAuthorization()) << "asked once only";
}

}  // namespace
}  // namespace tavrin

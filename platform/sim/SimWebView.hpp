#pragma once

#include <tavrin/Export.h>

// A headless browser engine for tests: no page runs. The test stands in for
// the page and the network: it posts script messages, reads the scripts that
// were evaluated and completes or fails them, fires the navigation events and
// policy requests, and sees loads, stops and data purges.

#include "SimScreens.hpp"

#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/WebView.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::sim {

class TAVRIN_API SimWebViewConfiguration final : public platform::WebViewConfiguration {
public:
    bool allowsInlineMediaPlayback() const override { return inline_; }
    void setAllowsInlineMediaPlayback(bool allows) override { inline_ = allows; }
    bool allowsAirPlayForMediaPlayback() const override { return airPlay_; }
    void setAllowsAirPlayForMediaPlayback(bool allows) override { airPlay_ = allows; }
    bool allowsPictureInPictureMediaPlayback() const override { return pictureInPicture_; }
    void setAllowsPictureInPictureMediaPlayback(bool allows) override { pictureInPicture_ = allows; }
    platform::MediaTypes mediaTypesRequiringUserActionForPlayback() const override { return userAction_; }
    void setMediaTypesRequiringUserActionForPlayback(platform::MediaTypes types) override { userAction_ = types; }

    bool addScriptMessageHandler(std::weak_ptr<platform::ScriptMessageHandler> handler,
                                 const std::string& name) override;
    void removeScriptMessageHandler(const std::string& name) override;
    std::vector<std::string> scriptMessageHandlerNames() const override;

    /// The live handler under `name`, or nothing.
    std::shared_ptr<platform::ScriptMessageHandler> handler(const std::string& name) const;

private:
    // A phone engine's defaults.
    bool inline_ = false;
    bool airPlay_ = true;
    bool pictureInPicture_ = true;
    platform::MediaTypes userAction_ = platform::MediaTypes::all;
    std::vector<std::pair<std::string, std::weak_ptr<platform::ScriptMessageHandler>>> handlers_;
};

/// One policy request fired by a test, and what the delegate decided.
struct TAVRIN_API SimPolicyRequest {
    platform::NavigationAction action;
    /// The first decision; nothing while undecided.
    std::optional<platform::NavigationActionPolicy> decision;
    /// How many times the handler was called (the engine ignores all but the first).
    int calls = 0;
};

/// The document a test posts a message from: a main frame's, or a frame's
/// inside another top document.
struct TAVRIN_API SimFrame {
    /// The posting document's URL.
    std::string url;
    /// The URL of the page's top document; nothing: the posting document is
    /// the top document (the main frame).
    std::optional<std::string> topUrl;
    /// The URLs of the frames between the posting frame and the top
    /// document, its parent first.
    std::vector<std::string> between;
    /// The document is sandboxed (a sandbox attribute or header): its origin
    /// is opaque, whatever its URL.
    bool sandboxed = false;
};

class TAVRIN_API SimWebView final : public SimView, public platform::WebView {
public:
    SimWebView(std::shared_ptr<platform::Queue> mainQueue, std::shared_ptr<SimWebViewConfiguration> configuration);

    std::shared_ptr<platform::WebViewConfiguration> configuration() const override { return configuration_; }
    void setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<platform::NavigationDelegate> navigationDelegate() const override { return delegate_.lock(); }
    void load(const platform::UrlRequest& request) override;
    void stopLoading() override;
    bool isLoading() const override { return loading_; }
    std::optional<std::string> url() const override { return url_; }
    std::optional<std::string> committedUrl() const override { return committedUrl_; }
    void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) override;
    std::string description() const override;

    // ---- the page ------------------------------------------------------------
    /// Posts `body` to the handler registered under `name` from the main
    /// frame of the document shown (committedUrl(); a web view that shows
    /// nothing posts from an unknown origin), delivered at once as the engine
    /// does on the main thread: the handler is asked first
    /// (shouldReceiveScriptMessage, without the body), then given it. The
    /// message's answers are bound to the document shown now: each commit and
    /// each showDocument() is another one. False when no live handler is
    /// registered under the name (the post is dropped).
    bool postMessage(const std::string& name, boost::json::value body = nullptr);
    /// The page shows the document at `url` without a load (the test stands in
    /// for a page the SDK did not load, or for one the user navigated to); the
    /// delegate hears nothing.
    void showDocument(std::string url) {
        url_ = url;
        committedUrl_ = std::move(url);
        ++document_;
    }
    /// The same from `frame`: the message carries the frame's kind and the
    /// origins of its document and top document, as an engine writes them;
    /// its answers go to the document shown now.
    bool postMessage(const std::string& name, boost::json::value body, const SimFrame& frame);
    /// The document shown now, as answers are bound to it (a count).
    std::uint64_t document() const { return document_; }

    /// Every script evaluated so far, in order.
    const std::vector<std::string>& evaluated() const { return evaluated_; }
    /// For each evaluation, whether it was asked for on the main queue.
    const std::vector<bool>& evaluatedOnMainQueue() const { return onMain_; }
    /// When false, evaluations wait for completeEvaluation() or
    /// failEvaluation(); when true (the default) each completes with no
    /// result on a later main-queue turn.
    void setCompletesEvaluations(bool completes) { autoComplete_ = completes; }
    /// Forgets the evaluations recorded so far (none may be pending), so a
    /// long run keeps no history. Indexes start again from 0.
    void forgetEvaluations();
    /// Evaluations waiting for the test, oldest first (indexes into evaluated()).
    std::vector<std::size_t> pendingEvaluations() const;
    /// Completes evaluation `index` with `result` (a later main-queue turn).
    /// False when it is not pending.
    bool completeEvaluation(std::size_t index, std::optional<std::string> result = std::nullopt);
    bool failEvaluation(std::size_t index, Error error);

    // ---- loads and navigation events --------------------------------------------
    /// Every request load() was given, in order.
    const std::vector<platform::UrlRequest>& loads() const { return loads_; }
    int stopLoadingCount() const { return stops_; }

    /// Asks the delegate to decide `action`; the returned record fills in when
    /// it does. Without a delegate the action is allowed at once.
    std::shared_ptr<SimPolicyRequest> requestPolicy(platform::NavigationAction action);
    void fireDidStartProvisionalNavigation();
    void fireDidReceiveServerRedirect(std::optional<std::string> serverTrustDescription);
    void fireDidFailProvisionalNavigation(const Error& error);
    /// The commit of the load in progress (url()); with `url`, of that
    /// document instead (a navigation the page started, one back, or where
    /// the server's redirects ended).
    void fireDidCommitNavigation(std::optional<std::string> url = std::nullopt);
    void fireDidFinishNavigation();
    void fireDidFailNavigation(const Error& error);

private:
    std::shared_ptr<SimWebView> self();

    struct Evaluation {
        JavaScriptCompletion completion;
        bool pending = false;
    };
    bool settle(std::size_t index, std::optional<std::string> result, std::optional<Error> error);

    std::shared_ptr<platform::Queue> mainQueue_;
    std::shared_ptr<SimWebViewConfiguration> configuration_;
    std::weak_ptr<platform::NavigationDelegate> delegate_;
    std::optional<std::string> url_;
    std::optional<std::string> committedUrl_;
    std::uint64_t document_ = 0;
    bool loading_ = false;
    int stops_ = 0;
    bool autoComplete_ = true;
    std::vector<std::string> evaluated_;
    std::vector<bool> onMain_;
    std::vector<std::shared_ptr<Evaluation>> evaluations_;
    std::vector<platform::UrlRequest> loads_;
};

/// Sites' data kept in memory. fetchDataRecords answers on a later main-queue turn.
class TAVRIN_API SimWebsiteDataStore final : public platform::WebsiteDataStore {
public:
    explicit SimWebsiteDataStore(std::shared_ptr<platform::Queue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    void fetchDataRecords(platform::WebsiteDataTypes types,
                          std::function<void(std::vector<platform::WebsiteDataRecord>)> completion) override;
    void removeData(platform::WebsiteDataTypes types, const std::vector<platform::WebsiteDataRecord>& records,
                    std::function<void()> completion) override;

    /// A site keeps data of `types` (added to what it keeps).
    void addRecord(const platform::WebsiteDataRecord& record);
    std::vector<platform::WebsiteDataRecord> records() const { return records_; }
    int fetchCount() const { return fetches_; }
    /// Every removal asked for: the kinds and the sites, one line each,
    /// e.g. "Cookies, LocalStorage of example.com".
    const std::vector<std::string>& removals() const { return removals_; }

private:
    std::shared_ptr<platform::Queue> mainQueue_;
    std::vector<platform::WebsiteDataRecord> records_;
    int fetches_ = 0;
    std::vector<std::string> removals_;
};

class TAVRIN_API SimHttpCookieStore final : public platform::HttpCookieStore {
public:
    void deleteAllCookies() override {
        cookies_.clear();
        ++deletes_;
    }
    void addCookie(std::string name) { cookies_.push_back(std::move(name)); }
    const std::vector<std::string>& cookies() const { return cookies_; }
    int deleteAllCount() const { return deletes_; }

private:
    std::vector<std::string> cookies_;
    int deletes_ = 0;
};

/// The simulated engine. Keeps every web view it made (weakly) for tests.
class TAVRIN_API SimWebViews final : public platform::WebViews {
public:
    explicit SimWebViews(std::shared_ptr<platform::Queue> mainQueue);

    std::shared_ptr<platform::WebViewConfiguration> makeConfiguration() override;
    std::shared_ptr<platform::WebView> makeWebView(platform::Rect frame,
                                                   std::shared_ptr<platform::WebViewConfiguration> configuration) override;
    std::shared_ptr<platform::WebsiteDataStore> defaultDataStore() override { return dataStore_; }
    std::shared_ptr<platform::HttpCookieStore> sharedCookieStore() override { return cookieStore_; }
    std::optional<std::string> unavailableReason() const override { return unavailable_; }
    /// Pages of this engine cannot post (a missing part, as `reason` says).
    void setUnavailableReason(std::optional<std::string> reason) { unavailable_ = std::move(reason); }

    const std::shared_ptr<SimWebsiteDataStore>& dataStore() const { return dataStore_; }
    const std::shared_ptr<SimHttpCookieStore>& cookieStore() const { return cookieStore_; }
    /// The web views made so far that are still alive, oldest first.
    std::vector<std::shared_ptr<SimWebView>> webViews() const;
    /// How many web views were made in all.
    std::size_t madeCount() const { return made_.size(); }
    /// The last one made, when it is still alive.
    std::shared_ptr<SimWebView> lastWebView() const;

private:
    std::shared_ptr<platform::Queue> mainQueue_;
    std::shared_ptr<SimWebsiteDataStore> dataStore_;
    std::shared_ptr<SimHttpCookieStore> cookieStore_;
    std::vector<std::weak_ptr<SimWebView>> made_;
    std::optional<std::string> unavailable_;
};

}  // namespace tavrin::sim

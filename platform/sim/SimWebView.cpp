/*
 * Provides an in-memory web engine for tests. SimWebViews makes the views and tracks them weakly.
 * Each view records its loads and the scripts it evaluates, and lets the test fire navigation
 * delegate events and post script messages to handlers registered on its configuration. Script
 * evaluations either complete on their own or, with auto-completion off, stay pending until the
 * test settles them by index. Each committed navigation raises a document counter; the answers
 * attached to a script message are bound to the counter's value at that time, so scripts sent
 * through them after a later commit fail with pageGone(). Completions run asynchronously on the
 * main queue.
 */
#include "platform/sim/SimWebView.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>
#include <cstdio>

namespace tavrin::sim {

using platform::NavigationActionPolicy;
using platform::WebsiteDataRecord;
using platform::WebsiteDataTypes;

// ---- configuration ------------------------------------------------------------

bool SimWebViewConfiguration::addScriptMessageHandler(std::weak_ptr<platform::ScriptMessageHandler> handler,
                                                      const std::string& name) {
    // Names are unique: a duplicate returns false and keeps the first handler.
    for (const auto& entry : handlers_)
        if (entry.first == name) return false;
    // The handler is held weakly, so registering it does not keep it alive.
    handlers_.emplace_back(name, std::move(handler));
    return true;
}

void SimWebViewConfiguration::removeScriptMessageHandler(const std::string& name) {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == name; });
}

std::vector<std::string> SimWebViewConfiguration::scriptMessageHandlerNames() const {
    std::vector<std::string> out;
    out.reserve(handlers_.size());
    for (const auto& entry : handlers_) out.push_back(entry.first);
    return out;
}

std::shared_ptr<platform::ScriptMessageHandler> SimWebViewConfiguration::handler(const std::string& name) const {
    for (const auto& entry : handlers_)
        if (entry.first == name) return entry.second.lock();
    return nullptr;
}

// ---- web view -------------------------------------------------------------------

SimWebView::SimWebView(std::shared_ptr<platform::Queue> mainQueue,
                       std::shared_ptr<SimWebViewConfiguration> configuration)
    : mainQueue_(std::move(mainQueue)), configuration_(std::move(configuration)) {}

// Requires that the view be owned by a shared_ptr; shared_from_this on an unowned object throws
// std::bad_weak_ptr.
std::shared_ptr<SimWebView> SimWebView::self() { return std::static_pointer_cast<SimWebView>(shared_from_this()); }

void SimWebView::load(const platform::UrlRequest& request) {
    // A load is only recorded; the navigation events come from the test through the fire methods.
    loads_.push_back(request);
    url_ = request.url;
    loading_ = true;
}

void SimWebView::stopLoading() {
    ++stops_;
    loading_ = false;
}

void SimWebView::evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) {
    evaluated_.push_back(script);
    // Records, in parallel with evaluated_, whether each call came from the main queue.
    onMain_.push_back(mainQueue_->isCurrent());
    // An evaluation is pending only when auto-completion is off.
    auto evaluation = std::make_shared<Evaluation>(Evaluation{std::move(completion), !autoComplete_});
    evaluations_.push_back(evaluation);
    if (autoComplete_) {
        mainQueue_->async([evaluation] {
            // The completion is moved out, so it runs at most once; auto-completed scripts get
            // neither a result nor an error.
            if (auto completion = std::move(evaluation->completion)) completion(std::nullopt, std::nullopt);
        });
    }
}

void SimWebView::forgetEvaluations() {
    // Pending evaluations dropped here can no longer be settled, and indexes start again from 0.
    evaluated_.clear();
    onMain_.clear();
    evaluations_.clear();
}

std::vector<std::size_t> SimWebView::pendingEvaluations() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < evaluations_.size(); ++i)
        if (evaluations_[i]->pending) out.push_back(i);
    return out;
}

bool SimWebView::settle(std::size_t index, std::optional<std::string> result, std::optional<Error> error) {
    // Returns false for an index out of range, or for an evaluation that was already settled or
    // was auto-completed.
    if (index >= evaluations_.size() || !evaluations_[index]->pending) return false;
    evaluations_[index]->pending = false;
    // The completion is moved into the task, so it runs later on the main queue and not inside
    // settle().
    mainQueue_->async([completion = std::move(evaluations_[index]->completion), result = std::move(result),
                       error = std::move(error)] {
        if (completion) completion(result, error);
    });
    return true;
}

bool SimWebView::completeEvaluation(std::size_t index, std::optional<std::string> result) {
    return settle(index, std::move(result), std::nullopt);
}

bool SimWebView::failEvaluation(std::size_t index, Error error) { return settle(index, std::nullopt, std::move(error)); }

std::string SimWebView::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<SimWebView: ") + address + "; url = " + url_.value_or("(none)") + ">";
}

bool SimWebView::postMessage(const std::string& name, boost::json::value body) {
    // Posts as the main frame of the committed URL; before any commit, that URL is empty.
    return postMessage(name, std::move(body), SimFrame{committedUrl_.value_or(""), std::nullopt});
}

namespace {

/// Answers bound to one document of a simulated web view: evaluated there
/// while it still shows, else refused with pageGone().
class SimScriptAnswers final : public platform::ScriptAnswers {
public:
    SimScriptAnswers(std::weak_ptr<SimWebView> view, std::uint64_t document, std::shared_ptr<platform::Queue> mainQueue)
        : view_(std::move(view)), document_(document), mainQueue_(std::move(mainQueue)) {}

    void evaluateJavaScript(const std::string& script, Completion completion) override {
        auto view = view_.lock();
        // Evaluates only while the view is alive and still shows the same document; otherwise the
        // completion gets pageGone() asynchronously.
        if (view && view->document() == document_) return view->evaluateJavaScript(script, std::move(completion));
        mainQueue_->async([completion = std::move(completion)] {
            if (completion) completion(std::nullopt, pageGone());
        });
    }

private:
    std::weak_ptr<SimWebView> view_;
    std::uint64_t document_;
    std::shared_ptr<platform::Queue> mainQueue_;
};

}  // namespace

bool SimWebView::postMessage(const std::string& name, boost::json::value body, const SimFrame& frame) {
    auto handler = configuration_->handler(name);
    if (!handler) return false;
    platform::ScriptMessage message{name, nullptr};
    // A frame is the main frame exactly when it has no top URL.
    message.isMainFrame = !frame.topUrl;
    // A sandboxed frame reports an empty origin.
    message.origin = frame.sandboxed ? std::string() : platform::originOf(frame.url);
    if (frame.topUrl) {
        // Ancestors are listed with the intermediate frames first and the top frame last, so
        // topOrigin is the last entry.
        for (const auto& url : frame.between) message.ancestorOrigins.push_back(platform::originOf(url));
        message.ancestorOrigins.push_back(platform::originOf(*frame.topUrl));
        message.topOrigin = message.ancestorOrigins.back();
    } else {
        message.topOrigin = message.origin;
    }
    // The answers are bound to the document shown now, so a later commit invalidates them.
    message.answers = std::make_shared<SimScriptAnswers>(self(), document_, mainQueue_);
    // A handler that declines still counts as posted: it returns true, but didReceiveScriptMessage
    // is not called.
    if (!handler->shouldReceiveScriptMessage(message)) return true;
    // The body is attached only after the handler accepts the message.
    message.body = std::move(body);
    handler->didReceiveScriptMessage(message);
    return true;
}

std::shared_ptr<SimPolicyRequest> SimWebView::requestPolicy(platform::NavigationAction action) {
    auto request = std::make_shared<SimPolicyRequest>();
    request->action = action;
    platform::PolicyDecisionHandler decide = [request](NavigationActionPolicy policy) {
        // Only the first decision is kept; calls counts every invocation, so a repeated call can
        // be detected.
        if (request->calls++ == 0) request->decision = policy;
    };
    if (auto delegate = delegate_.lock())
        delegate->decidePolicyForNavigationAction(self(), action, std::move(decide));
    else
        decide(NavigationActionPolicy::allow);
    return request;
}

void SimWebView::fireDidStartProvisionalNavigation() {
    loading_ = true;
    if (auto delegate = delegate_.lock()) delegate->didStartProvisionalNavigation(self());
}

void SimWebView::fireDidReceiveServerRedirect(std::optional<std::string> serverTrustDescription) {
    if (auto delegate = delegate_.lock())
        delegate->didReceiveServerRedirectForProvisionalNavigation(self(), serverTrustDescription);
}

void SimWebView::fireDidFailProvisionalNavigation(const Error& error) {
    loading_ = false;
    if (auto delegate = delegate_.lock()) delegate->didFailProvisionalNavigation(self(), error);
}

void SimWebView::fireDidCommitNavigation(std::optional<std::string> url) {
    // A commit without a URL keeps the URL from the last load, and committedUrl_ follows whichever
    // is in effect.
    if (url) url_ = std::move(url);
    committedUrl_ = url_;
    // Raising the counter invalidates every ScriptAnswers made for an earlier document.
    ++document_;
    if (auto delegate = delegate_.lock()) delegate->didCommitNavigation(self());
}

void SimWebView::fireDidFinishNavigation() {
    loading_ = false;
    if (auto delegate = delegate_.lock()) delegate->didFinishNavigation(self());
}

void SimWebView::fireDidFailNavigation(const Error& error) {
    loading_ = false;
    if (auto delegate = delegate_.lock()) delegate->didFailNavigation(self(), error);
}

// ---- stores -----------------------------------------------------------------------

void SimWebsiteDataStore::fetchDataRecords(WebsiteDataTypes types,
                                           std::function<void(std::vector<WebsiteDataRecord>)> completion) {
    ++fetches_;
    std::vector<WebsiteDataRecord> out;
    for (const auto& record : records_) {
        // Only the requested types of each record are reported; a record sharing none of them is
        // left out.
        auto asked = record.dataTypes & types;
        if (!asked.empty()) out.push_back({record.displayName, asked});
    }
    // The completion runs on the main queue, never within this call.
    mainQueue_->async([completion = std::move(completion), out = std::move(out)]() mutable {
        if (completion) completion(std::move(out));
    });
}

void SimWebsiteDataStore::removeData(WebsiteDataTypes types, const std::vector<WebsiteDataRecord>& records,
                                     std::function<void()> completion) {
    for (const auto& target : records) {
        // Each target is logged, even when no stored record matches its name.
        removals_.push_back(platform::describe(types) + " of " + target.displayName);
        for (auto& record : records_)
            if (record.displayName == target.displayName) record.dataTypes = record.dataTypes.without(types);
    }
    // Records left with no data types are removed entirely.
    std::erase_if(records_, [](const WebsiteDataRecord& r) { return r.dataTypes.empty(); });
    mainQueue_->async([completion = std::move(completion)] {
        if (completion) completion();
    });
}

void SimWebsiteDataStore::addRecord(const WebsiteDataRecord& record) {
    for (auto& kept : records_)
        if (kept.displayName == record.displayName) {
            // A record with an existing name is merged by joining the types, so no name appears
            // twice.
            kept.dataTypes = kept.dataTypes | record.dataTypes;
            return;
        }
    records_.push_back(record);
}

// ---- engine ------------------------------------------------------------------------

SimWebViews::SimWebViews(std::shared_ptr<platform::Queue> mainQueue)
    : mainQueue_(mainQueue),
      dataStore_(std::make_shared<SimWebsiteDataStore>(mainQueue)),
      cookieStore_(std::make_shared<SimHttpCookieStore>()) {}

std::shared_ptr<platform::WebViewConfiguration> SimWebViews::makeConfiguration() {
    return std::make_shared<SimWebViewConfiguration>();
}

std::shared_ptr<platform::WebView> SimWebViews::makeWebView(
    platform::Rect frame, std::shared_ptr<platform::WebViewConfiguration> configuration) {
    auto own = std::dynamic_pointer_cast<SimWebViewConfiguration>(configuration);
    // A configuration of another family is refused with nullptr.
    if (!own) {
        log("SimWebViews: refused a configuration of another platform family");
        return nullptr;
    }
    auto view = std::make_shared<SimWebView>(mainQueue_, std::move(own));
    view->setFrame(frame);
    // Views are tracked weakly, so tracking them does not keep them alive.
    made_.push_back(view);
    return view;
}

std::vector<std::shared_ptr<SimWebView>> SimWebViews::webViews() const {
    std::vector<std::shared_ptr<SimWebView>> out;
    for (const auto& weak : made_)
        if (auto view = weak.lock()) out.push_back(std::move(view));
    return out;
}

std::shared_ptr<SimWebView> SimWebViews::lastWebView() const {
    // Gives nullptr if the newest view is gone, even when older ones are still alive.
    return made_.empty() ? nullptr : made_.back().lock();
}

}  // namespace tavrin::sim

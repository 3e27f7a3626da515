#include "platform/gtk/WebKitBrowserView.hpp"

#include "platform/gtk/WebKitErrors.hpp"
#include "platform/webkit-extension/BridgeProtocol.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/HttpClient.hpp>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace tavrin::gtk {

namespace {


/// Runs a delegate's call from inside a GLib signal, where an exception must
/// not go further: it is logged and the load goes on.
template <typename Call>
void notifyDelegate(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        log(std::string("WebKit: a navigation delegate threw: ") + e.what());
    } catch (...) {
        log("WebKit: a navigation delegate threw");
    }
}

Error timedOutError() {
    return Error(platform::urlerror::kDomain, platform::urlerror::kTimedOut, "The request timed out.");
}

std::string hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

/// The server trust of the current load, for the console: the certificate's
/// subject and issuer, its end of validity and the engine's verdict.
std::optional<std::string> trustDescription(::WebKitWebView* view) {
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors{};
    if (!webkit_web_view_get_tls_info(view, &certificate, &errors) || !certificate) return std::nullopt;
    const auto text = [](char* s) {
        std::string out = s ? s : "?";
        g_free(s);
        return out;
    };
    std::string description = "<ServerTrust: subject = " + text(g_tls_certificate_get_subject_name(certificate)) +
                              "; issuer = " + text(g_tls_certificate_get_issuer_name(certificate));
    if (GDateTime* until = g_tls_certificate_get_not_valid_after(certificate)) {
        description += "; valid until " + text(g_date_time_format_iso8601(until));
        g_date_time_unref(until);
    }
    static constexpr std::array<std::pair<GTlsCertificateFlags, const char*>, 7> flags{{
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown CA"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "bad identity"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not activated"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "generic error"},
    }};
    std::string verdict;
    for (const auto& [flag, name] : flags)
        if (errors & flag) verdict += (verdict.empty() ? "" : ", ") + std::string(name);
    description += "; evaluation = " + (verdict.empty() ? std::string("trusted") : verdict) + ">";
    return description;
}

}  // namespace

WebKitBrowserView::WebKitBrowserView(platform::Rect frame, std::shared_ptr<WebKitConfiguration> configuration,
                                     WebKitNetworkSession* session, WebKitWebContext* context,
                                     std::shared_ptr<platform::Queue> mainQueue)
    : configuration_(std::move(configuration)), mainQueue_(std::move(mainQueue)) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                         "user-content-manager", configuration_->contentManager(), "settings",
                                         configuration_->settings(), nullptr));
    setFillChild(GTK_WIDGET(view_));
    setFrame(frame);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(loadFailedWithTlsErrors), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(userMessageReceived), this);
}

namespace {

/// The answers to the posts made under one top document of one view.
class WebKitScriptAnswers final : public platform::ScriptAnswers {
public:
    WebKitScriptAnswers(std::weak_ptr<WebKitBrowserView> view, std::string top,
                        std::shared_ptr<platform::Queue> mainQueue)
        : view_(std::move(view)), top_(std::move(top)), mainQueue_(std::move(mainQueue)) {}

    void evaluateJavaScript(const std::string& script, Completion completion) override {
        auto view = view_.lock();
        if (view && !top_.empty()) return view->answer(top_, script, std::move(completion));
        mainQueue_->async([completion = std::move(completion)] {
            if (completion) completion(std::nullopt, pageGone());
        });
    }

private:
    std::weak_ptr<WebKitBrowserView> view_;
    std::string top_;
    std::shared_ptr<platform::Queue> mainQueue_;
};

/// What a guarded answer gives when its document no longer shows.
constexpr std::string_view kGone = "tavrin-bridge: the document that posted no longer shows";

/// Why the extension dropped posts, for the console; nothing for a
/// document whose posts the handler refused before.
std::optional<std::string> dropReason(std::uint32_t why) {
    switch (why) {
    case webkit_bridge::dropBodyTooLarge:
        return "its body is over " + std::to_string(webkit_bridge::kMaxBodyBytes / 1024 / 1024) + " MiB";
    case webkit_bridge::dropDocumentGone:
        return std::string("it went through a handler of a document that no longer shows");
    case webkit_bridge::dropBacklog:
        return "its document already had " + std::to_string(webkit_bridge::kMaxBytesWaiting / 1024 / 1024) +
               " MiB of messages on their way to the host";
    case webkit_bridge::dropRefused:
        return std::nullopt;
    default:
        return std::string("the web process dropped it");
    }
}

}  // namespace

namespace {

/// An identity as the extension writes it (hex digits, a dash, digits), or
/// nothing: anything else names no document, and goes into no script.
std::string identityIn(const char* text) {
    const std::string_view identity = text ? text : "";
    if (identity.find_first_not_of("0123456789abcdef-") != std::string_view::npos) return {};
    return std::string(identity);
}

}  // namespace

gboolean WebKitBrowserView::userMessageReceived(::WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebKitBrowserView*>(data);
    const char* name = webkit_user_message_get_name(message);
    if (!name) return FALSE;
    const std::string_view kind = name;
    if (kind != webkit_bridge::kScriptMessage && kind != webkit_bridge::kDroppedMessages) return FALSE;
    // Keeps the view alive through the handler, which may retire it.
    auto keep = std::static_pointer_cast<WebKitBrowserView>(self->shared_from_this());
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GVariantIter* ancestors = nullptr;
    const char* ancestor = nullptr;
    if (kind == webkit_bridge::kScriptMessage && parameters &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit_bridge::kScriptMessageType))) {
        const char* handler = nullptr;
        const char* json = nullptr;
        const char* origin = nullptr;
        gboolean isMainFrame = FALSE;
        const char* top = nullptr;
        const char* poster = nullptr;
        g_variant_get(parameters, "(&s&sb&sas&s&s)", &handler, &json, &isMainFrame, &origin, &ancestors, &top, &poster);
        WebKitConfiguration::Post post{
            .name = handler, .json = json, .isMainFrame = isMainFrame != FALSE, .origin = origin,
            .ancestorOrigins = {},
            .answers = std::make_shared<WebKitScriptAnswers>(keep, identityIn(top), self->mainQueue_)};
        while (g_variant_iter_next(ancestors, "&s", &ancestor)) post.ancestorOrigins.emplace_back(ancestor);
        g_variant_iter_free(ancestors);
        const bool refused = self->configuration_->receive(post) == WebKitConfiguration::Receipt::refused;
        self->read(identityIn(poster), post.json.size(), refused);
    } else if (kind == webkit_bridge::kDroppedMessages && parameters &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit_bridge::kDroppedMessagesType))) {
        const char* handler = nullptr;
        const char* origin = nullptr;
        guint32 count = 0, why = 0;
        gboolean isMainFrame = FALSE;
        g_variant_get(parameters, "(&suub&sas)", &handler, &count, &why, &isMainFrame, &origin, &ancestors);
        WebKitConfiguration::Post post{.name = handler, .json = {}, .isMainFrame = isMainFrame != FALSE,
                                       .origin = origin, .ancestorOrigins = {}, .answers = nullptr};
        while (g_variant_iter_next(ancestors, "&s", &ancestor)) post.ancestorOrigins.emplace_back(ancestor);
        g_variant_iter_free(ancestors);
        self->configuration_->dropped(post, count, dropReason(why));
    }
    return TRUE;
}

void WebKitBrowserView::read(const std::string& poster, std::size_t bodyBytes, bool refused) {
    if (poster.empty()) return;
    const auto tell = [this](const char* word, const std::string& identity, std::uint64_t bytes) {
        webkit_web_view_send_message_to_page(
            view_,
            webkit_user_message_new(word, g_variant_new(webkit_bridge::kDocumentWordType, identity.c_str(),
                                                        static_cast<guint64>(bytes))),
            nullptr, nullptr, nullptr);
    };
    if (refused) {
        // Once is enough; a few more are harmless while the word is on its way.
        if (std::find(refusedTold_.begin(), refusedTold_.end(), poster) != refusedTold_.end()) return;
        tell(webkit_bridge::kRefused, poster, 0);
        refusedTold_.push_back(poster);
        if (refusedTold_.size() > kDocumentsKept) refusedTold_.pop_front();
        return;
    }
    // The extension holds back a document's posts once too much of them is
    // unacknowledged: the host's backlog of any document stays bounded
    // however fast it posts, and most posts need no word back.
    auto& unacknowledged = unacknowledged_[poster];
    unacknowledged += bodyBytes + webkit_bridge::kMessageOverhead;
    if (unacknowledged >= webkit_bridge::kAcknowledgeEvery) {
        tell(webkit_bridge::kAcknowledged, poster, unacknowledged);
        unacknowledged_.erase(poster);
    }
    if (unacknowledged_.size() > kDocumentsKept) {
        // Many documents posted a little: all of it is acknowledged, none of
        // their room is lost.
        for (const auto& [identity, bytes] : unacknowledged_) tell(webkit_bridge::kAcknowledged, identity, bytes);
        unacknowledged_.clear();
    }
}

void WebKitBrowserView::answer(const std::string& top, const std::string& script,
                               platform::ScriptAnswers::Completion completion) {
    // The guard and the answer are one evaluation in the main frame: no
    // navigation can commit between them. Only the extension sets the
    // property, before any of a page's scripts, and no page can change it;
    // the identity is text the extension made (hex digits, a dash, digits).
    std::string guarded;
    guarded.reserve(script.size() + top.size() + kGone.size() + 64);
    guarded.append("if (window.").append(webkit_bridge::kDocumentProperty).append(" !== '").append(top);
    guarded.append("') { '").append(kGone).append("' } else {\n").append(script).append("\n}");
    evaluateJavaScript(guarded, [completion = std::move(completion)](const std::optional<std::string>& result,
                                                                     const std::optional<Error>& error) {
        if (!completion) return;
        if (!error && result == kGone) return completion(std::nullopt, platform::ScriptAnswers::pageGone());
        completion(result, error);
    });
}

WebKitBrowserView::~WebKitBrowserView() {
    cancelTimeout();
    g_signal_handlers_disconnect_by_data(view_, this);
}

std::shared_ptr<platform::WebView> WebKitBrowserView::self() {
    return std::static_pointer_cast<WebKitBrowserView>(shared_from_this());
}

void WebKitBrowserView::setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void WebKitBrowserView::load(const platform::UrlRequest& request) {
    cancelTimeout();
    timedOut_ = false;
    load_ = LoadState::requested;
    webkit_web_view_load_uri(view_, request.url.c_str());
    // The engine has no time limit of its own: a load not committed in time is
    // stopped and reported as timed out.
    const auto ms = static_cast<guint>(std::max<std::int64_t>(1, request.timeout.count()));
    timeout_ = g_timeout_add_once(ms, [](gpointer data) {
        auto* self = static_cast<WebKitBrowserView*>(data);
        self->timeout_ = 0;
        if (self->load_ == LoadState::committed) return;
        if (self->load_ == LoadState::requested) {
            // The engine has not begun (its web process may still be starting):
            // stopping would not reach the load, so the load is refused at its
            // policy decision and the delegate hears nothing more of it.
            self->load_ = LoadState::abandoned;
            webkit_web_view_stop_loading(self->view_);
            self->tellFailure(true, timedOutError());
            return;
        }
        self->timedOut_ = true;
        webkit_web_view_stop_loading(self->view_);
    }, this);
}

void WebKitBrowserView::cancelTimeout() {
    if (timeout_) g_source_remove(timeout_);
    timeout_ = 0;
}

void WebKitBrowserView::stopLoading() { webkit_web_view_stop_loading(view_); }

bool WebKitBrowserView::isLoading() const { return webkit_web_view_is_loading(view_); }

std::optional<std::string> WebKitBrowserView::committedUrl() const { return committedUrl_; }

std::optional<std::string> WebKitBrowserView::url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return std::nullopt;
    return std::string(uri);
}

std::string WebKitBrowserView::description() const {
    const auto address = url();
    return "<WebKitWebView: " + hex(this) + "; URL = " + (address ? *address : std::string("(null)")) + ">";
}

void WebKitBrowserView::evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) {
    struct Call {
        std::shared_ptr<platform::Queue> mainQueue;
        JavaScriptCompletion completion;
    };
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<std::string> text;
            std::optional<Error> failure;
            if (error) {
                failure = scriptError(error);
                g_error_free(error);
            } else if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                char* s = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
                if (!s) s = jsc_value_to_string(value);
                if (s) text = s;
                g_free(s);
            }
            if (value) g_object_unref(value);
            if (!call->completion) return;
            // The engine calls back on the main thread, on a later turn of its
            // loop than the call: the completion runs here, under the queue's
            // task wrapper, without waiting one more turn for a posted task.
            platform::runQueueTask(*call->mainQueue, [&] { call->completion(text, failure); });
        },
        new Call{mainQueue_, std::move(completion)});
}

gboolean WebKitBrowserView::decidePolicy(::WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebKitBrowserView*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    if (self->load_ == LoadState::abandoned && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto delegate = self->delegate_.lock();
    if (!delegate) return FALSE;  // the engine's default: allowed

    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    platform::NavigationAction asked;
    if (WebKitURIRequest* request = webkit_navigation_action_get_request(action))
        if (const char* uri = webkit_uri_request_get_uri(request)) asked.requestUrl = uri;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        asked.targetFrame = platform::FrameInfo{webkit_navigation_action_get_frame_name(action) == nullptr};

    // One answer, at once or later; a handler dropped unanswered leaves the
    // navigation to the engine's default (the decision's release allows it).
    struct Pending {
        WebKitPolicyDecision* decision = nullptr;
        bool answered = false;
        ~Pending() { g_object_unref(decision); }
    };
    auto pending = std::make_shared<Pending>();
    pending->decision = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    platform::PolicyDecisionHandler decide = [pending](platform::NavigationActionPolicy policy) {
        if (pending->answered) return;
        pending->answered = true;
        if (policy == platform::NavigationActionPolicy::allow) {
            webkit_policy_decision_use(pending->decision);
        } else {
            webkit_policy_decision_ignore(pending->decision);
        }
    };
    auto me = self->self();
    notifyDelegate([&] { delegate->decidePolicyForNavigationAction(me, asked, std::move(decide)); });
    return TRUE;
}

void WebKitBrowserView::loadChanged(::WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitBrowserView*>(data);
    if (self->load_ == LoadState::abandoned) return;
    auto delegate = self->delegate_.lock();
    auto me = self->self();
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->load_ = LoadState::provisional;
        if (delegate) notifyDelegate([&] { delegate->didStartProvisionalNavigation(me); });
        break;
    case WEBKIT_LOAD_REDIRECTED:
        if (delegate)
            notifyDelegate([&] { delegate->didReceiveServerRedirectForProvisionalNavigation(me, trustDescription(view)); });
        break;
    case WEBKIT_LOAD_COMMITTED:
        // The view's URI moves to a navigation's target as soon as it starts;
        // only at the commit is it the document that shows and runs.
        if (const char* uri = webkit_web_view_get_uri(view)) self->committedUrl_ = uri;
        else self->committedUrl_.reset();
        // A load that already failed stays failed: its finish is not reported.
        if (self->load_ != LoadState::failed) self->load_ = LoadState::committed;
        self->cancelTimeout();
        if (delegate) notifyDelegate([&] { delegate->didCommitNavigation(me); });
        break;
    case WEBKIT_LOAD_FINISHED:
        self->cancelTimeout();
        // A failed load finishes too; its delegate heard the failure.
        if (self->load_ != LoadState::failed && delegate) notifyDelegate([&] { delegate->didFinishNavigation(me); });
        break;
    }
}

void WebKitBrowserView::failed(bool provisional, const Error& error) {
    if (load_ == LoadState::failed || load_ == LoadState::abandoned) return;
    load_ = LoadState::failed;
    tellFailure(provisional, error);
}

void WebKitBrowserView::tellFailure(bool provisional, const Error& error) {
    cancelTimeout();
    auto delegate = delegate_.lock();
    if (!delegate) return;
    auto me = self();
    notifyDelegate([&] {
        if (provisional) {
            delegate->didFailProvisionalNavigation(me, error);
        } else {
            delegate->didFailNavigation(me, error);
        }
    });
}

gboolean WebKitBrowserView::loadFailed(::WebKitWebView*, WebKitLoadEvent event, char*, GError* error, gpointer data) {
    auto* self = static_cast<WebKitBrowserView*>(data);
    if (self->load_ == LoadState::abandoned) return TRUE;
    const bool provisional = self->load_ != LoadState::committed && event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED;
    if (self->timedOut_) {
        self->timedOut_ = false;
        self->failed(provisional, timedOutError());
    } else {
        self->failed(provisional, loadError(error));
    }
    return TRUE;  // no engine error page: the session decides what shows
}

gboolean WebKitBrowserView::loadFailedWithTlsErrors(::WebKitWebView*, char*, GTlsCertificate*,
                                                    GTlsCertificateFlags errors, gpointer data) {
    auto* self = static_cast<WebKitBrowserView*>(data);
    const bool untrusted = errors & (G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY |
                                     G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED |
                                     G_TLS_CERTIFICATE_REVOKED);
    self->failed(true, Error(platform::urlerror::kDomain,
                             untrusted ? platform::urlerror::kServerCertificateUntrusted
                                       : platform::urlerror::kSecureConnectionFailed,
                             "The certificate for this server is invalid."));
    return TRUE;
}

}  // namespace tavrin::gtk
